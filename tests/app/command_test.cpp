// The page's commands. The provisioning run is replaced by a probe defined
// here, so the tests see exactly which runs the handler starts and how.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/commands.hpp"
#include "provision/run.hpp"
#include "core/util.hpp"
#include "support/child.hpp"
#include "support/recording_sink.hpp"

using namespace valdrenhof;

namespace {

struct Probe {
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  int ended = 0;
  int released = 0;  // runs 1 to `released` may return
  std::string last_word;  // an event each run sends before it waits, if any
  std::size_t stack_size = 0;
  bool other_thread = false;
  pthread_t test_thread{};
  bool detached = false;
  std::vector<std::string> launcher_args;
};
Probe g_probe;

template <class Pred>
bool wait_for(Pred pred) {
  std::unique_lock lock(g_probe.m);
  return g_probe.cv.wait_for(lock, std::chrono::seconds(30), pred);
}

void release_runs(int up_to) {
  {
    std::lock_guard lock(g_probe.m);
    g_probe.released = up_to;
  }
  g_probe.cv.notify_all();
}

void let_runs_finish() { release_runs(1 << 30); }

int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      int n = 0;
      status >> n;
      return n;
    }
  }
  return -1;
}

class Commands : public ::testing::Test {
 protected:
  std::shared_ptr<testing_support::RecordingSink> app = std::make_shared<testing_support::RecordingSink>();
  // What the window module hands the commands: the relay the runs report
  // through; `app` is the window asking.
  std::shared_ptr<gui::RunRelay> relay = gui::RunRelay::create();
  RunSettings settings = [] {
    RunSettings s;
    s.launcher_args = {"--server", "play.example", ""};
    return s;
  }();
  void SetUp() override {
    std::lock_guard lock(g_probe.m);
    g_probe.started = 0;
    g_probe.ended = 0;
    g_probe.released = 0;
    g_probe.last_word.clear();
    g_probe.test_thread = pthread_self();
  }
  void TearDown() override {
    let_runs_finish();
    // Every run must have left before the next test starts.
    EXPECT_TRUE(wait_for([] { return g_probe.ended == g_probe.started; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

TEST_F(Commands, StartDownloadAnswersNullAtOnceAndRunsOnADetachedBigStackThread) {
  EXPECT_EQ(dispatch_command("start_download", app, relay, settings), "null");
  ASSERT_TRUE(wait_for([] { return g_probe.started == 1; }));
  {
    std::lock_guard lock(g_probe.m);
    EXPECT_TRUE(g_probe.other_thread);
    EXPECT_TRUE(g_probe.detached);
    EXPECT_GE(g_probe.stack_size, 2u * 1024 * 1024);
    EXPECT_EQ(g_probe.launcher_args, settings.launcher_args);
  }
  EXPECT_TRUE(app->exit_requests().empty());
}

TEST_F(Commands, SecondStartWhileARunIsGoingStartsNothing) {
  EXPECT_EQ(dispatch_command("start_download", app, relay, settings), "null");
  ASSERT_TRUE(wait_for([] { return g_probe.started == 1; }));
  EXPECT_EQ(dispatch_command("start_download", app, relay, settings), "null");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard lock(g_probe.m);
  EXPECT_EQ(g_probe.started, 1);
}

TEST_F(Commands, ARunIsOverOnceItHasSentItsLastWordAndOnlyAFailureIsRetried) {
  // The failure's display offers a retry at once, while the failed run's
  // thread may still be on its way out. After "done" the launcher has
  // started and the program's exit is on its way: nothing starts again.
  const struct {
    const char* last_word;
    bool retried;
  } cases[] = {{"error", true}, {"done", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_word);
    {
      std::lock_guard lock(g_probe.m);
      g_probe.last_word = c.last_word;
    }
    const int before = g_probe.started;
    EXPECT_EQ(dispatch_command("start_download", app, relay, settings), "null");
    ASSERT_TRUE(wait_for([&] { return g_probe.started == before + 1; }));
    // The run has sent its last word before it counts as started.
    EXPECT_EQ(dispatch_command("start_download", app, relay, settings), "null");
    if (c.retried) {
      ASSERT_TRUE(wait_for([&] { return g_probe.started == before + 2; })) << "the retry was refused";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::lock_guard lock(g_probe.m);
      EXPECT_EQ(g_probe.started, before + 1) << "a run after done";
    }
    // Whatever the run sends still reaches the window.
    const auto events = app->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, c.last_word);
    let_runs_finish();
    ASSERT_TRUE(wait_for([] { return g_probe.ended == g_probe.started; }));
  }
}

TEST_F(Commands, AnOldRunEndingLateDoesNotEndTheNewOne) {
  {
    std::lock_guard lock(g_probe.m);
    g_probe.last_word = "error";
  }
  dispatch_command("start_download", app, relay, settings);
  ASSERT_TRUE(wait_for([] { return g_probe.started == 1; }));
  {
    std::lock_guard lock(g_probe.m);
    g_probe.last_word.clear();  // the second run is still going
  }
  dispatch_command("start_download", app, relay, settings);
  ASSERT_TRUE(wait_for([] { return g_probe.started == 2; }));
  const int threads = thread_count();
  release_runs(1);
  // Until the first run's thread is gone, past its last step.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (thread_count() != threads - 1 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(thread_count(), threads - 1);
  dispatch_command("start_download", app, relay, settings);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard lock(g_probe.m);
  EXPECT_EQ(g_probe.started, 2);
}

// Under an address-space limit that leaves no room for the run's 2 MiB
// stack, the thread cannot be made: the program ends at once, saying why,
// rather than leaving the window waiting for a run that never comes.
TEST_F(Commands, AThreadThatCannotBeMadeEndsTheProgramNamingTheCause) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no address-space limit to set";
#endif
  testing_support::Child child([&](int out) {
    if (::dup2(out, STDERR_FILENO) < 0) return 2;
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit room{mapped + (1 << 20), mapped + (1 << 20)};
    if (::setrlimit(RLIMIT_AS, &room) != 0) return 3;
    dispatch_command("start_download", app, relay, settings);
    return 0;
  });
  const auto ended = child.finish();
  EXPECT_EQ(ended.status, kThreadSpawnFailedStatus) << ended.out;
  EXPECT_EQ(ended.out, "failed to spawn thread: " + os_error_text(EAGAIN) + "\n");
}

TEST_F(Commands, CloseAppRequestsExitWithZero) {
  EXPECT_EQ(dispatch_command("close_app", app, relay, settings), "null");
  EXPECT_EQ(app->exit_requests(), std::vector<int>{0});
}

TEST_F(Commands, OtherNamesAreNotHandled) {
  for (std::string_view name : std::vector<std::string_view>{
           "Start_download", "START_DOWNLOAD", "start_download ", " start_download", "start-download",
        "close_app\n", "Close_App", "", "start_downloads", std::string_view("close_app\0", 10)}) {
    EXPECT_EQ(dispatch_command(name, app, relay, settings), std::nullopt) << name;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(g_probe.m);
  EXPECT_EQ(g_probe.started, 0);
  EXPECT_TRUE(app->exit_requests().empty());
}

}  // namespace

namespace valdrenhof {

void run_provisioning(std::shared_ptr<AppHandle> app, const RunSettings& settings) {
  std::string last_word;
  {
    std::lock_guard lock(g_probe.m);
    last_word = g_probe.last_word;
  }
  if (!last_word.empty()) app->emit(last_word, "null");
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  int state = 0;
  pthread_attr_getdetachstate(&attr, &state);
  pthread_attr_destroy(&attr);
  std::unique_lock lock(g_probe.m);
  g_probe.stack_size = size;
  g_probe.launcher_args = settings.launcher_args;
  g_probe.detached = state == PTHREAD_CREATE_DETACHED;
  g_probe.other_thread = !pthread_equal(pthread_self(), g_probe.test_thread);
  const int number = ++g_probe.started;
  g_probe.cv.notify_all();
  g_probe.cv.wait(lock, [&] { return g_probe.released >= number; });
  ++g_probe.ended;
  g_probe.cv.notify_all();
}

}  // namespace valdrenhof
