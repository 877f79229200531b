// Handing over to java: which java, which arguments, and how failures read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include "core/launcher.hpp"
#include "support/fs.hpp"

using namespace valdrenhof;
using testing_support::TempDir;

namespace {

// A stand-in java that records its argument vector, one NUL-terminated
// argument after another, so that any byte survives the trip.
const char* kRecordingJava =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/args.bin\"\n"
    "printf '%s\\0' \"$0\" \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";

// Cuts the recording at each NUL, so an empty argument comes back as an empty string and bytes
// after the last NUL would be left out. "a\0\0b\0" gives "a", "" and "b". The script renames its
// finished output into place, so args.bin is complete from the moment it exists.
std::vector<std::string> wait_for_args(const std::filesystem::path& file) {
  std::vector<std::string> args;
  const std::string raw = testing_support::wait_for_file(file);
  std::size_t start = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\0') {
      // The length is i - start, which is zero when two NULs stand side by side. That is how an
      // empty argument is kept.
      args.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

// The kernel's own link to the running program, here the test binary. It is the path expected
// after -jar and from own_executable().
std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Paths in `present` and `chosen` are relative to the runtime folder; `present` lists the files
// that exist before the choice is made.
struct CandidateCase {
  const char* name;
  std::vector<std::string> present;
  std::string chosen;
};

class JavaChoice : public ::testing::TestWithParam<CandidateCase> {};

// Together the cases fix the order bin/java, then Contents/Home/bin/java, then Home/bin/java. With
// none of them there the answer is still bin/java, so a later failure has a path to name.
TEST_P(JavaChoice, FirstExistingCandidateElseBinJava) {
  TempDir rt;
  // The candidates are empty files, so the choice cannot depend on what they contain.
  for (const auto& p : GetParam().present) testing_support::write_file(rt / p, "");
  EXPECT_EQ(choose_java(rt.str()), rt.str() + "/" + GetParam().chosen);
}

// "ContentsBeforeHome" lists its files in the opposite order to the expected preference, so the
// order of creation cannot decide. The last case has files that are called java but lie at none of
// the three places, and gives the same answer as an empty runtime.
INSTANTIATE_TEST_SUITE_P(
    Cases, JavaChoice,
    ::testing::Values(
        CandidateCase{"OnlyHome", {"Home/bin/java"}, "Home/bin/java"},
        CandidateCase{"BinWinsOverContents", {"bin/java", "Contents/Home/bin/java"}, "bin/java"},
        CandidateCase{"ContentsBeforeHome", {"Home/bin/java", "Contents/Home/bin/java"}, "Contents/Home/bin/java"},
        CandidateCase{"NoneFallsBackToBin", {}, "bin/java"},
        CandidateCase{"DeeperPathsAreNotSearched", {"jdk/bin/java", "x/Home/bin/java"}, "bin/java"}),
    [](const auto& info) { return info.param.name; });

TEST(StartLauncher, RepairsPermissionsAndForwardsArgumentsByteForByte) {
  TempDir rt;
  // Written without an execute bit, so exec would be refused with "Permission denied" unless
  // start_launcher changes the mode first.
  testing_support::write_file(rt / "bin/java", kRecordingJava, 0644);

  std::string with_space = "/path/with spaces/save dir";
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so a conversion to text and back on the
  // way to java would show as a difference.
  std::string not_utf8 = "\xff\xfe-raw";
  // The empty string stands last because a trailing empty argument is the easiest to lose. In the
  // recording it is a lone NUL after the previous argument's own.
  const std::vector<std::string> user_args{"--debug", with_space, not_utf8, ""};
  auto started = start_launcher(rt.str(), user_args);
  ASSERT_TRUE(started.has_value()) << started.error();

  EXPECT_EQ(testing_support::mode_of(rt / "bin/java"), 0755);
  const auto args = wait_for_args(rt / "bin/args.bin");
  // The script prints $0 before "$@", so the first entry is the path that was executed. For a
  // script started through its #! line the kernel puts that path in place of the caller's argv[0].
  // The two launcher options and our own file come before the player's arguments.
  const std::vector<std::string> expected{
      rt.str() + "/bin/java", "-Dlauncher.noJavaCheck=true", "-jar", self_exe(),
      "--debug", with_space, not_utf8, ""};
  EXPECT_EQ(args, expected);
}

TEST(StartLauncher, LeavesJavaWithExactly0755AndRightBitsUntouched) {
  // The modes cover too few bits (0644, 0700), too many (0777), a set-user-ID bit (04755) and the
  // one that needs no change.
  for (const mode_t before : {0644u, 0777u, 04755u, 0700u, 0755u}) {
    SCOPED_TRACE(before);
    TempDir rt;
    testing_support::write_file(rt / "bin/java", kRecordingJava, 0644);
    // chmod ignores the umask, so the test starts from exactly the mode of the case, including the
    // set-user-ID bit.
    ASSERT_EQ(::chmod((rt / "bin/java").c_str(), before), 0);
    struct stat st{};
    ASSERT_EQ(::stat((rt / "bin/java").c_str(), &st), 0);
    // The change time moves with every successful chmod, even one that sets the mode already
    // there. Comparing it later tells a skipped chmod from a needless one, which the mode alone
    // cannot.
    const timespec changed = st.st_ctim;

    ASSERT_TRUE(start_launcher(rt.str(), {}).has_value());
    // The script runs on after start_launcher returns. Waiting for its output keeps the temporary
    // folder from being removed while the script still needs it.
    wait_for_args(rt / "bin/args.bin");
    ASSERT_EQ(::stat((rt / "bin/java").c_str(), &st), 0);
    // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits. With 0777 an unrepaired
    // 04755 would pass as 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // A quick start over a runtime that is fine writes nothing to it.
    if (before == 0755) {
      EXPECT_EQ(st.st_ctim.tv_sec, changed.tv_sec);
      EXPECT_EQ(st.st_ctim.tv_nsec, changed.tv_nsec);
    }
  }
}

// One path is tried in three states, absent, a folder, and a file that is no program, so the three
// messages differ in nothing but the system's text. The order matters: each state is built on what
// the previous one left.
TEST(StartLauncher, FailuresNameJavaAndCarryTheSystemText) {
  TempDir rt;
  // The runtime is empty, so the choice falls back to bin/java and the error names a path that
  // does not exist.
  auto missing = start_launcher(rt.str(), {});
  ASSERT_FALSE(missing.has_value());
  const std::string java = rt.str() + "/bin/java";
  EXPECT_EQ(missing.error(), "Failed to start java at " + java + ": No such file or directory (os error 2)");

  // A folder where java should be: metadata is readable, exec is refused.
  std::filesystem::create_directories(rt / "bin/java");
  auto folder = start_launcher(rt.str(), {});
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Failed to start java at " + java + ": Permission denied (os error 13)");

  std::filesystem::remove(rt / "bin/java");
  // The text has neither a #! line nor an ELF header, so the kernel answers ENOEXEC. Error 8 also
  // shows two other things: the 0644 mode was repaired first, or it would be error 13, and the
  // file was not retried through a shell as execvp does.
  testing_support::write_file(rt / "bin/java", "not a program\n", 0644);
  auto garbage = start_launcher(rt.str(), {});
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error(), "Failed to start java at " + java + ": Exec format error (os error 8)");
}

// The program copied to bin/java writes the descriptors it finds open to fds.txt, one number on a
// line, and that list is compared with the standard streams of this process.
TEST(StartLauncher, HandsOnlyTheStandardStreamsToTheLauncher) {
  TempDir rt;
  std::filesystem::create_directories(rt / "bin");
  std::filesystem::copy_file(FD_LISTER, rt / "bin/java");
  // What the window's libraries leave behind: a descriptor without
  // close-on-exec, and one with it.
  const int plain = ::open("/dev/null", O_RDONLY);
  const int cloexec = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // If a standard stream were closed, open() would reuse its number, and a leaked descriptor could
  // not be told from a stream that is rightly passed on.
  ASSERT_GE(plain, 3);
  auto started = start_launcher(rt.str(), {});
  ::close(plain);
  ::close(cloexec);
  ASSERT_TRUE(started.has_value()) << started.error();

  std::string expected;
  // Built from what is open here, so the test also holds where a runner closes standard input.
  // With all three open the text is "0\n1\n2\n".
  for (int fd : {0, 1, 2}) {
    if (::fcntl(fd, F_GETFD) != -1) expected += std::to_string(fd) + "\n";
  }
  EXPECT_EQ(testing_support::wait_for_file(rt / "bin/fds.txt"), expected);
}

}  // namespace

