// Whole provisioning runs against the local vendor stand-in: what the page
// is told, and what is left on disk, when everything works and when each
// step fails.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "core/installed.hpp"
#include "core/util.hpp"
#include "core/startup.hpp"
#include "core/store.hpp"
#include "provision/run.hpp"
#include "support/bytes.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"
#include "support/recording_sink.hpp"
#include "support/standin.hpp"

using namespace valdrenhof;
using testing_support::RecordingSink;
using testing_support::TempDir;
using Events = std::vector<RecordingSink::Event>;

namespace {

using testing_support::wait_for_file;

constexpr const char* kArchiveName = "bellsoft-jre25+37-linux-amd64-full.tar.gz";

// A java that writes its arguments beside the runtime, one per line, whole.
constexpr const char* kRecordingJava =
    "#!/bin/sh\nout=\"$(dirname \"$0\")/../launcher-args.txt\"\n"
    "printf '%s\\n' \"$@\" > \"$out.$$\" && mv \"$out.$$\" \"$out\"\n";

// Builds a real tar.gz with the system's tar from a list of (path, content)
// entries below the top folder jre-25; a path ending in "/" is a folder, and
// content "@link:TARGET" makes a symbolic link.
std::string make_archive(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& entries,
                         const std::string& name = kArchiveName) {
  static int made = 0;
  const auto src = dir / ("src-" + std::to_string(++made));
  std::filesystem::create_directories(src / "jre-25");
  for (const auto& [path, content] : entries) {
    if (path.ends_with("/")) {
      std::filesystem::create_directories(src / "jre-25" / path);
    } else if (content.starts_with("@link:")) {
      std::filesystem::create_symlink(content.substr(6), src / "jre-25" / path);
    } else {
      testing_support::write_file(src / "jre-25" / path, content, path.starts_with("bin/") ? 0755 : 0644);
    }
  }
  const auto out = (dir / name).string();
  const std::string cmd = "tar -C '" + src.string() + "' -czf '" + out + "' jre-25";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return out;
}

std::set<std::string> store_entries(const std::string& root) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root)) names.insert(e.path().filename().string());
  return names;
}

std::vector<std::string> kinds(const Events& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (out.empty() || out.back() != e.name) out.push_back(e.name);
  }
  return out;
}

class Run : public ::testing::Test {
 public:
  TempDir data;
  TempDir files;
  std::string root = data.str() + "/Valdrenhof/jre";
  std::string runtime = root + "/JRE-25";
  // Where a run makes the runtime and keeps the archive until it is whole.
  std::string staging = runtime + ".new";
  std::string request_log = (files / "requests.log").string();

  void SetUp() override { ::setenv("XDG_DATA_HOME", data.str().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  std::unique_ptr<testing_support::Standin> serve(const std::string& archive, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--archive", archive, "--request-log", request_log};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<testing_support::Standin>(args);
  }

  static RunSettings settings_for(const testing_support::Standin& vendor) {
    RunSettings s;
    s.api_base = vendor.base_url();
    s.http.ca_file = vendor.ca_file();
    // The run's own rounds of retries, with short pauses between.
    s.download.first_pause = std::chrono::milliseconds(50);
    return s;
  }

  Events run(const RunSettings& settings) {
    auto sink = std::make_shared<RecordingSink>();
    run_provisioning(sink, settings);
    return sink->events();
  }

  bool downloaded_anything() const { return requests_for("/files/") > 0; }

  // Requests the stand-in saw whose path holds `part`.
  int requests_for(const std::string& part) const {
    std::istringstream lines(testing_support::read_file(request_log));
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
    return n;
  }
};

// Events as a child hands them back: one "name<TAB>payload" line each.
std::string to_lines(const Events& events) {
  std::string out;
  for (const auto& e : events) out += e.name + '\t' + e.payload + '\n';
  return out;
}

Events from_lines(const std::string& raw) {
  Events events;
  std::size_t start = 0;
  while (start < raw.size()) {
    const auto tab = raw.find('\t', start), end = raw.find('\n', start);
    events.push_back({raw.substr(start, tab - start), raw.substr(tab + 1, end - tab - 1)});
    start = end + 1;
  }
  return events;
}

// A run in a process of its own, as a second copy of the program runs it.
class RunInChild {
 public:
  RunInChild(Run& r, const RunSettings& settings)
      : child_([&r, settings](int out) {
          testing_support::write_text(out, to_lines(r.run(settings)));
          return 0;
        }) {}
  Events events() {
    const auto ended = child_.finish();
    EXPECT_EQ(ended.status, 0);
    return from_lines(ended.out);
  }

 private:
  testing_support::Child child_;
};

TEST_F(Run, InstallsRecordsAndHandsOver) {
  const std::string big(300 * 1024, 'x');  // several reads of the archive
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}, {"lib/", ""},
                                            {"lib/modules", big}});
  auto vendor = serve(archive, {"--release-version", "25.0.1+13"});
  RunSettings settings = settings_for(*vendor);
  settings.launcher_args = {"--profile", "two words"};
  // The shipped file, as the full program running from a memory file knows it.
  settings.shipped_file = "/games/my Valdrenhof";
  const Instant before = now_utc();
  const Events events = run(settings);
  const Instant after = now_utc();

  EXPECT_EQ(kinds(events), (std::vector<std::string>{"download-progress", "extract-progress", "running", "done"}));
  EXPECT_EQ(events.back().payload, "null");

  auto record = load_config(root);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->java_version, "25.0.1+13");
  EXPECT_EQ(record->java_feature_version, 25u);
  EXPECT_GE(record->install_date, before);
  EXPECT_LE(record->install_date, after);

  EXPECT_TRUE(has_completion_marker(runtime));
  EXPECT_EQ(testing_support::read_file(runtime + "/success-extracted-mark"), "");
  EXPECT_EQ(store_entries(root), (std::set<std::string>{"JRE-25", "velmorant-config.json", "velmorant.lock"}))
      << "the archive and the staging folder are gone";
  EXPECT_EQ(testing_support::read_file(runtime + "/lib/modules"), big);
  EXPECT_EQ(check_installed(runtime), Installed::intact) << "what was installed is listed";

  EXPECT_EQ(wait_for_file(runtime + "/launcher-args.txt"),
            "-Dlauncher.noJavaCheck=true\n-jar\n/games/my Valdrenhof\n--profile\ntwo words\n");
}

