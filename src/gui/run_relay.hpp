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

  // A window asks for a run (main thread): the page's "start_download",
  // the native window once it is on screen and on its retry. The one place
  // that decides, under one lock, what the window is shown and whether a
  // run begins:
  // - a window other than the current one first gets the run's events so
  //   far, in order; the window it replaces gets nothing more;
  // - the first ask after the early run began adopts that run, whatever
  //   became of it since;
  // - a run under way, or one that has handed over ("done", whose exit is
  //   on its way), is never followed by another: a second would race the
  //   exit and could start a second launcher;
  // - a failure stays on a window that takes over until its player retries:
  //   only the window already showing it starts the next run;
  // - otherwise (no run yet, or one that ended without a last word) a run
  //   begins.
  // Returns the number of the run to start, with a fresh history; 0 for
  // none.
  std::uint64_t ask(const std::shared_ptr<AppHandle>& window);
  // Begins a run that no window asked for yet (the windowed start's own,
  // begun alongside the window so that nothing waits for the page). Its
  // events are kept until a window is shown them; 0 when a run is under
  // way.
  std::uint64_t begin_early_run();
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
  // Both with the lock held.
  std::uint64_t begin_run_locked();
  bool may_begin_locked(bool same_window) const;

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
