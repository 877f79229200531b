// The start-up decision: when the store allows a quick start.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <functional>

#include "core/startup.hpp"
#include "core/store.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"

using namespace valdrenhof;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// The quick start of the store that our environment names.
std::optional<QuickStart> quick_start_runtime(Instant now) {
  auto root = java_store_dir();
  if (!root) return std::nullopt;
  return quick_start_in(*root, now);
}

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

// Who serves a start: the front answers "the full program" wherever the
// password database or a locale repair might be needed, and hands over
// nothing then; the full program serves every quick start.
TEST(QuickStartAnswer, EachHalfServesWhatItCan) {
  struct Case {
    const char* name;
    Serves serves;
    bool store_found;  // the store resolves from what this process can read
    bool fresh;        // a recent record and its marker
    const char* store_folder;
    std::string self;
    std::vector<std::string> args;
    Start answer;
  };
  const Case cases[] = {
      {"front, plain", Serves::plain_quick_start, true, true, "data", "/games/V", {"--x"}, Start::handed_over},
      {"full, plain", Serves::everything, true, true, "data", "/games/V", {"--x"}, Start::handed_over},
      {"front, no store from the environment", Serves::plain_quick_start, false, true, "data", "/games/V", {},
       Start::full_program},
      {"full, no store at all", Serves::everything, false, true, "data", "/games/V", {}, Start::window},
      {"front, nothing installed", Serves::plain_quick_start, true, false, "data", "/games/V", {}, Start::window},
      {"full, nothing installed", Serves::everything, true, false, "data", "/games/V", {}, Start::window},
      {"front, Russian argument", Serves::plain_quick_start, true, true, "data", "/games/V", {"мир"},
       Start::full_program},
      {"front, our file in a Russian folder", Serves::plain_quick_start, true, true, "data", "/игры/V", {},
       Start::full_program},
      {"front, the store in a Russian folder", Serves::plain_quick_start, true, true, "данные", "/games/V", {},
       Start::full_program},
      {"full, Russian argument", Serves::everything, true, true, "data", "/games/V", {"мир"}, Start::handed_over},
      {"full, the store in a Russian folder", Serves::everything, true, true, "данные", "/games/V", {},
       Start::handed_over},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const std::string root = store_dir_in((data / c.store_folder).string());
    ScopedEnv xdg{"XDG_DATA_HOME", (data / c.store_folder).string()};
    if (c.fresh) {
      ASSERT_TRUE(save_config(Config{"25", 25, now_utc()}).has_value());
      testing_support::write_file(runtime_dir(root, 25) + "/success-extracted-mark", "");
      testing_support::write_file(runtime_dir(root, 25) + "/bin/java",
                                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.$$\" && "
                                  "mv \"$0.args.$$\" \"$0.args\"\n",
                                  0755);
    }
    const auto store = c.store_found ? std::optional(root) : std::nullopt;
    EXPECT_EQ(quick_start(c.serves, store, c.self, c.args, now_utc()), c.answer);
    const std::string args_file = runtime_dir(root, 25) + "/bin/java.args";
    if (c.answer == Start::handed_over) {
      std::string expected = "-Dlauncher.noJavaCheck=true\n-jar\n" + c.self + "\n";
      for (const auto& a : c.args) expected += a + "\n";
      EXPECT_EQ(testing_support::wait_for_file(args_file), expected);
    } else {
      EXPECT_FALSE(std::filesystem::exists(args_file)) << "java started although the answer was not to";
    }
  }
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

TEST_F(QuickStart, AStoreMadeBeforeTheLockGetsOneAndNoStoreIsNotWritten) {
  const Instant now = now_utc();
  record(25, now);
  mark(25);
  std::filesystem::remove(lock_path(root));
  auto quick = quick_start_runtime(now);
  ASSERT_TRUE(quick);
  EXPECT_TRUE(quick->hold);
  EXPECT_TRUE(std::filesystem::is_regular_file(lock_path(root)));

  TempDir empty;
  ScopedEnv no_store{"XDG_DATA_HOME", empty.str()};
  EXPECT_FALSE(quick_start_runtime(now));
  EXPECT_TRUE(std::filesystem::is_empty(empty.path())) << "the quick start wrote something";
}

// Runs `body` in a child that sees `dir` read-only, also as root: a mount
// namespace of its own (inside a user namespace of its own when not root)
// with `dir` bound read-only onto itself. The child's output starts with
// "skip:" when the system allows no such namespace.
testing_support::ChildResult with_read_only(const std::string& dir, const std::function<std::string()>& body) {
  testing_support::Child child([&](int out) {
    const auto say = [out](const std::string& text) {
      [[maybe_unused]] auto n = ::write(out, text.data(), text.size());
    };
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) {
      say("skip:unshare: " + os_error_text(errno));
      return 0;
    }
    if (uid != 0) {
      testing_support::write_file("/proc/self/setgroups", "deny");
      testing_support::write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
      testing_support::write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    // A remount must keep the flags the mount already has locked.
    struct statvfs fs{};
    ::statvfs(dir.c_str(), &fs);
    unsigned long keep = 0;
    for (auto [st, ms] : {std::pair{ST_NOSUID, MS_NOSUID}, {ST_NODEV, MS_NODEV}, {ST_NOEXEC, MS_NOEXEC},
                          {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}}) {
      if (fs.f_flag & st) keep |= ms;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | keep, nullptr) != 0) {
      say("skip:mount: " + os_error_text(errno));
      return 0;
    }
    say(body());
    return 0;
  });
  return child.finish(std::chrono::seconds(120));
}