// A download host failing for a while is retried within the run, each try
// continuing what the last one left, without the player asking.
TEST_F(Run, DownloadThatFailsForAWhileIsRetriedWithinTheRun) {
  const std::string big(300 * 1024, 'x');
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}, {"lib/modules", big}});
  auto vendor = serve(archive, {"--faulty-requests", "2", "--truncate-after", "1000"});
  const Events events = run(settings_for(*vendor));

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done");
  for (const auto& e : events) EXPECT_NE(e.name, "error");
  EXPECT_EQ(testing_support::read_file(runtime + "/lib/modules"), big);
}

// A runtime folder no record names (made by hand, or by an earlier version
// of the program) is not the run's to judge: a failed install leaves it as
// it was, and unpacks nothing into it.
TEST_F(Run, AFailedInstallLeavesTheRuntimeFolderUntouched) {
  testing_support::write_file(runtime + "/success-extracted-mark", "");
  testing_support::write_file(runtime + "/release", "by hand");
  // Begins as gzip does, so only the unpacking finds it broken.
  testing_support::write_file(files / kArchiveName, "\x1f\x8bthis is not gzip at all");
  auto vendor = serve((files / kArchiveName).string());
  const Events events = run(settings_for(*vendor));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "error");
  EXPECT_TRUE(has_completion_marker(runtime));
  EXPECT_EQ(testing_support::read_file(runtime + "/release"), "by hand");
  EXPECT_EQ(store_entries(runtime), (std::set<std::string>{"release", "success-extracted-mark"}));
}

TEST_F(Run, ALinkTheArchivePutsAtTheMarkerIsReplacedNotFollowed) {
  testing_support::write_file(files / "notes.txt", "the player's own notes");
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava},
                                            {"success-extracted-mark", "@link:" + (files / "notes.txt").string()}});
  auto vendor = serve(archive);
  const Events events = run(settings_for(*vendor));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done") << events.back().payload;
  EXPECT_EQ(testing_support::read_file(files / "notes.txt"), "the player's own notes");
  EXPECT_FALSE(std::filesystem::is_symlink(runtime + "/success-extracted-mark"));
  EXPECT_TRUE(std::filesystem::is_regular_file(runtime + "/success-extracted-mark"));
}

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(Run, WaitsSilentlyForAnotherCopyThenHandsOverWhatItInstalled) {
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}});
  auto vendor = serve(archive);
  std::filesystem::create_directories(root);
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  // Another copy in the middle of its install: it holds the store until it
  // has written the runtime, the marker and the record, then ends.
  testing_support::Child other([&](int out) {
    ::close(go[1]);
    UniqueFd lock(::open(lock_path(root).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!lock || ::flock(lock.get(), LOCK_EX) != 0) return 1;
    testing_support::write_text(out, "holding\n");
    char c;
    if (::read(go[0], &c, 1) != 1) return 2;
    testing_support::write_file(runtime + "/bin/java", kRecordingJava, 0755);
    testing_support::write_file(runtime + "/success-extracted-mark", "");
    return save_config(Config{"25.0.2+9", 25, now_utc()}) ? 0 : 3;
  });
  ::close(go[0]);
  ASSERT_TRUE(other.wait_for_output("holding\n"));

  auto sink = std::make_shared<RecordingSink>();
  RunSettings settings = settings_for(*vendor);
  settings.launcher_args = {"--after-the-wait"};
  std::thread waiting_run([&] { run_provisioning(sink, settings); });
  EXPECT_TRUE(eventually([&] { return !sink->events().empty(); }));
  EXPECT_EQ(kinds(sink->events()), std::vector<std::string>{"waiting"})
      << "the page is told of the wait, and of nothing else while another copy holds the store";
  EXPECT_EQ(requests_for("/"), 0) << "the vendor was asked while another copy held the store";

  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  EXPECT_EQ(other.finish().status, 0);
  waiting_run.join();

  EXPECT_EQ(kinds(sink->events()), (std::vector<std::string>{"waiting", "running", "done"}));
  EXPECT_EQ(requests_for("/"), 0) << "nothing is fetched for a runtime that is there";
  // No file named: the one this process was executed from.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(wait_for_file(runtime + "/launcher-args.txt"),
            "-Dlauncher.noJavaCheck=true\n-jar\n" + self + "\n--after-the-wait\n");
  auto record = load_config(root);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->java_version, "25.0.2+9") << "the other copy's record is left alone";
}

// A copy that keeps the store (hung, or simply slow) does not keep this one
// waiting unseen: after the bound the page gets an error naming it.
TEST_F(Run, GivesUpOnAHeldStoreNamingTheHolder) {
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}});
  auto vendor = serve(archive);
  std::filesystem::create_directories(root);
  auto held = hold_store(root);
  ASSERT_TRUE(held.has_value() && *held) << (held ? "no lock" : held.error());
  RunSettings settings = settings_for(*vendor);
  settings.store_wait = std::chrono::milliseconds(300);
  const Events events = run(settings);
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"waiting", "failure", "error"}));
  EXPECT_EQ(events[events.size() - 2].payload,
            "{\"kind\":\"store-busy\",\"subject\":\"" + std::to_string(::getpid()) + "\"}");
  EXPECT_EQ(events.back().payload,
            json_string("Another copy of the program (process " + std::to_string(::getpid()) +
                        ") is still using the Java runtime store at " + root));
  EXPECT_EQ(requests_for("/"), 0);
  EXPECT_FALSE(load_config(root).has_value()) << "the store is left to its holder";
}

