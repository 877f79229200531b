// The shipped file started as a user starts it, with a store that allows the
// quick start: it must hand over to java and end, without any window.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "core/elf_section.hpp"
#include "core/installed.hpp"
#include "core/store.hpp"
#include "support/fs.hpp"
#include "support/lines.hpp"
#include "support/process.hpp"

using namespace valdrenhof;
using testing_support::TempDir;

namespace {

using testing_support::wait_for_file;

using testing_support::lines_with;

std::string shipped() { return std::filesystem::canonical(SHIPPED_FILE).string(); }

class ShippedQuickStart : public ::testing::Test {
 protected:
  TempDir data;
  std::string root = data.str() + "/Valdrenhof/jre";

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"XDG_DATA_HOME", data.str()}, {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }

  // As a run leaves the store: record, marker and the lock file.
  void install(std::uint32_t feature, Instant when) {
    ASSERT_TRUE(save_config(Config{"17", feature, when}).has_value());
    ASSERT_TRUE(hold_store(root).has_value());
    std::filesystem::create_directories(runtime_dir(root, feature));
    testing_support::write_file(runtime_dir(root, feature) + "/success-extracted-mark", "");
  }

  // The runtime folder mirrors the real JRE made for this test run through
  // links, so that the store holds a real java without copying it.
  void link_real_jre(std::uint32_t feature) {
    const std::filesystem::path rt = runtime_dir(root, feature);
    for (const auto& entry : std::filesystem::directory_iterator(TEST_JRE_DIR)) {
      std::filesystem::create_symlink(entry.path(), rt / entry.path().filename());
    }
  }

  // A java that writes its arguments, one a line, beside itself.
  std::string recording_java(std::uint32_t feature) {
    const std::string java = runtime_dir(root, feature) + "/bin/java";
    testing_support::write_file(java,
                                "#!/bin/sh\nout=\"$0.args\"\n"
                                "printf '%s\\n' \"$@\" > \"$out.$$\" && mv \"$out.$$\" \"$out\"\n",
                                0755);
    return java + ".args";
  }

  // A copy of the shipped file whose carried `section` is damaged: one byte
  // in its middle flipped, as a broken download might leave it.
  std::string damaged_copy(const std::string& section) {
    std::string bytes = testing_support::read_file(shipped());
    const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto part = elf_section({base, bytes.size()}, section);
    EXPECT_TRUE(part) << section;
    if (!part) return shipped();
    bytes[static_cast<std::size_t>(part->data() - base) + part->size() / 2] ^= 0x5a;
    const std::string copy = (data / ("damaged" + section)).string();
    testing_support::write_file(copy, bytes, 0755);
    return copy;
  }

