// The page's commands. The provisioning run is replaced by a probe defined
// here, so the tests see exactly which runs the handler starts and how.

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/commands.hpp"
#include "provision/run.hpp"
#include "support/recording_sink.hpp"

using namespace valdrenhof;

namespace {

struct Probe {
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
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

void let_runs_finish() {
  {
    std::lock_guard lock(g_probe.m);
    g_probe.release = true;
  }
  g_probe.cv.notify_all();
}

class Commands : public ::testing::Test {
 protected:
  std::shared_ptr<testing_support::RecordingSink> app = std::make_shared<testing_support::RecordingSink>();
  RunSettings settings{.launcher_args = {"--server", "play.example", ""}};
  void SetUp() override {
    std::lock_guard lock(g_probe.m);
    g_probe.started = 0;
    g_probe.release = false;
    g_probe.test_thread = pthread_self();
  }
  void TearDown() override {
    let_runs_finish();
    // Give a finishing probe time to leave, so the next test starts clean.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

TEST_F(Commands, StartDownloadAnswersNullAtOnceAndRunsOnADetachedBigStackThread) {
  EXPECT_EQ(dispatch_command("start_download", app, settings), "null");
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
  EXPECT_EQ(dispatch_command("start_download", app, settings), "null");
  ASSERT_TRUE(wait_for([] { return g_probe.started == 1; }));
  EXPECT_EQ(dispatch_command("start_download", app, settings), "null");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard lock(g_probe.m);
  EXPECT_EQ(g_probe.started, 1);
}

TEST_F(Commands, CloseAppRequestsExitWithZero) {
  EXPECT_EQ(dispatch_command("close_app", app, settings), "null");
  EXPECT_EQ(app->exit_requests(), std::vector<int>{0});
}

TEST_F(Commands, OtherNamesAreNotHandled) {
  for (std::string_view name : std::vector<std::string_view>{
           "Start_download", "START_DOWNLOAD", "start_download ", " start_download", "start-download",
        "close_app\n", "Close_App", "", "start_downloads", std::string_view("close_app\0", 10)}) {
    EXPECT_EQ(dispatch_command(name, app, settings), std::nullopt) << name;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(g_probe.m);
  EXPECT_EQ(g_probe.started, 0);
  EXPECT_TRUE(app->exit_requests().empty());
}

}  // namespace

namespace valdrenhof {

void run_provisioning(std::shared_ptr<AppHandle>, const RunSettings& settings) {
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
  ++g_probe.started;
  g_probe.cv.notify_all();
  g_probe.cv.wait(lock, [] { return g_probe.release; });
}

}  // namespace valdrenhof