// A runtime past the quick start's age is refreshed, unless a process of the
// player runs from it: then it is handed over untouched, and the refresh is
// left to a start that finds it free.
TEST_F(Run, ARuntimeInUseIsHandedOverAsItIsWhateverItsAge) {
  struct Case {
    const char* name;
    // Starts a process using the runtime (or none); returns it, running.
    std::function<std::unique_ptr<testing_support::Child>(const std::string& runtime)> use;
    bool kept;
  } cases[] = {
      {"nothing runs from it", [](const std::string&) { return nullptr; }, false},
      {"java runs from it",
       [](const std::string& rt) {
         const std::string java = rt + "/bin/java";
         auto c = std::make_unique<testing_support::Child>([java](int) {
           ::execl(java.c_str(), java.c_str(), "600", static_cast<char*>(nullptr));
           return 127;
         });
         const std::string exe = "/proc/" + std::to_string(c->pid()) + "/exe";
         EXPECT_TRUE(eventually([&] {
           std::error_code ec;
           return std::filesystem::read_symlink(exe, ec) == std::filesystem::canonical(java, ec);
         }));
         return c;
       },
       true},
      {"a file of it is mapped",
       [](const std::string& rt) {
         const std::string modules = rt + "/lib/modules";
         auto c = std::make_unique<testing_support::Child>([modules](int out) {
           UniqueFd fd(::open(modules.c_str(), O_RDONLY | O_CLOEXEC));
           if (!fd || ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd.get(), 0) == MAP_FAILED) return 1;
           testing_support::write_text(out, "mapped\n");
           ::pause();
           return 0;
         });
         EXPECT_TRUE(c->wait_for_output("mapped\n"));
         return c;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data_here;
    ::setenv("XDG_DATA_HOME", data_here.str().c_str(), 1);
    const std::string store = data_here.str() + "/Valdrenhof/jre";
    const std::string rt = store + "/JRE-25";
    std::filesystem::create_directories(rt + "/bin");
    std::filesystem::copy_file("/bin/sleep", rt + "/bin/java");
    testing_support::write_file(rt + "/lib/modules", std::string(8192, 'm'));
    testing_support::write_file(rt + "/success-extracted-mark", "");
    const Instant old{now_utc().seconds - 31LL * 24 * 60 * 60, 0};
    ASSERT_TRUE(save_config(Config{"25+1", 25, old}).has_value());
    auto stat_of = [&](const std::string& path) {
      struct stat st{};
      EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
      return std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
    };
    const std::string java_before = stat_of(rt + "/bin/java"), modules_before = stat_of(rt + "/lib/modules");

    const auto user = c.use(rt);
    std::filesystem::remove(request_log);
    const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}});
    auto vendor = serve(archive);
    const Events events = run(settings_for(*vendor));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "done") << events.back().payload;
    auto record = load_config(store);
    ASSERT_TRUE(record.has_value());
    if (c.kept) {
      EXPECT_EQ(kinds(events), (std::vector<std::string>{"running", "done"}));
      EXPECT_EQ(requests_for("/"), 0) << "nothing is fetched for a runtime in use";
      EXPECT_EQ(stat_of(rt + "/bin/java"), java_before);
      EXPECT_EQ(stat_of(rt + "/lib/modules"), modules_before);
      EXPECT_EQ(record->install_date, old) << "the record still asks for a refresh";
    } else {
      EXPECT_EQ(requests_for("/files/"), 1);
      EXPECT_NE(stat_of(rt + "/bin/java"), java_before) << "the refresh unpacked";
      EXPECT_GT(record->install_date, old);
    }
  }
}

TEST_F(Run, TwoCopiesOnAFreshStoreBothHandOverAndOneInstalls) {
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}, {"lib/", ""},
                                            {"lib/modules", std::string(64 * 1024, 'm')}});
  // Slow enough for the two to overlap.
  auto vendor = serve(archive, {"--chunk", "64", "--delay", "0.05"});
  RunInChild first(*this, settings_for(*vendor));
  RunInChild second(*this, settings_for(*vendor));
  for (const Events& events : {first.events(), second.events()}) {
    const auto k = kinds(events);
    ASSERT_GE(k.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(k.end() - 2, k.end()), (std::vector<std::string>{"running", "done"}))
        << events.back().payload;
  }
  EXPECT_EQ(requests_for("/v1/liberica/releases"), 1) << "the second copy must use what the first installed";
  EXPECT_EQ(requests_for("/files/"), 1);
  EXPECT_TRUE(has_completion_marker(runtime));
  EXPECT_TRUE(load_config(root).has_value());
  EXPECT_EQ(testing_support::read_file(runtime + "/lib/modules"), std::string(64 * 1024, 'm'));
}

// A store holding a runtime the program installed `age_days` ago, listed
// and marked; its release file says "old". Returns its record.
Config install_old_runtime(const std::string& store, std::int64_t age_days) {
  const std::string rt = runtime_dir(store, 25);
  testing_support::write_file(rt + "/bin/java", kRecordingJava, 0755);
  testing_support::write_file(rt + "/release", "old");
  testing_support::write_file(rt + "/lib/modules", std::string(20000, 'o'));
  testing_support::write_file(rt + "/success-extracted-mark", "");
  EXPECT_TRUE(record_installed(rt).has_value());
  const Config record{"25+1", 25, {now_utc().seconds - age_days * 24 * 60 * 60, 0}};
  EXPECT_TRUE(save_config_in(store, record).has_value());
  return record;
}