  void SetUp() override { ::setenv("XDG_DATA_HOME", data.str().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
};

TEST_F(ShippedQuickStart, RealJavaRunsOurFileAsTheJarWithTheUsersArguments) {
  install(17, now_utc());
  link_real_jre(17);
  const auto report = data / "report.txt";
  auto e = env();
  e["SAMPLE_LAUNCHER_REPORT"] = report.string();
  e["__GL_THREADED_OPTIMIZATIONS"] = "1";  // a quick start leaves it alone
  e["__NV_DISABLE_EXPLICIT_SYNC"] = std::nullopt;

  auto r = testing_support::run_process({shipped(), "--debug", "/games/my saves/w 1"}, e);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");

  const std::string text = wait_for_file(report);
  ASSERT_FALSE(text.empty()) << "the launcher never reported";
  ASSERT_EQ(lines_with(text, "java.version=").size(), 1u);
  EXPECT_TRUE(lines_with(text, "java.version=")[0].starts_with("17")) << text;
  EXPECT_EQ(lines_with(text, "java.home="), std::vector<std::string>{std::filesystem::canonical(TEST_JRE_DIR).string()});
  EXPECT_EQ(lines_with(text, "cmdline="),
            (std::vector<std::string>{"-Dlauncher.noJavaCheck=true", "-jar", shipped(), "--debug",
                                      "/games/my saves/w 1"}));
  EXPECT_EQ(lines_with(text, "arg="), (std::vector<std::string>{"--debug", "/games/my saves/w 1"}));
  EXPECT_EQ(lines_with(text, "jar="), std::vector<std::string>{shipped()});
  EXPECT_EQ(lines_with(text, "env.__GL_THREADED_OPTIMIZATIONS="), std::vector<std::string>{"1"});
  EXPECT_EQ(lines_with(text, "env.__NV_DISABLE_EXPLICIT_SYNC="), std::vector<std::string>{"<unset>"});
}

TEST_F(ShippedQuickStart, StartedThroughASymlinkHandsOverTheResolvedFile) {
  install(25, now_utc());
  testing_support::write_file(runtime_dir(root, 25) + "/bin/java",
                              "#!/bin/sh\nout=\"$(dirname \"$0\")/args.txt\"\n"
                              "printf '%s\\n' \"$@\" > \"$out.$$\" && mv \"$out.$$\" \"$out\"\n",
                              0755);
  const auto link = data / "link-to-valdrenhof";
  std::filesystem::create_symlink(shipped(), link);
  auto r = testing_support::run_process({link.string(), "x"}, env());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(wait_for_file(runtime_dir(root, 25) + "/bin/args.txt"),
            "-Dlauncher.noJavaCheck=true\n-jar\n" + shipped() + "\nx\n");
}

TEST_F(ShippedQuickStart, FailedHandOverIsReportedAndStillEndsWithZero) {
  install(25, now_utc());  // marker, but no java in the runtime folder
  auto r = testing_support::run_process({shipped()}, env());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Failed to start java at " + runtime_dir(root, 25) +
                       "/bin/java: No such file or directory (os error 2)\n");
}

TEST_F(ShippedQuickStart, NoUsableRuntimeGoesToTheWindowInstead) {
  // Without a display the window cannot open: a diagnostic and a failure
  // status, and no launcher is started.
  struct Case {
    const char* name;
    bool record, marker;
    std::int64_t age_seconds;
    bool held;  // another copy's run holds the store
    bool damaged = false;  // a file its install listed was cut short since
  } cases[] = {{"no record", false, false, 0, false},
               {"no marker", true, false, 0, false},
               {"too old", true, true, 30LL * 86400 + 1, false},
               {"a run holds the store", true, true, 0, true},
               {"a file of the runtime cut short", true, true, 0, false, true}};
  for (const auto& c : cases) {
    TempDir d;
    ::setenv("XDG_DATA_HOME", d.str().c_str(), 1);
    const std::string r_root = d.str() + "/Valdrenhof/jre";
    const Instant now = now_utc();
    if (c.record) {
      ASSERT_TRUE(save_config(Config{"25", 25, {now.seconds - c.age_seconds, 0}}).has_value());
    }
    // This test process is the other copy.
    std::filesystem::create_directories(r_root);
    auto held = hold_store(r_root);
    ASSERT_TRUE(held.has_value()) << held.error();
    if (!c.held) held->reset();
    const std::string started = runtime_dir(r_root, 25) + "/bin/started";
    testing_support::write_file(runtime_dir(r_root, 25) + "/bin/java",
                                "#!/bin/sh\necho yes > \"$0.$$\" && mv \"$0.$$\" \"$(dirname \"$0\")/started\"\n",
                                0755);
    if (c.marker) testing_support::write_file(runtime_dir(r_root, 25) + "/success-extracted-mark", "");
    if (c.damaged) {
      const std::string modules = runtime_dir(r_root, 25) + "/lib/modules";
      testing_support::write_file(modules, std::string(10000, 'm'));
      ASSERT_TRUE(record_installed(runtime_dir(r_root, 25)).has_value());
      ::truncate(modules.c_str(), 1000);
    }
    auto e = env();
    e["XDG_DATA_HOME"] = d.str();
    auto r = testing_support::run_process({shipped()}, e);
    EXPECT_NE(r.exit_code, 0) << c.name;
    EXPECT_FALSE(r.err.empty()) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(started)) << c.name;
    if (c.held) {
      // Let go, the same store allows the quick start.
      held->reset();
      EXPECT_EQ(testing_support::run_process({shipped()}, e).exit_code, 0);
      EXPECT_EQ(wait_for_file(started), "yes\n");
    }
  }
}

