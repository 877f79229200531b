// The start-up decision: when the store allows a quick start.

#include <gtest/gtest.h>

#include "core/startup.hpp"
#include "core/store.hpp"
#include "support/fs.hpp"

using namespace valdrenhof;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

TEST(Age, ThirtyDayBoundaryToTheNanosecond) {
  const Instant now{1'800'000'000, 500};
  const std::int64_t limit = kQuickStartMaxAgeSeconds;
  ASSERT_EQ(limit, 2'592'000);
  struct Case {
    Instant then;
    bool too_old;
  } cases[] = {
      {{now.seconds - limit, 500}, false},          // exactly 30 days
      {{now.seconds - limit, 499}, true},           // one nanosecond more
      {{now.seconds - limit - 1, 999'999'999}, true},
      {{now.seconds - limit + 1, 0}, false},
      {{now.seconds, 500}, false},
      {{now.seconds + 86400 * 365, 0}, false},      // dated in the future
      {{now.seconds - limit - 1, 501}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(older_than(now, c.then, limit), c.too_old) << c.then.seconds << "." << c.then.nanos;
  }
  // Borrowing across the second: 30 days less 1 ns is fine.
  EXPECT_FALSE(older_than({100 + limit, 0}, {100, 1}, limit));
  EXPECT_TRUE(older_than({100 + limit, 1}, {100, 0}, limit));
}

class QuickStart : public ::testing::Test {
 protected:
  TempDir data;
  ScopedEnv xdg{"XDG_DATA_HOME", data.str()};
  std::string root = data.str() + "/Valdrenhof/jre";

  void record(std::uint32_t feature, Instant when) {
    ASSERT_TRUE(save_config(Config{"v", feature, when}).has_value());
  }
  void mark(std::uint32_t feature) {
    testing_support::write_file(runtime_dir(root, feature) + "/success-extracted-mark", "");
  }
};

TEST_F(QuickStart, RecentRecordWithMarkerHandsOverThatRuntime) {
  const Instant now = now_utc();
  record(21, {now.seconds - 3600, 0});
  mark(21);
  EXPECT_EQ(quick_start_runtime(now), root + "/JRE-21");
}

TEST_F(QuickStart, EachMissingPieceSendsToTheWindow) {
  const Instant now = now_utc();
  EXPECT_FALSE(quick_start_runtime(now)) << "no record";

  record(25, now);
  EXPECT_FALSE(quick_start_runtime(now)) << "no marker";

  mark(21);
  EXPECT_FALSE(quick_start_runtime(now)) << "marker of another feature release";

  mark(25);
  EXPECT_TRUE(quick_start_runtime(now));
  EXPECT_FALSE(quick_start_runtime({now.seconds + kQuickStartMaxAgeSeconds, now.nanos + 1 > 999'999'999 ? 0 : now.nanos + 1}))
      << "older than 30 days";
  EXPECT_TRUE(quick_start_runtime({now.seconds + kQuickStartMaxAgeSeconds, now.nanos}))
      << "exactly 30 days";

  testing_support::write_file(root + "/velmorant-config.json", "{}");
  EXPECT_FALSE(quick_start_runtime(now)) << "malformed record";
}

}  // namespace