TEST_F(QuickStart, AReadOnlyStoreStillStarts) {
  const Instant now = now_utc();
  record(25, now);
  mark(25);
  for (const bool with_lock : {true, false}) {
    SCOPED_TRACE(with_lock ? "with the lock file" : "made before the lock existed");
    if (!with_lock) std::filesystem::remove(lock_path(root));
    const auto ended = with_read_only(root, [&] {
      if (UniqueFd probe(::open((root + "/probe").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)); probe) {
        return std::string("the store is writable");
      }
      auto quick = quick_start_runtime(now);
      return quick ? "quick:" + quick->runtime : std::string("window");
    });
    ASSERT_EQ(ended.status, 0);
    if (ended.out.starts_with("skip:")) GTEST_SKIP() << ended.out;
    EXPECT_EQ(ended.out, "quick:" + root + "/JRE-25");
  }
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

  auto waiting = open_store_lock(root);
  ASSERT_TRUE(waiting.has_value() && *waiting);
  auto busy = try_lock_file(waiting->get(), LOCK_EX);
  ASSERT_TRUE(busy.has_value()) << busy.error();
  EXPECT_FALSE(*busy) << "taken while the first run holds the store";
  first->reset();
  auto taken = try_lock_file(waiting->get(), LOCK_EX);
  ASSERT_TRUE(taken.has_value()) << taken.error();
  EXPECT_TRUE(*taken);
  UniqueFd third(::open(lock_path(root).c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_NE(::flock(third.get(), LOCK_SH | LOCK_NB), 0) << "the second run holds it now";
}

}  // namespace

namespace {

// An NFS client grants an exclusive flock only on a file open for writing
// and refuses it with EBADF otherwise; a descriptor opened only as a path
// is refused the same way here, standing in for such a file system.
TEST(StoreHold, LocksOpenForWhatTheyTakeAndGoOnWhereLocksDoNotWork) {
  TempDir store;
  const std::string file = (store / "lock").string();
  testing_support::write_file(file, "");
  struct Case {
    const char* name;
    int open_flags;
    int operation;
    bool locked;  // whether another descriptor is kept out afterwards
  } cases[] = {
      {"read-write, exclusive", O_RDWR, LOCK_EX, true},
      {"read-only, shared", O_RDONLY, LOCK_SH | LOCK_NB, true},
      {"refused exclusive", O_PATH, LOCK_EX, false},
      {"refused shared", O_PATH, LOCK_SH | LOCK_NB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd(::open(file.c_str(), c.open_flags | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto taken = lock_file(fd.get(), c.operation);
    ASSERT_TRUE(taken.has_value()) << taken.error();
    UniqueFd other(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB) != 0, c.locked);
  }
  // A descriptor that is not open at all is a fault, not a file system.
  const int closed = ::open(file.c_str(), O_RDONLY);
  ::close(closed);
  auto bad = lock_file(closed, LOCK_EX);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Bad file descriptor (os error 9)");

  // A run's exclusive hold is on a descriptor open for writing.
  auto run = hold_store(store.str());
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_TRUE(*run);
  EXPECT_EQ(::fcntl(run->get(), F_GETFL) & O_ACCMODE, O_RDWR);
}

}  // namespace

namespace {

// Whatever sits at the lock's path, nothing waits on it: a quick start
// leaves it to a run, and a run replaces what is not a folder and names
// the path of what it cannot replace.
TEST(StoreHold, OddFilesAtTheLocksPath) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lock)> make;
    std::string run_error;  // empty: the run takes the store
  } cases[] = {
      {"a FIFO", [](const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }, ""},
      {"a folder", [](const std::string& lock) { std::filesystem::create_directory(lock); },
       "Cannot open the store's lock file {lock}: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    const std::string lock = lock_path(store.str());
    c.make(lock);
    auto quick = share_store(store.str());
    ASSERT_FALSE(quick.has_value());
    EXPECT_EQ(quick.error(), "Cannot open the store's lock file " + lock + ": not a regular file");

    auto run = hold_store(store.str());
    if (c.run_error.empty()) {
      ASSERT_TRUE(run.has_value()) << run.error();
      EXPECT_TRUE(std::filesystem::is_regular_file(lock));
      EXPECT_FALSE(share_store(store.str()).has_value()) << "the run holds what it made";
    } else {
      ASSERT_FALSE(run.has_value());
      std::string expected = c.run_error;
      expected.replace(expected.find("{lock}"), 6, lock);
      EXPECT_EQ(run.error(), expected);
    }
  }
}

}  // namespace

namespace {

// A lock file the player cannot open says nothing about whether the store
// can be rewritten: only the store's own folder does. Run as an ordinary
// user (as root, a child drops to the unprivileged "nobody"), since the
// permission bits bind nobody else.
TEST(StoreHold, ALockFileThePlayerCannotOpenIsNamedUnlessTheStoreIsReadOnly) {
  struct Case {
    const char* name;
    mode_t store_mode, lock_mode;
    std::string expected;  // share_store's and hold_store's answers, and the quick start's
  } cases[] = {
      {"unopenable lock, writable store", 0777, 0,
       "share: Cannot open the store's lock file {lock}: Permission denied (os error 13)\n"
       "hold: Cannot open the store's lock file {lock}: Permission denied (os error 13)\n"
       "quick: window\n"},
      {"unopenable lock, store nobody may write", 0555, 0, "share: no hold\nhold: no hold\nquick: {rt}\n"},
      {"read-only lock, writable store", 0777, 0444, "share: held\nhold: held\nquick: {rt}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const std::string root = data.str() + "/Valdrenhof/jre";
    ScopedEnv xdg{"XDG_DATA_HOME", data.str()};
    const Instant now = now_utc();
    ASSERT_TRUE(save_config(Config{"v", 25, now}).has_value());
    testing_support::write_file(runtime_dir(root, 25) + "/success-extracted-mark", "");
    testing_support::write_file(lock_path(root), "", c.lock_mode);
    for (const auto& dir : {data.str(), data.str() + "/Valdrenhof"}) ::chmod(dir.c_str(), 0755);
    ::chmod(root.c_str(), c.store_mode);

    testing_support::Child child([&](int out) {
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                               ::setresuid(65534, 65534, 65534) != 0)) {
        return 1;
      }
      const auto said = [](const Result<UniqueFd>& hold) {
        return hold ? (*hold ? std::string("held") : std::string("no hold")) : hold.error();
      };
      // One at a time: each hold is let go before the next is taken.
      std::string text = "share: " + said(share_store(root)) + "\n";
      text += "hold: " + said(hold_store(root)) + "\n";
      auto quick = quick_start_runtime(now);
      text += "quick: " + (quick ? quick->runtime : std::string("window")) + "\n";
      testing_support::write_text(out, text);
      return 0;
    });
    const auto ended = child.finish();
    ASSERT_EQ(ended.status, 0);
    std::string expected = c.expected;
    for (const auto& [field, value] : {std::pair<std::string, std::string>{"{lock}", lock_path(root)},
                                       {"{rt}", runtime_dir(root, 25)}}) {
      for (auto at = expected.find(field); at != std::string::npos; at = expected.find(field)) {
        expected.replace(at, field.size(), value);
      }
    }
    EXPECT_EQ(ended.out, expected);
  }
}

}  // namespace