// A player keeps the file in a folder with a Russian name, or passes such
// a name, while the locale is plain C, POSIX, none, or one never generated:
// java must still open our file and get the arguments intact. All cases
// start at once and are then waited for, so the table costs about as much
// as a few JVM starts.
TEST_F(ShippedQuickStart, NamesThatAreNotAsciiReachJavaWhateverTheLocale) {
  namespace fs = std::filesystem;
  // Two stores holding the real runtime (hard links: same file system as
  // the build), one under a Russian name, so that java's own path is not
  // ASCII either.
  const auto make_store = [&](const fs::path& data_dir) {
    ::setenv("XDG_DATA_HOME", data_dir.c_str(), 1);
    const std::string r = data_dir.string() + "/Valdrenhof/jre";
    ASSERT_TRUE(save_config(Config{"17", 17, now_utc()}).has_value());
    ASSERT_TRUE(hold_store(r).has_value());
    fs::copy(TEST_JRE_DIR, runtime_dir(r, 17), fs::copy_options::recursive | fs::copy_options::create_hard_links);
    testing_support::write_file(runtime_dir(r, 17) + "/success-extracted-mark", "");
  };
  const fs::path plain_data = data / "plain";
  const fs::path russian_data = data / "Мои данные";
  make_store(plain_data);
  make_store(russian_data);
  const fs::path russian_file = data / "Загрузки" / "Вальдренхоф";
  fs::create_directories(russian_file.parent_path());
  fs::create_hard_link(shipped(), russian_file);

  struct Place {
    const char* name;
    std::string file;
    fs::path data_dir;
    std::vector<std::string> args;
  } places[] = {
      {"the file in a Russian folder", russian_file.string(), plain_data, {"--x"}},
      {"the store in a Russian folder", shipped(), russian_data, {"--x"}},
      {"a Russian argument", shipped(), plain_data, {"Сохранения/мир 1", "--x"}},
  };
  const std::vector<std::string> locale_variables{
      "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY",
      "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT",
      "LC_IDENTIFICATION"};
  struct Locale {
    const char* name;
    std::map<std::string, std::string> set;
  } locales[] = {
      {"LC_ALL=C", {{"LC_ALL", "C"}}},
      {"LC_ALL=POSIX", {{"LC_ALL", "POSIX"}}},
      {"no locale variables", {}},
      {"LANG=ru_RU.UTF-8, maybe never generated", {{"LANG", "ru_RU.UTF-8"}}},
      {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}},
  };
  struct Started {
    std::string name;
    fs::path report;
    const Place* place;
  };
  std::vector<Started> started;
  for (const auto& locale : locales) {
    for (const auto& place : places) {
      Started s{std::string(locale.name) + " / " + place.name,
                data / ("report-" + std::to_string(started.size()) + ".txt"), &place};
      auto e = env();
      for (const auto& v : locale_variables) e[v] = std::nullopt;
      for (const auto& [k, v] : locale.set) e[k] = v;
      e["XDG_DATA_HOME"] = place.data_dir.string();
      e["SAMPLE_LAUNCHER_REPORT"] = s.report.string();
      std::vector<std::string> argv{place.file};
      argv.insert(argv.end(), place.args.begin(), place.args.end());
      auto r = testing_support::run_process(argv, e);
      EXPECT_EQ(r.exit_code, 0) << s.name;
      EXPECT_EQ(r.err, "") << s.name;
      started.push_back(std::move(s));
    }
  }
  // One deadline for all: a java that never starts must not cost minutes per case.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (const auto& s : started) {
    SCOPED_TRACE(s.name);
    while (!fs::exists(s.report) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string text = testing_support::read_file(s.report);
    ASSERT_FALSE(text.empty()) << "the launcher never reported";
    EXPECT_EQ(lines_with(text, "jar="), std::vector<std::string>{s.place->file});
    EXPECT_EQ(lines_with(text, "arg="), s.place->args);
    // These go through the full program: how it learnt our path stays with us.
    EXPECT_EQ(lines_with(text, "env.VALDRENHOF_FILE="), std::vector<std::string>{"<unset>"});
    EXPECT_EQ(lines_with(text, "java.home="),
              std::vector<std::string>{runtime_dir(s.place->data_dir.string() + "/Valdrenhof/jre", 17)});
  }
}