// A store of one case's own, holding a runtime installed 40 days ago.
struct OldStore {
  OldStore() {
    ::setenv("XDG_DATA_HOME", data.str().c_str(), 1);
    record = install_old_runtime(store, 40);
  }
  TempDir data;
  std::string store = data.str() + "/Valdrenhof/jre";
  std::string rt = runtime_dir(store, 25);
  Config record;
};

// Which runtime the launcher was started from: the release file of the
// runtime folder whose java wrote the arguments.
std::string started_release(const std::string& rt) {
  testing_support::wait_for_file(rt + "/launcher-args.txt");
  return testing_support::read_file(rt + "/release");
}

// A run in a child whose network namespace is its own: no network at all,
// loopback down. Its standard error goes to `err_file`. nullopt: no
// namespace can be made here.
std::optional<Events> run_offline(Run& r, const RunSettings& settings, const std::string& err_file) {
  testing_support::Child child([&](int out) {
    if (::unshare(CLONE_NEWNET) != 0) return 77;
    UniqueFd err(::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!err || ::dup2(err.get(), STDERR_FILENO) < 0) return 3;
    testing_support::write_text(out, to_lines(r.run(settings)));
    return 0;
  });
  const auto ended = child.finish();
  if (ended.status == 77) return std::nullopt;
  EXPECT_EQ(ended.status, 0);
  return from_lines(ended.out);
}

std::vector<std::string> last_two(const Events& events) {
  const auto k = kinds(events);
  return k.size() < 2 ? k : std::vector<std::string>(k.end() - 2, k.end());
}

// A refresh that ends in any failure starts the runtime the player has,
// untouched, and keeps its record, so that the next start tries again.
TEST_F(Run, ARefreshThatFailsStartsTheRuntimeThePlayerHas) {
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}, {"release", "new"},
                                            {"lib/", ""}, {"lib/modules", testing_support::random_bytes(200'000, 21)}});
  struct Case {
    const char* name;
    std::vector<std::string> serving;
  } cases[] = {
      {"the download host refuses", {"--download-status", "404"}},
      {"the archive fails its digest", {"--wrong-sha1"}},
      {"every attempt breaks off", {"--truncate-after", "1000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OldStore old;
    const std::string& store = old.store;
    const std::string& rt = old.rt;
    const Config& record = old.record;
    auto vendor = serve(archive, c.serving);
    const Events events = run(settings_for(*vendor));

    EXPECT_EQ(last_two(events), (std::vector<std::string>{"running", "done"})) << events.back().payload;
    for (const auto& e : events) EXPECT_NE(e.name, "error");
    EXPECT_EQ(started_release(rt), "old");
    EXPECT_EQ(check_installed(rt), Installed::intact);
    EXPECT_EQ(load_config(store), record) << "the record still asks for a refresh";
  }
}

// With no network at all, a player who has a runtime plays at once; the
// reason goes to standard error in one line.
TEST_F(Run, WithNoNetworkTheRuntimeThePlayerHasStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}});
  auto vendor = serve(archive);
  const Config record = install_old_runtime(root, 40);
  const auto err_file = (files / "stderr.txt").string();
  const auto events = run_offline(*this, settings_for(*vendor), err_file);
  if (!events) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(kinds(*events), (std::vector<std::string>{"running", "done"}));
  EXPECT_EQ(started_release(runtime), "old");
  EXPECT_EQ(load_config(root), record);
  const std::string said = testing_support::read_file(err_file);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  EXPECT_TRUE(said.starts_with("Download failed for ")) << said;

  // A first install has nothing to fall back on: the failure is shown.
  TempDir empty;
  ::setenv("XDG_DATA_HOME", empty.str().c_str(), 1);
  const auto first = run_offline(*this, settings_for(*vendor), err_file);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(last_two(*first), (std::vector<std::string>{"failure", "error"}));
}

// Hands each event's name, and each step the run reaches, on at once, one
// line each, so that a parent can act at a chosen point of a run going on
// in a child.
class LineSink : public AppHandle {
 public:
  // With `hold`, the thread that tells of that event or step stays there
  // once the line is written, until the child is killed: the run cannot
  // outrun a kill meant for that phase.
  explicit LineSink(int out, std::string hold = "") : out_(out), hold_(std::move(hold)) {}
  void emit(std::string_view name, std::string) noexcept override { tell(name); }
  void request_exit(int) noexcept override {}
  void tell(std::string_view name) noexcept {
    testing_support::write_text(out_, std::string(name) + "\n");
    if (!hold_.empty() && name == hold_) {
      for (;;) ::pause();
    }
  }

 private:
  int out_;
  std::string hold_;
};

