// The launcher's class cache: which runtimes get it, the name that makes a
// stale cache unreachable, one training at a time, and the starts that stay
// plain because the folder or the trainings do not allow more.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/launch_cache.hpp"
#include "core/launcher.hpp"
#include "support/fs.hpp"

using namespace valdrenhof;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRelease25 =
    "IMPLEMENTOR=\"BellSoft\"\nJAVA_RUNTIME_VERSION=\"25.0.1+13-LTS\"\nJAVA_VERSION=\"25.0.1\"\n";

// A runtime folder, our shipped file and a cache folder, each of its own.
struct Player {
  TempDir dir;
  std::string runtime = (dir / "jre").string();
  std::string self = (dir / "Valdrenhof").string();
  std::string cache = (dir / "cache/Valdrenhof").string();

  explicit Player(const std::string& release = kRelease25) {
    fs::create_directories(runtime);
    if (!release.empty()) testing_support::write_file(fs::path(runtime) / "release", release);
    testing_support::write_file(self, "the executable, then the jar");
  }
  LaunchCache start() const { return launch_cache(self, runtime, cache); }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string value_of(const LaunchCache& c, std::string_view option) {
  for (const auto& o : c.options) {
    if (o.starts_with(option)) return o.substr(option.size());
  }
  return {};
}
std::string trained_into(const LaunchCache& c) { return value_of(c, "-XX:AOTCacheOutput="); }
std::string used_cache(const LaunchCache& c) { return value_of(c, "-XX:AOTCache="); }

// A stand-in java that writes its arguments, one a line, and what
// `also_record` prints to `seen` (whole: written aside, then renamed), then
// runs `then`.
void write_recording_java(const fs::path& java, const fs::path& seen, const std::string& also_record = "",
                          const std::string& then = "") {
  const std::string aside = "'" + seen.string() + ".part'";
  testing_support::write_file(java,
                              "#!/bin/sh\n{ printf '%s\\n' \"$@\"; " + also_record + "\n} > " + aside + "\n" +
                                  "mv " + aside + " '" + seen.string() + "'\n" + then,
                              0755);
}

// What java does when a training start ends well: the cache under the
// training name, then the lock goes with the process.
void finish_training(LaunchCache&& training) {
  ASSERT_FALSE(trained_into(training).empty());
  testing_support::write_file(trained_into(training), "a cache");
  training.training.reset();
}

// Makes a trained cache and returns its name, as the starts after it use it.
std::string trained_cache(const Player& s) {
  finish_training(s.start());
  return used_cache(s.start());
}

}  // namespace

struct FeatureCase {
  const char* name;
  std::string release;
  std::optional<unsigned> feature;
};

