#pragma once
// When "download-progress" goes out: for the first piece always, then at
// most once per 300 ms.

#include <chrono>
#include <optional>

namespace valdrenhof {

template <typename Clock>
class ProgressPace {
 public:
  using clock = Clock;
  static constexpr std::chrono::milliseconds kInterval{300};

  // Whether an event is due at `now`; when it is, the next one is counted
  // from `now`. A clock that went back counts as due and is counted from
  // anew, so a step back never holds the events back.
  bool due(typename Clock::time_point now) {
    if (last_ && now >= *last_ && now - *last_ <= kInterval) return false;
    last_ = now;
    return true;
  }
  bool due() { return due(Clock::now()); }

 private:
  std::optional<typename Clock::time_point> last_;
};

// The download's own: the monotonic clock, which a wall clock set back (by
// NTP, or by hand) cannot hold still.
using DownloadPace = ProgressPace<std::chrono::steady_clock>;

}  // namespace valdrenhof