// A refresh killed in any phase leaves the store's runtime folder holding
// the old runtime or the new one, whole either way; the next start offline
// starts what is there, and the next start online completes the refresh,
// leaving nothing behind but the store's own files.
TEST_F(Run, AKilledRefreshLeavesAWholeRuntimeEitherOldOrNew) {
  const std::string modules = testing_support::random_bytes(600'000, 22);
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}, {"release", "new"},
                                            {"lib/", ""}, {"lib/modules", modules}});
  struct Case {
    const char* name;
    std::vector<std::string> serving;
    const char* at;  // the event or step at which the run is held, then killed
    const char* left;  // the runtime in place after the kill
  } cases[] = {
      {"downloading", {"--stall-after", "100000"}, "download-progress", "old"},
      {"unpacking", {}, "extract-progress", "old"},
      {"verified and marked, before the swap", {}, "marked", "old"},
      {"swapped, before the record", {}, "swapped", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OldStore old;
    const std::string& store = old.store;
    const std::string& rt = old.rt;
    const Config& record = old.record;
    std::vector<std::string> serving{"--faulty-requests", "1"};  // only the killed run's download
    serving.insert(serving.end(), c.serving.begin(), c.serving.end());
    auto vendor = serve(archive, serving);
    RunSettings settings = settings_for(*vendor);
    settings.download.stall_limit = std::chrono::minutes(10);  // the kill comes first

    testing_support::Child first([&](int out) {
      LineSink sink(out, c.at);
      RunSettings held = settings;
      held.reached = [&sink](std::string_view step) { sink.tell(step); };
      run_provisioning(std::shared_ptr<AppHandle>(&sink, [](AppHandle*) {}), held);
      return 0;
    });
    ASSERT_TRUE(first.wait_for_output(std::string(c.at) + "\n")) << "the run never got there";
    ::kill(first.pid(), SIGKILL);
    first.finish();

    EXPECT_EQ(testing_support::read_file(rt + "/release"), c.left);
    EXPECT_TRUE(has_completion_marker(rt));
    EXPECT_EQ(check_installed(rt), Installed::intact);
    EXPECT_EQ(load_config(store), record) << "the record changes only after the swap";

    if (::geteuid() == 0) {
      const auto offline = run_offline(*this, settings, (old.data / "stderr.txt").string());
      if (offline) {
        EXPECT_EQ(kinds(*offline), (std::vector<std::string>{"running", "done"}));
        EXPECT_EQ(started_release(rt), c.left);
        std::filesystem::remove(rt + "/launcher-args.txt");
      }
    }
    const Events online = run(settings);
    EXPECT_EQ(last_two(online), (std::vector<std::string>{"running", "done"})) << online.back().payload;
    EXPECT_EQ(started_release(rt), "new");
    EXPECT_TRUE(testing_support::read_file(rt + "/lib/modules") == modules);
    EXPECT_EQ(store_entries(store), (std::set<std::string>{"JRE-25", "velmorant-config.json", "velmorant.lock"}));
    EXPECT_GT(load_config(store)->install_date, record.install_date);
  }
}

// A runtime damaged since its install is never handed to java: the window's
// run installs it anew, and when that fails the player is told.
TEST_F(Run, ADamagedRuntimeIsRepairedNotStarted) {
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}, {"release", "new"}});
  struct Case {
    const char* name;
    std::function<void(const std::string& rt)> damage;
  } cases[] = {
      {"lib/modules cut short", [](const std::string& rt) { std::filesystem::resize_file(rt + "/lib/modules", 100); }},
      {"a file removed", [](const std::string& rt) { std::filesystem::remove(rt + "/release"); }},
      {"java not executable", [](const std::string& rt) { ::chmod((rt + "/bin/java").c_str(), 0644); }},
  };
  for (const auto& c : cases) {
    for (const bool host_up : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (host_up ? ", repaired" : ", the repair fails"));
      TempDir data_here;
      ::setenv("XDG_DATA_HOME", data_here.str().c_str(), 1);
      const std::string store = data_here.str() + "/Valdrenhof/jre";
      const std::string rt = runtime_dir(store, 25);
      install_old_runtime(store, 1);
      c.damage(rt);
      ASSERT_FALSE(fresh_runtime(store, now_utc())) << "no quick start with a damaged runtime";

      auto vendor = serve(archive, host_up ? std::vector<std::string>{} : std::vector<std::string>{"--download-status", "404"});
      const Events events = run(settings_for(*vendor));
      if (host_up) {
        EXPECT_EQ(last_two(events), (std::vector<std::string>{"running", "done"})) << events.back().payload;
        EXPECT_EQ(started_release(rt), "new");
        EXPECT_EQ(check_installed(rt), Installed::intact);
      } else {
        EXPECT_EQ(last_two(events), (std::vector<std::string>{"failure", "error"}));
        for (const auto& e : events) EXPECT_NE(e.name, "running") << "the damaged runtime was started";
      }
    }
  }
}

// Too little room on the store's file system is said before anything is
// downloaded, as a full disk; a player who has a runtime plays with it.
TEST_F(Run, TooLittleSpaceIsSaidBeforeTheDownload) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}, {"lib/", ""},
                                            {"lib/modules", testing_support::random_bytes(900'000, 23)}});
  auto vendor = serve(archive);
  for (const bool has_runtime : {false, true}) {
    SCOPED_TRACE(has_runtime ? "a runtime installed" : "a first install");
    TempDir data_here;
    ::setenv("XDG_DATA_HOME", data_here.str().c_str(), 1);
    const std::string store = data_here.str() + "/Valdrenhof/jre";
    std::filesystem::remove(request_log);
    testing_support::Child child([&](int out) {
      // 2 MiB: the old runtime fits, the archive fits, archive and runtime together do not.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", data_here.str().c_str(), "tmpfs", 0, "size=2m") != 0) {
        return 77;
      }
      if (has_runtime) install_old_runtime(store, 40);
      testing_support::write_text(out, to_lines(run(settings_for(*vendor))));
      // The namespace and its file system last until the started java is done.
      if (has_runtime) testing_support::write_text(out, "started\t" + started_release(runtime_dir(store, 25)) + "\n");
      return 0;
    });
    const auto ended = child.finish();
    if (ended.status == 77) GTEST_SKIP() << "no mount namespace can be made here";
    const Events events = from_lines(ended.out);
    EXPECT_EQ(requests_for("/files/"), 0) << "nothing is downloaded";
    ASSERT_GE(events.size(), 2u);
    if (has_runtime) {
      EXPECT_EQ(kinds(events), (std::vector<std::string>{"running", "done", "started"}));
      EXPECT_EQ(events.back().payload, "old");
      continue;
    }
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"failure", "error"}));
    EXPECT_EQ(events[0].payload, "{\"kind\":\"disk-full\",\"subject\":\"" + store + "\"}");
    EXPECT_TRUE(events[1].payload.starts_with("\"Not enough space for the Java runtime in " + store + ": "))
        << events[1].payload;
    EXPECT_NE(events[1].payload.find(" MB needed, "), std::string::npos) << events[1].payload;
  }
}