// Our own file is the one the kernel executed: a path in the environment,
// whoever put it there and with whatever descriptor, never becomes the jar,
// neither in a start the front serves nor in one the full program serves.
TEST_F(ShippedQuickStart, AnInheritedFileVariableNeverNamesTheJar) {
  install(25, now_utc());
  const std::string args = recording_java(25);
  const auto other = data / "other.jar";
  testing_support::write_file(other, "not ours");
  // Inherited by the child: the strongest forgery a parent could make.
  const int other_fd = ::open(other.c_str(), O_RDONLY);
  ASSERT_GE(other_fd, 3);
  struct Start {
    const char* name;
    std::vector<std::string> args;
  } starts[] = {{"served by the front", {"--x"}}, {"served by the full program", {"мир"}}};
  for (const auto& start : starts) {
    for (const std::string& value :
         {other.string(), "3:" + other.string(), std::to_string(other_fd) + ":" + other.string()}) {
      SCOPED_TRACE(std::string(start.name) + " / " + value);
      std::filesystem::remove(args);
      auto e = env();
      e["LC_ALL"] = "C";
      e["VALDRENHOF_FILE"] = value;
      std::vector<std::string> argv{shipped()};
      argv.insert(argv.end(), start.args.begin(), start.args.end());
      auto r = testing_support::run_process(argv, e);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
      std::string expected = "-Dlauncher.noJavaCheck=true\n-jar\n" + shipped() + "\n";
      for (const auto& a : start.args) expected += a + "\n";
      EXPECT_EQ(wait_for_file(args), expected);
    }
  }
  ::close(other_fd);
}

// With the full program it carries damaged, the shipped file still serves
// a plain quick start on its own; any start that needs the full program
// says the file is damaged instead of running it.
TEST_F(ShippedQuickStart, APlainQuickStartIsServedByTheFrontAlone) {
  install(25, now_utc());
  const std::string args = recording_java(25);
  // Listed as an install lists it: the front checks the runtime itself.
  ASSERT_TRUE(record_installed(runtime_dir(root, 25)).has_value());
  const std::string copy = damaged_copy(".valdrenhof.full_program");
  auto e = env();
  e["LC_ALL"] = "C";

  auto plain = testing_support::run_process({copy, "--x"}, e);
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(wait_for_file(args), "-Dlauncher.noJavaCheck=true\n-jar\n" + copy + "\n--x\n");

  std::filesystem::remove(args);
  auto full = testing_support::run_process({copy, "мир"}, e);
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err, "Файл программы повреждён, скачайте его заново. The file " + copy +
                          " is damaged (its .valdrenhof.full_program is missing or differs from what was built); "
                          "download it again.\n");
  EXPECT_FALSE(std::filesystem::exists(args));

  // java lengthened since its install: the front hands nothing over and
  // leaves the start to the full program, which here is the damaged one.
  {
    std::ofstream(runtime_dir(root, 25) + "/bin/java", std::ios::app) << "# changed\n";
  }
  auto changed = testing_support::run_process({copy, "--x"}, e);
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_TRUE(changed.err.starts_with("Файл программы повреждён")) << changed.err;
  EXPECT_FALSE(std::filesystem::exists(args));
}

TEST_F(ShippedQuickStart, ADamagedModuleIsReportedBeforeTheWindow) {
  // Nothing installed: the full program goes for the window, whose module
  // it checks before loading it.
  for (const char* module : {".valdrenhof.window_module", ".valdrenhof.webview_module"}) {
    SCOPED_TRACE(module);
    const std::string copy = damaged_copy(module);
    auto r = testing_support::run_process({copy}, env());
    EXPECT_EQ(r.exit_code, 1);
    if (std::string_view(module) == ".valdrenhof.window_module") {
      EXPECT_EQ(r.err, "Файл программы повреждён, скачайте его заново. The file " + copy + " is damaged (its " +
                           module + " is missing or differs from what was built); download it again.\n");
    } else {
      // The web view is optional: without it the native window would open,
      // which here fails for want of a display.
      EXPECT_TRUE(r.err.starts_with("Failed to initialize gtk backend!")) << r.err;
    }
  }
}