namespace {

// Java reads file names and arguments in the locale's encoding: whatever is
// not plain ASCII needs a locale that works in UTF-8, and only then is the
// player's environment changed.
TEST(LauncherEnv, MakesTheLocaleWorkInUtf8OnlyWhereItMatters) {
  // Never generated anywhere: stands for a locale named but missing.
  const std::string missing = "xx_YY.UTF-8";
  // The order in `expected` counts: a variable that is replaced leaves its place and the new value
  // goes to the end. {"LC_ALL=POSIX", "HOME=/h"} becomes {"HOME=/h", "LC_ALL=C.UTF-8"}. Where
  // dropping a variable is enough, nothing is added: without LC_ALL=C a working LANG takes effect
  // by itself.
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::optional<std::vector<std::string>> expected;  // nullopt: ours unchanged
    // Left out in most cases, which then run with a Cyrillic path after -jar.
    bool ascii = false;
  } cases[] = {
      {"all ASCII, C locale", {"PATH=/bin", "LC_ALL=C"}, std::nullopt, true},
      {"all ASCII, missing locale", {"LANG=" + missing}, std::nullopt, true},
      {"UTF-8 already", {"PATH=/bin", "LANG=C.UTF-8"}, std::nullopt},
      {"UTF-8 character type", {"LC_CTYPE=C.UTF-8"}, std::nullopt},
      {"no locale variables", {"PATH=/bin"}, std::vector<std::string>{"PATH=/bin", "LC_ALL=C.UTF-8"}},
      {"empty variables count as unset", {"LANG=", "LC_ALL="}, std::vector<std::string>{"LANG=", "LC_ALL=C.UTF-8"}},
      {"LC_ALL=C", {"LC_ALL=C"}, std::vector<std::string>{"LC_ALL=C.UTF-8"}},
      {"LC_ALL=POSIX", {"LC_ALL=POSIX", "HOME=/h"}, std::vector<std::string>{"HOME=/h", "LC_ALL=C.UTF-8"}},
      {"missing LANG", {"LANG=" + missing}, std::vector<std::string>{"LC_ALL=C.UTF-8"}},
      {"LC_ALL=C over a working LANG", {"LC_ALL=C", "LANG=C.UTF-8"}, std::vector<std::string>{"LANG=C.UTF-8"}},
      {"missing LANG beside a working LC_MESSAGES",
       {"LANG=" + missing, "LC_MESSAGES=C.UTF-8"},
       std::vector<std::string>{"LC_MESSAGES=C.UTF-8", "LANG=C.UTF-8"}},
      {"one missing category spoils all",
       {"LANG=C.UTF-8", "LC_TIME=" + missing},
       std::vector<std::string>{"LANG=C.UTF-8"}},
      {"C character type under a UTF-8 LANG",
       {"LANG=C.UTF-8", "LC_CTYPE=POSIX", "LC_NUMERIC=C"},
       std::vector<std::string>{"LANG=C.UTF-8", "LC_NUMERIC=C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> env;
    // The pointers borrow from the strings in `c`, which outlive the call. The null pointer pushed
    // afterwards ends the list, as in environ.
    for (const auto& e : c.env) env.push_back(e.c_str());
    env.push_back(nullptr);
    const std::vector<std::string> argv =
        c.ascii ? std::vector<std::string>{"/rt/bin/java", "-jar", "/home/u/Downloads/v", "--x"}
                : std::vector<std::string>{"/rt/bin/java", "-jar", "/home/u/Загрузки/v", "--x"};
    EXPECT_EQ(launcher_env(argv, env.data()), c.expected);
  }
  // Each place something not ASCII may come from.
  const char* const c_locale[] = {"LC_ALL=C", nullptr};
  // The first vector has its Cyrillic in java's own path, the second in a player's argument; the
  // table above covers the path after -jar.
  for (const auto& argv : {std::vector<std::string>{"/данные/bin/java", "-jar", "/v"},
                           std::vector<std::string>{"/bin/java", "-jar", "/v", "мир"}}) {
    EXPECT_EQ(launcher_env(argv, c_locale), (std::vector<std::string>{"LC_ALL=C.UTF-8"})) << argv[0];
  }
}

// What we set for our own window goes back to what the player had, in the
// same pass that fixes the locale.
TEST(LauncherEnv, GivesThePlayerTheirOwnValuesOfWhatTheWindowChanged) {
  // The three forms of a player's value: a text to put back, nullopt for a variable the player did
  // not have, and an empty string for one that was set but empty. The first and last stay in the
  // result, the middle one is removed.
  const std::vector<PlayerVariable> player = {{"__GL_THREADED_OPTIMIZATIONS", "1"},
                                              {"__NV_DISABLE_EXPLICIT_SYNC", std::nullopt},
                                              {"WEBKIT_DISABLE_DMABUF_RENDERER", ""}};
  const std::vector<std::string> ours = {"PATH=/bin", "__GL_THREADED_OPTIMIZATIONS=0",
                                         "__NV_DISABLE_EXPLICIT_SYNC=1",
                                         "WEBKIT_DISABLE_DMABUF_RENDERER=1"};
  const std::vector<std::string> restored = {"PATH=/bin", "__GL_THREADED_OPTIMIZATIONS=1",
                                             "WEBKIT_DISABLE_DMABUF_RENDERER="};
  // nullopt means that our environment can be used as it is. Once a player's variable is given, a
  // full list comes back even if it equals ours, as in the case with just PATH.
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::vector<PlayerVariable> player;
    bool ascii;
    std::optional<std::vector<std::string>> expected;
  } cases[] = {
      {"nothing changed", ours, {}, true, std::nullopt},
      {"changed back", ours, player, true, restored},
      {"set by us, absent for the player, missing from ours as well",
       {"PATH=/bin"}, {{"__NV_DISABLE_EXPLICIT_SYNC", std::nullopt}}, true,
       std::vector<std::string>{"PATH=/bin"}},
      {"the shipped file's path, handed to the full program, goes no further",
       {"PATH=/bin", "VALDRENHOF_FILE=/home/u/v"}, {}, true, std::vector<std::string>{"PATH=/bin"}},
      {"that path dropped beside the player's values", [&] {
         auto e = ours; e.push_back("VALDRENHOF_FILE=/home/u/v"); return e; }(), player, true, restored},
      {"changed back, then the locale fixed",
       [&] { auto e = ours; e.push_back("LC_ALL=C"); return e; }(), player, false,
       [&] { auto e = restored; e.push_back("LC_ALL=C.UTF-8"); return e; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> env;
    for (const auto& e : c.env) env.push_back(e.c_str());
    env.push_back(nullptr);
    const std::vector<std::string> argv = {"/rt/bin/java", "-jar",
                                           c.ascii ? "/home/u/v" : "/home/u/Загрузки/v"};
    EXPECT_EQ(launcher_env(argv, env.data(), c.player), c.expected);
  }
}

// Our own file is the one the kernel executed: a path in the environment,
// whoever put it there, changes nothing.
TEST(OwnExecutable, IsTheFileWeWereExecutedFromWhateverTheEnvironmentSays) {
  // setenv is called with overwrite set, so each round replaces the value of the one before.
  for (const char* handed : {"/home/u/other.jar", "3:/home/u/other.jar", "Valdrenhof", ""}) {
    SCOPED_TRACE(handed);
    ::setenv(kShippedFileVariable, handed, 1);
    EXPECT_EQ(own_executable(), self_exe());
  }
  ::unsetenv(kShippedFileVariable);
  EXPECT_EQ(own_executable(), self_exe());
}

}  // namespace