struct FailureCase {
  const char* name;
  // Arranges the store and the archive; returns extra stand-in options.
  std::function<std::vector<std::string>(Run&, std::string& archive)> arrange;
  std::function<std::string(const Run&, const testing_support::Standin&)> expected_error;
  bool running_first;  // "running" comes before the error
  std::function<void(const Run&)> check_disk;
};

class RunFailure : public Run, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunFailure, SendsOneErrorWithTheStepsTextAndNothingAfter) {
  const auto& c = GetParam();
  std::string archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}});
  auto extra = c.arrange(*this, archive);
  auto vendor = serve(archive, extra);
  const Events events = run(settings_for(*vendor));

  ASSERT_FALSE(events.empty());
  int errors = 0;
  for (const auto& e : events) errors += e.name == "error";
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(events.back().name, "error") << "nothing follows the error";
  EXPECT_EQ(events.back().payload, json_string(c.expected_error(*this, *vendor)));
  // Its kind comes right before it, for the sentence above the text.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].name, "failure");
  const bool saw_running = std::any_of(events.begin(), events.end(), [](auto& e) { return e.name == "running"; });
  EXPECT_EQ(saw_running, c.running_first);
  for (const auto& e : events) EXPECT_NE(e.name, "done");
  c.check_disk(*this);
}

const std::string kUrlPath = std::string("/files/") + kArchiveName;

INSTANTIATE_TEST_SUITE_P(
    Steps, RunFailure,
    ::testing::Values(
        FailureCase{"StoreRootNotCreatable",
                    [](Run& r, std::string&) {
                      testing_support::write_file(r.data / "Valdrenhof", "a file where a folder belongs");
                      return std::vector<std::string>{};
                    },
                    [](const Run& r, const auto&) {
                      return "Cannot create the folder " + r.root + ": Not a directory (os error 20)";
                    },
                    false,
                    [](const Run& r) { EXPECT_FALSE(r.downloaded_anything()); }},
        FailureCase{"RecordNotWritable",
                    [](Run& r, std::string&) {
                      std::filesystem::create_directories(r.root + "/velmorant-config.json");
                      return std::vector<std::string>{};
                    },
                    [](const Run& r, const auto&) {
                      return "Cannot write the installation record " + r.root +
                             "/velmorant-config.json: Is a directory (os error 21)";
                    },
                    false,
                    [](const Run& r) { EXPECT_FALSE(r.downloaded_anything()); }},
        FailureCase{"DownloadRefused",
                    [](Run&, std::string&) { return std::vector<std::string>{"--download-status", "404"}; },
                    [](const Run&, const auto& v) {
                      return "HTTP status client error (404 Not Found) for url (" + v.base_url() + kUrlPath + ")";
                    },
                    false,
                    [](const Run& r) {
                      EXPECT_FALSE(load_config(r.root).has_value()) << "a record names only a runtime in place";
                      EXPECT_FALSE(std::filesystem::exists(r.runtime));
                    }},
        FailureCase{"DownloadCutShort",
                    [](Run& r, std::string& archive) {
                      // Larger than all rounds' pieces together, whatever gzip makes of it.
                      archive = make_archive(r.files, {{"bin/", ""}, {"bin/java", kRecordingJava},
                                                       {"lib/modules", testing_support::random_bytes(20'000, 7)}});
                      return std::vector<std::string>{"--truncate-after", "100"};
                    },
                    [](const Run& r, const auto& v) {
                      // The last round's failure: it continued after the earlier rounds' pieces.
                      const auto size = std::filesystem::file_size(r.files / kArchiveName);
                      const auto left = size - 100u * valdrenhof::DownloadBounds{}.rounds;
                      return "Download failed for " + v.base_url() + kUrlPath +
                             ": request or response body error: transfer closed with " + std::to_string(left) +
                             " bytes remaining to read (100 bytes of the body received)";
                    },
                    false,
                    [](const Run& r) {
                      EXPECT_EQ(std::filesystem::file_size(r.staging + "/" + kArchiveName),
                                100u * valdrenhof::DownloadBounds{}.rounds)
                          << "the partial archive stays, each round having continued it";
                    }},
        FailureCase{"CorruptArchive",
                    [](Run& r, std::string& archive) {
                      testing_support::write_file(r.files / kArchiveName, "\x1f\x8b" + std::string(4998, 'z'));
                      archive = (r.files / kArchiveName).string();
                      return std::vector<std::string>{};
                    },
                    [](const Run& r, const auto&) {
                      return "Cannot read the start of the tar data in " + r.staging + "/" + kArchiveName +
                             ": invalid gzip header";
                    },
                    false,
                    [](const Run& r) {
                      EXPECT_TRUE(std::filesystem::exists(r.staging + "/" + kArchiveName)) << "the archive stays";
                      EXPECT_FALSE(std::filesystem::exists(r.runtime));
                    }},
        FailureCase{"MarkerNotCreatable",
                    [](Run& r, std::string& archive) {
                      // The archive itself puts a folder where the marker goes.
                      archive = make_archive(r.files, {{"bin/", ""}, {"bin/java", kRecordingJava},
                                                       {"success-extracted-mark/", ""}});
                      return std::vector<std::string>{};
                    },
                    [](const Run& r, const auto&) {
                      return "Cannot create the completion marker " + r.staging +
                             "/JRE-25/success-extracted-mark: Is a directory (os error 21)";
                    },
                    false,
                    [](const Run& r) {
                      EXPECT_FALSE(std::filesystem::exists(r.staging + "/" + kArchiveName));
                      EXPECT_FALSE(std::filesystem::exists(r.runtime)) << "nothing unmarked is put in place";
                    }},
        FailureCase{"LauncherNotStartable",
                    [](Run& r, std::string& archive) {
                      archive = make_archive(r.files, {{"lib/", ""}, {"lib/modules", "m"}});
                      return std::vector<std::string>{};
                    },
                    [](const Run& r, const auto&) {
                      return "Failed to start java at " + r.runtime + "/bin/java: No such file or directory (os error 2)";
                    },
                    true,
                    [](const Run& r) {
                      EXPECT_TRUE(has_completion_marker(r.runtime));
                      EXPECT_TRUE(load_config(r.root).has_value());
                    }}),
    [](const auto& info) { return info.param.name; });

// Runs `body` in a child under a user id that has no password-database entry
// and no privileges, and returns the events it recorded. Only root can.
Events run_as_stranger(const std::function<Events()>& body) {
  testing_support::Child child([&](int out) {
    if (::setresgid(54321, 54321, 54321) != 0 || ::setresuid(54321, 54321, 54321) != 0) return 3;
    testing_support::write_text(out, to_lines(body()));
    return 0;
  });
  const auto ended = child.finish();
  EXPECT_EQ(ended.status, 0);
  return from_lines(ended.out);
}

TEST_F(Run, NoDataFolderFailsBeforeAnyDownload) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take an unknown user id";
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}});
  auto vendor = serve(archive, {"--http"});
  const Events events = run_as_stranger([&] {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    return run(settings_for(*vendor));
  });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "failure");
  EXPECT_EQ(events[0].payload, "{\"kind\":\"other\",\"subject\":\"\"}");
  EXPECT_EQ(events[1].name, "error");
  EXPECT_EQ(events[1].payload, "\"Cannot find AppData directory\"");
  EXPECT_FALSE(downloaded_anything());
}

