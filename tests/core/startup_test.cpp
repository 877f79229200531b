// The start-up decision: when the store allows a quick start.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>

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

  // As a run leaves the store: the record, and the lock file beside it.
  void record(std::uint32_t feature, Instant when) {
    ASSERT_TRUE(save_config(Config{"v", feature, when}).has_value());
    ASSERT_TRUE(hold_store(root).has_value());
  }
  void mark(std::uint32_t feature) {
    testing_support::write_file(runtime_dir(root, feature) + "/success-extracted-mark", "");
  }
};

TEST_F(QuickStart, RecentRecordWithMarkerHandsOverThatRuntime) {
  const Instant now = now_utc();
  record(21, {now.seconds - 3600, 0});
  mark(21);
  auto quick = quick_start_runtime(now);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->runtime, root + "/JRE-21");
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

// Another holder of the store, in the way another copy of the program
// holds it: a lock of its own on its own open file.
UniqueFd other_copy_holds(const std::string& root, int operation) {
  UniqueFd fd(::open(lock_path(root).c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd) << lock_path(root);
  EXPECT_EQ(::flock(fd.get(), operation | LOCK_NB), 0);
  return fd;
}

TEST_F(QuickStart, NeverWhileARunHoldsTheStore) {
  const Instant now = now_utc();
  record(25, now);
  mark(25);
  struct Case {
    const char* name;
    int other;  // what another copy holds: 0, LOCK_SH or LOCK_EX
    bool quick;
  } cases[] = {
      {"nobody else", 0, true},
      {"another quick start", LOCK_SH, true},
      {"a run", LOCK_EX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd other;
    if (c.other != 0) other = other_copy_holds(root, c.other);
    EXPECT_EQ(quick_start_runtime(now).has_value(), c.quick);
  }
}

TEST_F(QuickStart, HoldsTheStoreSharedUntilItIsDropped) {
  const Instant now = now_utc();
  record(25, now);
  mark(25);
  auto quick = quick_start_runtime(now);
  ASSERT_TRUE(quick);
  // Inherited by nobody: the launcher must not keep the store.
  EXPECT_TRUE(::fcntl(quick->hold.get(), F_GETFD) & FD_CLOEXEC);

  UniqueFd run(::open(lock_path(root).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(run);
  EXPECT_NE(::flock(run.get(), LOCK_EX | LOCK_NB), 0) << "a run could start rewriting";
  EXPECT_EQ(errno, EWOULDBLOCK);
  quick.reset();
  EXPECT_EQ(::flock(run.get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(QuickStart, AStoreNoRunHasLockedIsLeftToARunAndNotWritten) {
  const Instant now = now_utc();
  record(25, now);
  mark(25);
  std::filesystem::remove(lock_path(root));
  EXPECT_FALSE(quick_start_runtime(now));
  EXPECT_FALSE(std::filesystem::exists(lock_path(root)));

  TempDir empty;
  ScopedEnv no_store{"XDG_DATA_HOME", empty.str()};
  EXPECT_FALSE(quick_start_runtime(now));
  EXPECT_TRUE(std::filesystem::is_empty(empty.path())) << "the quick start wrote something";
}

TEST(StoreHold, RunsTakeTurnsAndALinkAtTheLockIsNotFollowed) {
  TempDir store;
  const std::string root = store.str();
  testing_support::write_file(store / "elsewhere", "not ours");
  std::filesystem::create_symlink(store / "elsewhere", lock_path(root));

  auto first = hold_store(root);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(std::filesystem::is_symlink(lock_path(root)));
  EXPECT_EQ(testing_support::read_file(store / "elsewhere"), "not ours");
  EXPECT_FALSE(share_store(root).has_value()) << "a quick start while a run holds the store";

  UniqueFd second(::open(lock_path(root).c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_NE(::flock(second.get(), LOCK_EX | LOCK_NB), 0);
  first->reset();
  EXPECT_EQ(::flock(second.get(), LOCK_EX | LOCK_NB), 0);
}

}  // namespace
