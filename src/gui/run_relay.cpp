#include "gui/run_relay.hpp"

#include <utility>

namespace valdrenhof::gui {

std::shared_ptr<RunRelay> RunRelay::create() { return std::shared_ptr<RunRelay>(new RunRelay()); }

RunRelay::Past RunRelay::show_in(const std::shared_ptr<AppHandle>& window) {
  std::lock_guard lock(mutex_);
  if (window == window_) return Past::none;
  window_ = window;
  if (past_.empty()) return Past::none;
  // Under the lock: an event the run sends meanwhile waits and follows the
  // replayed ones.
  for (const auto& e : past_) window_->emit(e.name, e.payload);
  const std::string& last = past_.back().name;
  if (!ends_run(last)) return Past::under_way;
  return last == event::error ? Past::failed : Past::done;
}

std::uint64_t RunRelay::begin_run() {
  std::lock_guard lock(mutex_);
  if (active_run_ != 0) return 0;
  active_run_ = ++last_run_;
  // The run before has nothing more to say, and a window taking over from
  // now on is to see this run only.
  past_.clear();
  return active_run_;
}

std::uint64_t RunRelay::begin_early_run() {
  const std::uint64_t run = begin_run();
  std::lock_guard lock(mutex_);
  early_unadopted_ = run != 0;
  return run;
}

bool RunRelay::adopt_early_run() {
  std::lock_guard lock(mutex_);
  return std::exchange(early_unadopted_, false);
}

void RunRelay::end_run(std::uint64_t run) {
  std::lock_guard lock(mutex_);
  if (active_run_ == run) active_run_ = 0;
}

void RunRelay::emit(std::string_view name, std::string payload_json) noexcept {
  std::lock_guard lock(mutex_);
  // The run's last word ends it now: a retry that the failure's display
  // offers may start the next run while this thread is still returning.
  if (ends_run(name)) active_run_ = 0;
  try {
    if (!past_.empty() && past_.back().name == name) {
      past_.back().payload = payload_json;
    } else {
      past_.push_back({std::string(name), payload_json});
    }
  } catch (...) {
    // Out of memory: the window still gets the event, only a later one
    // taking over would miss it.
  }
  if (window_) window_->emit(name, std::move(payload_json));
}

void RunRelay::request_exit(int status) noexcept {
  std::shared_ptr<AppHandle> window;
  {
    std::lock_guard lock(mutex_);
    window = window_;
  }
  if (window) window->request_exit(status);
}

std::vector<RunRelay::Event> RunRelay::past() const {
  std::lock_guard lock(mutex_);
  return past_;
}

}  // namespace valdrenhof::gui
