#pragma once
// The handle a run reports through while the window showing it may change:
// when the web window gives up (its page never painted, or its renderer
// ended), the native window takes over the same run. The relay keeps the
// run's events so far, so the window that takes over first shows where the
// run is, then goes on with it; nothing is lost in between. It also knows
// whether a run is under way, since only one may be at a time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "provision/events.hpp"

namespace valdrenhof::gui {

class RunRelay final : public AppHandle {
 public:
  static std::shared_ptr<RunRelay> create();

  // What a window new to the run has been shown of it.
  enum class Past { none, under_way, failed, done };

  // Sends the run's events from now on to `window` (main thread). A window
  // other than the current one first gets the run's events so far, in
  // order; the window it replaces gets nothing more.
  Past show_in(const std::shared_ptr<AppHandle>& window);

  // One run at a time: two runs writing the same runtime folder at once
  // would corrupt it. Begins a run unless one is under way, with a fresh
  // history, and returns its number; 0 when one is under way.
  std::uint64_t begin_run();
  // Begins a run that no window asked for yet (the windowed start's own,
  // begun alongside the window so that nothing waits for the page). Its
  // events are kept until a window is shown them.
  std::uint64_t begin_early_run();
  // Whether the first ask for a run is to be answered by the early run:
  // true once, when one was begun, whatever became of it since.
  bool adopt_early_run();
  // The run's thread has returned. Only the run's own end counts: an old
  // thread returning late must not end a newer run. A run is over already
  // once it has sent its last word (ends_run).
  void end_run(std::uint64_t run);

  // Any thread.
  void emit(std::string_view name, std::string payload_json) noexcept override;
  void request_exit(int status) noexcept override;

  // The run's events so far, as they would be replayed.
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };
  std::vector<Event> past() const;

 private:
  RunRelay() = default;

  mutable std::mutex mutex_;
  std::shared_ptr<AppHandle> window_;
  // The current run's events, each run of events of one name kept as its
  // last: every event says all there is of its kind (the sizes so far, the
  // failure), so the history stays a few entries long.
  std::vector<Event> past_;
  std::uint64_t active_run_ = 0;  // 0: none under way
  std::uint64_t last_run_ = 0;
  bool early_unadopted_ = false;
};

}  // namespace valdrenhof::gui