class ReleaseFeature : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(ReleaseFeature, ReadsTheFeatureOfJavaVersion) {
  EXPECT_EQ(release_feature(GetParam().release), GetParam().feature);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseFeature,
    ::testing::Values(FeatureCase{"Liberica25", kRelease25, 25},
                      FeatureCase{"DebianFourPartVersion", "JAVA_VERSION=\"25.0.5.0.3\"\n", 25},
                      FeatureCase{"EarlyAccess", "JAVA_VERSION=\"26-ea\"", 26},
                      FeatureCase{"Unquoted", "JAVA_VERSION=21.0.5\n", 21},
                      FeatureCase{"Java8", "JAVA_VERSION=\"1.8.0_392\"\n", 1},
                      FeatureCase{"RuntimeVersionIsNotTheKey", "JAVA_RUNTIME_VERSION=\"25+1\"\n", std::nullopt},
                      FeatureCase{"Empty", "JAVA_VERSION=\"\"\n", std::nullopt},
                      FeatureCase{"NoRelease", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct RuntimeCase {
  const char* name;
  std::string release;  // empty: no release file at all
  bool cached;
};

class CacheForRuntime : public ::testing::TestWithParam<RuntimeCase> {};

// JRE 17 and 21 refuse the options, so they are started exactly as before
// and nothing is made in the player's cache folder for them.
TEST_P(CacheForRuntime, OnlyFeature25AndLaterTrain) {
  const Player s(GetParam().release);
  const LaunchCache c = s.start();
  if (GetParam().cached) {
    const std::string part = trained_into(c);
    EXPECT_TRUE(part.starts_with(s.cache + "/") && part.ends_with(".aot.part")) << part;
    EXPECT_TRUE(c.training);
  } else {
    EXPECT_TRUE(c.options.empty());
    EXPECT_FALSE(c.training);
    EXPECT_FALSE(fs::exists(s.cache));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheForRuntime,
    ::testing::Values(RuntimeCase{"Jre25", kRelease25, true},
                      RuntimeCase{"Jre26", "JAVA_VERSION=\"26\"\n", true},
                      RuntimeCase{"Jre21", "JAVA_VERSION=\"21.0.5\"\n", false},
                      RuntimeCase{"Jre17", "JAVA_VERSION=\"17.0.13\"\n", false},
                      RuntimeCase{"Java8", "JAVA_VERSION=\"1.8.0_392\"\n", false},
                      RuntimeCase{"NoReleaseFile", "", false},
                      RuntimeCase{"ReleaseWithoutVersion", "IMPLEMENTOR=\"x\"\n", false}),
    [](const auto& info) { return info.param.name; });

TEST(LaunchCache, TrainsOnceThenEveryStartUsesTheFinishedCache) {
  const Player s;
  LaunchCache training = s.start();
  const std::vector<std::string> expected_training{"-XX:AOTCacheOutput=" + trained_into(training), "-Xlog:aot=off",
                                                   "-XX:+DisplayVMOutputToStderr"};
  EXPECT_EQ(training.options, expected_training);
  // The lock is not handed to anything but the launcher, and never sits
  // where the launcher's standard streams or the descriptor it gets go.
  ASSERT_TRUE(training.training);
  EXPECT_GE(training.training.get(), 10);
  EXPECT_NE(::fcntl(training.training.get(), F_GETFD) & FD_CLOEXEC, 0);

  const std::string part = trained_into(training);
  finish_training(std::move(training));
  const LaunchCache first_use = s.start();
  const std::string cache = part.substr(0, part.size() - std::string_view(".part").size());
  const std::vector<std::string> expected_use{"-XX:AOTCache=" + cache, "-Xlog:aot=off"};
  EXPECT_EQ(first_use.options, expected_use);
  EXPECT_FALSE(first_use.training);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(testing_support::read_file(cache), "a cache");
  EXPECT_EQ(s.start().options, expected_use);
}

TEST(LaunchCache, NoTwoTrainingsAtOnceAndNoHalfWrittenCache) {
  const Player s;
  LaunchCache first = s.start();
  ASSERT_TRUE(first.training);
  // java is still writing: a second start sees neither the cache nor the
  // unfinished file, and starts plain without training.
  testing_support::write_file(trained_into(first), "half a cache");
  const LaunchCache second = s.start();
  EXPECT_TRUE(second.options.empty());
  EXPECT_FALSE(second.training);
  first.training.reset();
  EXPECT_FALSE(used_cache(s.start()).empty());
}

// An interrupted training leaves no cache (java killed outright writes
// nothing); the next start trains again, but a training that keeps failing
// is given up for that cache name, and a new name starts afresh.
TEST(LaunchCache, GivesUpATrainingThatKeepsFailing) {
  const Player s;
  std::string part;
  for (std::uint64_t i = 0; i < kLaunchCacheTrainings; ++i) {
    SCOPED_TRACE(i);
    const LaunchCache interrupted = s.start();
    part = trained_into(interrupted);
    EXPECT_FALSE(part.empty());
    // Killed while writing: the cache empty, its record of classes left.
    testing_support::write_file(part, "");
    testing_support::write_file(part + ".config", "classes");
  }
  const LaunchCache given_up = s.start();
  EXPECT_TRUE(given_up.options.empty());
  EXPECT_FALSE(given_up.training);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(part + ".config"));

  testing_support::write_file(s.self, "a new launcher version");
  EXPECT_FALSE(trained_into(s.start()).empty());
}

// The file changed in any way that could leave a cache stale: the cache
// that was made for it is never named again, and the next start trains.
TEST(LaunchCache, AChangedOrMovedFileOrRuntimeGetsANewCacheNeverTheStaleOne) {
  struct Change {
    const char* name;
    void (*apply)(Player&);
  };
  const Change changes[] = {
      {"OtherContentSameSizeAndTimes",
       [](Player& s) {
         struct stat st{};
         ::stat(s.self.c_str(), &st);
         const std::string content = testing_support::read_file(s.self);
         testing_support::write_file(s.self, std::string(content.size(), 'x'));
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, s.self.c_str(), times, 0);
       }},
      {"ReplacedByACopyKeepingItsTimes",
       [](Player& s) {
         fs::copy_file(s.self, s.self + ".new", fs::copy_options::overwrite_existing);
         struct stat st{};
         ::stat(s.self.c_str(), &st);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, (s.self + ".new").c_str(), times, 0);
         fs::rename(s.self + ".new", s.self);
       }},
      {"Moved",
       [](Player& s) {
         const std::string moved = (s.dir / "Downloads/Valdrenhof").string();
         fs::create_directories(s.dir / "Downloads");
         fs::rename(s.self, moved);
         s.self = moved;
       }},
      {"RuntimeReplaced",
       [](Player& s) {
         testing_support::write_file(fs::path(s.runtime) / "release",
                                     "JAVA_RUNTIME_VERSION=\"25.0.2+10-LTS\"\nJAVA_VERSION=\"25.0.2\"\n");
       }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    Player s;
    const std::string stale = trained_cache(s);
    ASSERT_FALSE(stale.empty());
    change.apply(s);
    const LaunchCache after = s.start();
    EXPECT_TRUE(used_cache(after).empty());
    EXPECT_FALSE(trained_into(after).empty());
    for (const auto& option : after.options) EXPECT_EQ(option.find(stale), std::string::npos) << option;
  }
}

// What an older version of our file left is removed when the new one
// trains; another file of ours (another server's launcher) keeps its cache
// until it has not been renewed for longer than a runtime lives.
TEST(LaunchCache, RemovesOlderCachesOfOursOnly) {
  Player s;
  const std::string old_version = trained_cache(s);
  Player other;
  other.cache = s.cache;
  const std::string others = trained_cache(other);
  Player forgotten;
  forgotten.cache = s.cache;
  const std::string long_unused = trained_cache(forgotten);
  const timespec old_times[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, long_unused.c_str(), old_times, 0), 0);
  testing_support::write_file(fs::path(s.cache) / "notes.txt", "not ours");

  testing_support::write_file(s.self, "version two");
  const LaunchCache training = s.start();
  ASSERT_FALSE(trained_into(training).empty());
  EXPECT_FALSE(fs::exists(old_version));
  EXPECT_TRUE(fs::exists(others));
  EXPECT_FALSE(fs::exists(long_unused));
  EXPECT_TRUE(fs::exists(fs::path(s.cache) / "notes.txt"));
  EXPECT_TRUE(fs::exists(fs::path(s.cache) / "training.lock"));
}

// A cache folder that cannot be made or written means plain starts: java
// would otherwise end at once (dynamic sharing) or warn on every start.
TEST(LaunchCache, UnwritableCacheFolderMeansPlainStarts) {
  {
    SCOPED_TRACE("a file where the folder should be");
    Player s;
    testing_support::write_file(s.dir / "cache", "in the way");
    const LaunchCache c = s.start();
    EXPECT_TRUE(c.options.empty());
    EXPECT_FALSE(c.training);
  }
  if (::geteuid() != 0) {
    SCOPED_TRACE("a folder without write permission");
    Player s;
    fs::create_directories(s.cache);
    ::chmod(s.cache.c_str(), 0555);
    const LaunchCache c = s.start();
    EXPECT_TRUE(c.options.empty());
    EXPECT_FALSE(c.training);
  }
  {
    SCOPED_TRACE("no cache folder at all");
    const Player s;
    const LaunchCache c = launch_cache(s.self, s.runtime, std::nullopt);
    EXPECT_TRUE(c.options.empty());
  }
}

TEST(LaunchCache, CacheFolderFromTheEnvironment) {
  using testing_support::ScopedEnv;
  {
    ScopedEnv xdg("XDG_CACHE_HOME", "/x/cache");
    ScopedEnv home("HOME", "/home/p");
    EXPECT_EQ(launch_cache_dir_from_env(), "/x/cache/Valdrenhof");
  }
  {
    ScopedEnv xdg("XDG_CACHE_HOME", "relative");
    ScopedEnv home("HOME", "/home/p");
    EXPECT_EQ(launch_cache_dir_from_env(), "/home/p/.cache/Valdrenhof");
  }
  {
    ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(launch_cache_dir_from_env(), std::nullopt);
  }
}

// The whole start: the options come right after java and change nothing
// else, and the training's launcher holds the lock as descriptor 3 for as
// long as it runs, so a start meanwhile stays plain.
TEST(LaunchCache, TheTrainingLauncherHoldsTheLockWhileItRuns) {
  if (!VALDRENHOF_LAUNCH_CACHE) GTEST_SKIP() << "built without the class cache";
  const Player s;
  const fs::path java = fs::path(s.runtime) / "bin/java";
  const fs::path seen = s.dir / "seen";
  const fs::path go = s.dir / "go";
  write_recording_java(java, seen, "readlink /proc/$$/fd/3",
                       "i=0; while [ ! -e '" + go.string() + "' ] && [ $i -lt 1800 ]; do sleep 0.1; i=$((i+1)); done\n");
  Launch launch = plan_launch(s.self, s.runtime, std::vector<std::string>{"--server", "a b"});
  use_launch_cache(launch, s.self, s.runtime, s.cache);
  ASSERT_TRUE(launch.training);
  ASSERT_TRUE(start_planned(launch).has_value());
  launch.training.reset();

  const std::string args = testing_support::wait_for_file(seen);
  const std::string part = args.substr(args.find('=') + 1, args.find('\n') - args.find('=') - 1);
  EXPECT_EQ(args, "-XX:AOTCacheOutput=" + part + "\n-Xlog:aot=off\n-XX:+DisplayVMOutputToStderr\n"
                  "-Dlauncher.noJavaCheck=true\n-jar\n" + s.self + "\n--server\na b\n" +
                  s.cache + "/training.lock\n");
  EXPECT_TRUE(s.start().options.empty()) << "a second training while the first launcher runs";

  testing_support::write_file(go, "");
  // The launcher ends; then its lock is free and the next start may train.
  const int fd = ::open((fs::path(s.cache) / "training.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(fd);
  EXPECT_FALSE(trained_into(s.start()).empty());
}

struct HandOffCase {
  const char* name;
  std::string release;
  // before "-Dlauncher.noJavaCheck=true"; "PART" stands for the training's
  // output option, a file of the cache folder ending in ".aot.part"
  std::vector<std::string> options;
};

class HandOff : public ::testing::TestWithParam<HandOffCase> {};

// The provisioning run's hand-off (start_launcher_as) finds the cache
// folder itself, and gives older runtimes exactly what they got before.
TEST_P(HandOff, AddsTheOptionsBeforeAnUnchangedLauncherCommandLine) {
  if (!VALDRENHOF_LAUNCH_CACHE) GTEST_SKIP() << "built without the class cache";
  const Player s(GetParam().release);
  testing_support::ScopedEnv cache_home("XDG_CACHE_HOME", (s.dir / "cache").string());
  const fs::path seen = s.dir / "seen";
  write_recording_java(fs::path(s.runtime) / "bin/java", seen);
  ASSERT_TRUE(start_launcher_as(s.self, s.runtime, std::vector<std::string>{"--server", "a b"}).has_value());

  std::vector<std::string> args;
  std::istringstream lines(testing_support::wait_for_file(seen));
  for (std::string line; std::getline(lines, line);) {
    const std::string training = "-XX:AOTCacheOutput=" + s.cache + "/";
    args.push_back(line.starts_with(training) && line.ends_with(".aot.part") ? "PART" : line);
  }
  std::vector<std::string> expected = GetParam().options;
  expected.insert(expected.end(), {"-Dlauncher.noJavaCheck=true", "-jar", s.self, "--server", "a b"});
  EXPECT_EQ(args, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOff,
    ::testing::Values(HandOffCase{"Jre25Trains", kRelease25, {"PART", "-Xlog:aot=off", "-XX:+DisplayVMOutputToStderr"}},
                      HandOffCase{"Jre21AsBefore", "JAVA_VERSION=\"21.0.5\"\n", {}},
                      HandOffCase{"NoReleaseAsBefore", "", {}}),
    [](const auto& info) { return info.param.name; });