TEST_F(Run, ArchiveNotDeletableStopsBeforeTheMarker) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user id";
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}});
  auto vendor = serve(archive, {"--http"});
  std::filesystem::create_directories(runtime);  // unpacking goes into an existing folder
  const std::string cmd = "chown -R 54321:54321 '" + data.str() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const Events events = run_as_stranger([&] {
    auto sink = std::make_shared<RecordingSink>();
    RunSettings settings = settings_for(*vendor);
    // Write permission on the staging folder goes once everything is unpacked.
    settings.reached = [this](std::string_view step) {
      if (step == "unpacked") ::chmod(staging.c_str(), 0555);
    };
    run_provisioning(sink, settings);
    return sink->events();
  });
  ::chmod(staging.c_str(), 0755);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "error");
  EXPECT_EQ(events.back().payload, json_string("Cannot delete the downloaded archive " + staging + "/" + kArchiveName +
                                                ": Permission denied (os error 13)"));
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"download-progress", "extract-progress", "failure", "error"}));
  EXPECT_NE(events[events.size() - 2].payload.find("\"kind\":\"not-writable\""), std::string::npos)
      << events[events.size() - 2].payload;
  EXPECT_TRUE(std::filesystem::exists(staging + "/" + kArchiveName));
  EXPECT_FALSE(has_completion_marker(runtime));
}

}  // namespace

// The tarball is unpacked while it arrives. A run killed in any phase
// leaves a store that no start trusts unless it is complete, and the next
// run completes it, continuing the archive that was on disk.
TEST_F(Run, KilledInAnyPhaseTheNextRunCompletesTheRuntime) {
  // Incompressible, so that half the archive holds more than the unpacking
  // takes in at once (half a megabyte decoded).
  const std::string modules = testing_support::random_bytes(1'500'000, 11);
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}, {"lib/", ""},
                                            {"lib/modules", modules}, {"release", "JAVA_VERSION=\"25\""}});
  const auto half = std::to_string(std::filesystem::file_size(archive) / 2);
  struct Case {
    const char* name;
    std::vector<std::string> serving;  // the first request's fault
    const char* at;                    // the event after which the run is killed
    bool unpacking;                    // ...once the unpacking has made the runtime folder
    bool continued;                    // the next run asks for the rest only
    bool held = false;                 // the run stays at `at` until killed
  } cases[] = {
      {"before any byte arrived", {"--download-status", "503"}, "retrying", false, false},
      {"downloading, nothing to unpack yet", {"--stall-after", "6"}, "download-progress", false, true},
      {"downloading and unpacking", {"--stall-after", half}, "download-progress", true, true},
      // Without the hold, a quick machine wrote the marker before the kill.
      {"unpacking what is left", {}, "extract-progress", false, false, true},
      {"between the marker and the launcher", {}, "running", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data_here, log_dir;
    ::setenv("XDG_DATA_HOME", data_here.str().c_str(), 1);
    const std::string store = data_here.str() + "/Valdrenhof/jre";
    const std::string rt = runtime_dir(store, 25);
    const std::string requests = (log_dir / "requests.log").string();
    std::vector<std::string> args{"--archive", archive, "--request-log", requests, "--faulty-requests", "1"};
    args.insert(args.end(), c.serving.begin(), c.serving.end());
    testing_support::Standin vendor(args);
    RunSettings settings = settings_for(vendor);
    settings.download.stall_limit = std::chrono::minutes(10);  // the kill comes first
    settings.download.first_pause = std::chrono::minutes(10);

    testing_support::Child first([&](int out) {
      LineSink sink(out, c.held ? c.at : "");
      run_provisioning(std::shared_ptr<AppHandle>(&sink, [](AppHandle*) {}), settings);
      return 0;
    });
    ASSERT_TRUE(first.wait_for_output(c.at)) << "the run never got there";
    if (c.unpacking) {
      // Bounded: the stalled download leaves the unpacking nothing else to do.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      const std::string staged = rt + ".new/JRE-25/lib";
      while (!std::filesystem::is_directory(staged) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_TRUE(std::filesystem::is_directory(staged)) << "nothing was unpacked while downloading";
    }
    ::kill(first.pid(), SIGKILL);
    first.finish();

    if (has_completion_marker(rt)) {
      EXPECT_STREQ(c.at, "running") << "marked before the unpacking was done";
      EXPECT_TRUE(testing_support::read_file(rt + "/lib/modules") == modules) << "marked, yet incomplete";
      continue;
    }
    EXPECT_FALSE(fresh_runtime(store, now_utc()));
    EXPECT_FALSE(std::filesystem::exists(rt)) << "nothing unfinished is put in place";

    auto sink = std::make_shared<RecordingSink>();
    settings.download.first_pause = std::chrono::milliseconds(50);
    run_provisioning(sink, settings);
    const Events events = sink->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "done");
    EXPECT_TRUE(has_completion_marker(rt));
    EXPECT_TRUE(testing_support::read_file(rt + "/lib/modules") == modules) << "not the archive's";
    EXPECT_EQ(testing_support::read_file(rt + "/bin/java"), kRecordingJava);
    EXPECT_EQ(store_entries(store), (std::set<std::string>{"JRE-25", "velmorant-config.json", "velmorant.lock"}));
    const std::string log = testing_support::read_file(requests);
    EXPECT_EQ(log.find("bytes=") != std::string::npos, c.continued) << log;
  }
}

