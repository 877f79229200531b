// Where the store lives, and how its paths are formed.

#include <gtest/gtest.h>

#include "core/store.hpp"
#include "support/fs.hpp"

#include <sys/wait.h>

using namespace valdrenhof;
using testing_support::ScopedEnv;

namespace {

// One row of the table: the two variables as the test sets them, and the root they must lead to.
// An unset variable (nullopt) and an empty one ("") are separate inputs, and the table has both
// for HOME.
struct DataDirCase {
  const char* name;
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::string expected_root;  // empty: resolved from the password database
};

class StoreRoot : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(StoreRoot, FollowsTheDataFolderRules) {
  const auto& c = GetParam();
  // Both guards stay in scope to the end of the test, so java_store_dir() and config_path() are
  // asked under the same environment.
  ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
  ScopedEnv home("HOME", c.home);
  auto root = java_store_dir();
  ASSERT_TRUE(root.has_value()) << root.error();
  if (!c.expected_root.empty()) {
    EXPECT_EQ(*root, c.expected_root);
  } else {
    // Running as a user with a password-database entry: its home is used.
    EXPECT_TRUE(root->ends_with("/.local/share/Valdrenhof/jre")) << *root;
    // The suffix alone would also accept a relative root such as
    // "home/u/.local/share/Valdrenhof/jre", which the RelativeHome case would give if HOME were
    // used as it stands.
    EXPECT_EQ(root->front(), '/');
  }
  auto record = config_path();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, *root + "/velmorant-config.json");
}

// The name field becomes part of the test's name, so it must be unique and hold no spaces or
// punctuation. "/data/x" and "/data/x/" must give the same root, with no doubled slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreRoot,
    ::testing::Values(
        DataDirCase{"AbsoluteXdg", "/data/x", "/home/u", "/data/x/Valdrenhof/jre"},
        DataDirCase{"XdgTrailingSlash", "/data/x/", "/home/u", "/data/x/Valdrenhof/jre"},
        DataDirCase{"RelativeXdgIgnored", "rel/data", "/home/u", "/home/u/.local/share/Valdrenhof/jre"},
        DataDirCase{"EmptyXdgIgnored", "", "/home/u", "/home/u/.local/share/Valdrenhof/jre"},
        DataDirCase{"HomeUsedUnchanged", std::nullopt, "/home/u/", "/home/u/.local/share/Valdrenhof/jre"},
        DataDirCase{"EmptyHomeFallsBackToPasswd", std::nullopt, "", ""},
        DataDirCase{"RelativeHomeFallsBackToPasswd", std::nullopt, "home/u", ""},
        DataDirCase{"DotHomeFallsBackToPasswd", std::nullopt, ".", ""},
        DataDirCase{"RelativeHomeAndXdgFallBackToPasswd", "rel/data", "home/u", ""},
        DataDirCase{"AbsoluteXdgBesideRelativeHome", "/data/x", "home/u", "/data/x/Valdrenhof/jre"},
        DataDirCase{"UnsetHomeFallsBackToPasswd", std::nullopt, std::nullopt, ""}),
    [](const auto& info) { return info.param.name; });

TEST(StorePaths, RuntimeFolderAndMarker) {
  EXPECT_EQ(runtime_dir("/s/jre", 25), "/s/jre/JRE-25");
  EXPECT_EQ(runtime_dir("/s/jre", 0), "/s/jre/JRE-0");
  // The largest 32-bit unsigned value: formatted as a signed int it would come out as -1.
  EXPECT_EQ(runtime_dir("/s/jre", 4294967295u), "/s/jre/JRE-4294967295");
  EXPECT_EQ(completion_marker_path("/s/jre/JRE-25"), "/s/jre/JRE-25/success-extracted-mark");
}

TEST(StorePaths, MarkerCountsAnyObjectFollowingLinks) {
  testing_support::TempDir dir;
  const auto rt = dir.str();
  EXPECT_FALSE(has_completion_marker(rt));
  std::filesystem::create_symlink(dir / "nowhere", dir / "success-extracted-mark");
  EXPECT_FALSE(has_completion_marker(rt)) << "a dangling link is not a marker";
  // Removes the link itself; the name must be free before a folder can be created there.
  std::filesystem::remove(dir / "success-extracted-mark");
  std::filesystem::create_directory(dir / "success-extracted-mark");
  EXPECT_TRUE(has_completion_marker(rt));
}

}  // namespace

namespace {

// With no HOME and a user id that the password database does not know, no
// data folder can be found. Only root can take such an id, in a child.
TEST(StoreRoot, NoHomeAnywhereFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unknown user id";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The changed user id and environment stay in the child, so later tests keep theirs.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    if (::setresuid(54321, 54321, 54321) != 0) ::_exit(3);
    auto root = java_store_dir();
    // The prefix lets one pipe carry either outcome, and a path cannot pass for an error text.
    std::string text = root ? "ok:" + *root : "err:" + root.error();
    [[maybe_unused]] auto n = ::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char buf[256];
  std::string got;
  // Reads until end of file, which comes only once every write end is closed; that is why the
  // parent closes its own copy first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 3 from a failed setresuid stops the test here, before the text is compared.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "err:Cannot find AppData directory");
}

}  // namespace
