// The pacing of "download-progress": the first piece always, then at most one
// event per 300 ms, and never held back by a clock that was set back.

#include "provision/fetch/pace.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

// A clock the test sets by hand, as a wall clock can be set.
struct HandClock {
  using duration = std::chrono::milliseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<HandClock>;
  static constexpr bool is_steady = false;
  static time_point now() { return set_to; }
  static inline time_point set_to{};
};

TEST(DownloadPace, FirstAlwaysThenOncePer300MillisecondsEvenAfterTheClockWentBack) {
  struct Step {
    std::chrono::milliseconds move;  // the clock's change before the piece
    bool due;
  };
  const std::vector<Step> steps = {
      {0ms, true},   // the first piece, at the clock's very start
      {100ms, false},
      {200ms, false},  // 300 ms after the last event: not yet
      {1ms, true},
      {299ms, false},
      {2ms, true},
      {-1h, true},  // set back an hour: the bar goes on
      {100ms, false},
      {201ms, true},
      {-1ms, true},
      {5s, true},
  };
  HandClock::set_to = HandClock::time_point(1'700'000'000'000ms);
  valdrenhof::ProgressPace<HandClock> pace;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    HandClock::set_to += steps[i].move;
    EXPECT_EQ(pace.due(), steps[i].due);
  }
}

TEST(DownloadPace, TheDownloadPacesOnTheMonotonicClock) {
  EXPECT_TRUE(valdrenhof::DownloadPace::clock::is_steady);
  valdrenhof::DownloadPace pace;
  EXPECT_TRUE(pace.due());
}

}  // namespace