// Bytes are unpacked before anything vouches for them. When the digest
// fails at the end, nothing unpacked from them stays, and the page never
// hears of an unpacking.
TEST_F(Run, ADigestMismatchAtTheEndRemovesWhatWasUnpacked) {
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}, {"lib/", ""},
                                            {"lib/modules", testing_support::random_bytes(300'000, 12)}});
  auto vendor = serve(archive, {"--wrong-sha1"});
  RunSettings settings = settings_for(*vendor);
  settings.download.rounds = 1;
  const Events events = run(settings);

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "error");
  EXPECT_NE(events.back().payload.find("Checksum mismatch for "), std::string::npos) << events.back().payload;
  for (const auto& e : events) EXPECT_NE(e.name, "extract-progress");
  EXPECT_FALSE(std::filesystem::exists(runtime));
  EXPECT_FALSE(std::filesystem::exists(staging + "/JRE-25")) << "what was unpacked is gone";
  EXPECT_FALSE(std::filesystem::exists(staging + "/" + kArchiveName));
  EXPECT_FALSE(load_config(root).has_value());
}

// A server that ignores the range asked for sends the file from its start:
// what was unpacked from the first try is dropped and the unpacking starts
// over with the new bytes, ending in one complete runtime.
TEST_F(Run, AFileWrittenAnewIsUnpackedAnew) {
  const std::string modules = testing_support::random_bytes(400'000, 13);
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}, {"lib/", ""},
                                            {"lib/modules", modules}});
  auto vendor = serve(archive, {"--faulty-requests", "1", "--truncate-after", "150000", "--ranges", "off"});
  const Events events = run(settings_for(*vendor));

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done");
  const auto said = kinds(events);
  ASSERT_GE(said.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(said.end() - 3, said.end()),
            (std::vector<std::string>{"extract-progress", "running", "done"}));
  EXPECT_NE(std::find(said.begin(), said.end(), "retrying"), said.end());
  EXPECT_EQ(requests_for("/files/"), 2);
  EXPECT_TRUE(testing_support::read_file(runtime + "/lib/modules") == modules) << "not the archive's";
  EXPECT_TRUE(has_completion_marker(runtime));
}

// A mirror that continues the file with other bytes: the unpacking fails on
// them while the download goes on, the digest finds them out at the end,
// and the file is fetched anew. What the unpacking made of the bad bytes
// must not stand: it starts over on the good copy.
TEST_F(Run, UnpackingStartsOverWhenBadBytesAreReplaced) {
  const std::string modules = testing_support::random_bytes(400'000, 14);
  const auto archive = make_archive(files, {{"bin/", ""}, {"bin/java", kRecordingJava}, {"lib/", ""},
                                            {"lib/modules", modules}});
  std::string forged = testing_support::read_file(archive);
  for (std::size_t i = 150'000; i < forged.size(); ++i) forged[i] = static_cast<char>(forged[i] ^ 0x5a);
  TempDir other;
  testing_support::write_file(other / kArchiveName, forged);

  auto vendor = serve(archive, {"--faulty-requests", "1", "--truncate-after", "150000"});
  testing_support::Standin mirror({"--archive", (other / kArchiveName).string()});
  RunSettings settings = settings_for(*vendor);
  const auto bundle = files / "both.pem";
  testing_support::write_file(bundle, testing_support::read_file(vendor->ca_file()) +
                                          testing_support::read_file(mirror.ca_file()));
  settings.http.ca_file = bundle.string();
  settings.mirrors = std::vector<std::string>{mirror.base_url()};
  const Events events = run(settings);

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done") << events.back().payload;
  EXPECT_TRUE(testing_support::read_file(runtime + "/lib/modules") == modules) << "not the archive's";
  EXPECT_TRUE(has_completion_marker(runtime));
}
