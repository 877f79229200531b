#include "gui/run_relay.hpp"

#include <utility>

namespace valdrenhof::gui {

std::shared_ptr<RunRelay> RunRelay::create() { return std::shared_ptr<RunRelay>(new RunRelay()); }

std::uint64_t RunRelay::ask(const std::shared_ptr<AppHandle>& window) {
  std::lock_guard lock(mutex_);
  const bool same_window = window == window_;
  if (!same_window) {
    window_ = window;
    // Under the lock: an event the run sends meanwhile waits and follows
    // the replayed ones.
    for (const auto& e : past_) window_->emit(e.name, e.payload);
  }
  if (std::exchange(early_unadopted_, false)) return 0;
  return may_begin_locked(same_window) ? begin_run_locked() : 0;
}

bool RunRelay::may_begin_locked(bool same_window) const {
  if (active_run_ != 0) return false;
  if (past_.empty()) return true;
  const std::string& last = past_.back().name;
  if (last == event::done) return false;
  if (last == event::error) return same_window;
  return true;  // the thread returned without a last word
}

std::uint64_t RunRelay::begin_run_locked() {
  active_run_ = ++last_run_;
  // The run before has nothing more to say, and a window taking over from
  // now on is to see this run only.
  past_.clear();
  return active_run_;
}

std::uint64_t RunRelay::begin_early_run() {
  std::lock_guard lock(mutex_);
  if (active_run_ != 0) return 0;
  early_unadopted_ = true;
  return begin_run_locked();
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