// Failures that have nothing to do with a window do not read as one.
TEST_F(ShippedQuickStart, FailuresOutsideTheWindowSayWhatFailedAndWhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding /proc needs root";
  const std::string file = shipped();
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string err;
  } cases[] = {
      {"descriptors used up", {"prlimit", "--nofile=3:3", file},
       "Failed to open the shipped file " + file + ": Too many open files (os error 24)\n"},
      {"/proc hidden", {"unshare", "-m", "sh", "-c", "umount -l /proc && exec \"$0\"", file},
       "Failed to find our own file at /proc/self/exe: No such file or directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto argv = c.argv;
    argv[0] = "/usr/bin/" + argv[0];
    auto r = testing_support::run_process(argv, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// An argument list that just fits our own start leaves no room for the
// variable the front hands to the full program: that failure says so, and
// names our file. With a 256 KiB stack the kernel allows 128 KiB of
// arguments and environment (each string under 128 KiB); the longest
// second argument with which our file still starts is found by halving.
TEST_F(ShippedQuickStart, AnArgumentListThatFillsTheLimitIsNotAWindowFailure) {
  const std::string file = shipped();
  const auto start = [&](std::size_t length) {
    return testing_support::run_process(
        {"/usr/bin/prlimit", "--stack=262144", file, std::string(100 * 1024, 'x'), std::string(length, 'y')}, env());
  };
  std::size_t fits = 0, too_long = 60 * 1024;
  ASSERT_FALSE(start(fits).err.starts_with("prlimit:"));
  ASSERT_TRUE(start(too_long).err.starts_with("prlimit:"));
  while (too_long - fits > 1) {
    const std::size_t mid = (fits + too_long) / 2;
    (start(mid).err.starts_with("prlimit:") ? too_long : fits) = mid;
  }
  const auto r = start(fits);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Failed to run the full program carried in " + file + ": Argument list too long (os error 7)\n");
}

// Where memory files may not run code (vm.memfd_noexec=2, in a pid
// namespace of its own), the full program runs from a temporary file.
TEST_F(ShippedQuickStart, TheFullProgramRunsWhereMemoryFilesMayNotRunCode) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting vm.memfd_noexec in a pid namespace needs root";
  install(25, now_utc());
  const std::string args = recording_java(25);
  auto e = env();
  e["LC_ALL"] = "C";  // with a Russian argument, only the full program serves this
  e["ARGS_FILE"] = args;
  // The namespace ends with its first process, java included, so that
  // shell stays until java has written its arguments (a minute at most).
  auto r = testing_support::run_process(
      {"/usr/bin/unshare", "-m", "-p", "-f", "--mount-proc", "sh", "-c",
       "echo 2 > /proc/sys/vm/memfd_noexec && [ \"$(cat /proc/sys/vm/memfd_noexec)\" = 2 ] || exit 99\n"
       "\"$0\" \"$@\"; status=$?; i=0\n"
       "while [ ! -e \"$ARGS_FILE\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; exit $status",
       shipped(), "мир"},
      e);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(wait_for_file(args), "-Dlauncher.noJavaCheck=true\n-jar\n" + shipped() + "\nмир\n");
}

}  // namespace

// Started with its standard streams closed, as some desktop launchers do:
// java must get them open on /dev/null, not on whatever file we opened in
// their place (the lock file, the record, the shipped file), whether the
// front serves the start or the full program does.
TEST_F(ShippedQuickStart, ClosedStandardStreamsReachJavaAsDevNull) {
  install(25, now_utc());
  const std::string java = runtime_dir(root, 25) + "/bin/java";
  const std::string seen = java + ".fds";
  testing_support::write_file(java,
                              "#!/bin/sh\nseen=\n"
                              "for n in 0 1 2; do seen=\"$seen$(readlink /proc/$$/fd/$n || echo closed)\n\"; done\n"
                              "printf \"$seen\" > \"$0.fds.$$\" && mv \"$0.fds.$$\" \"$0.fds\"\n",
                              0755);
  auto e = env();
  e["LC_ALL"] = "C";
  for (const char* argument : {"--plain", "мир"}) {
    SCOPED_TRACE(argument);
    std::filesystem::remove(seen);
    auto started = testing_support::run_process(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-", shipped(), argument}, e);
    EXPECT_EQ(started.exit_code, 0);
    EXPECT_EQ(wait_for_file(seen), "/dev/null\n/dev/null\n/dev/null\n");
  }
}
