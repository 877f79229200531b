// Events posted from the run's thread reach the main loop whole, in order,
// and on the main thread; nothing is delivered once the queue is closed.

#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gui/main_queue.hpp"

namespace {

using valdrenhof::gui::MainQueue;

// Runs the default main context until `done` or a generous limit.
template <class Pred>
bool iterate_until(Pred done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  return true;
}

void drain_for_a_while() {
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(MainQueue, DeliversEveryThreadsEventsInOrderOnTheMainThread) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  const pthread_t main_thread = pthread_self();
  std::map<std::string, std::vector<int>> seen;
  int off_main = 0;
  auto queue = MainQueue::create([&](std::string_view name, std::string_view payload) {
    if (!pthread_equal(pthread_self(), main_thread)) ++off_main;
    seen[std::string(name)].push_back(std::stoi(std::string(payload)));
  });

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue->post("thread-" + std::to_string(t), std::to_string(i));
    });
  }
  auto delivered = [&] {
    std::size_t n = 0;
    for (const auto& [_, v] : seen) n += v.size();
    return n;
  };
  ASSERT_TRUE(iterate_until([&] { return delivered() == kThreads * kEach; })) << delivered();
  for (auto& p : posters) p.join();

  EXPECT_EQ(off_main, 0);
  std::vector<int> in_order(kEach);
  for (int i = 0; i < kEach; ++i) in_order[i] = i;
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen["thread-" + std::to_string(t)], in_order);
}

TEST(MainQueue, DeliversNothingAfterClose) {
  int delivered = 0;
  auto queue = MainQueue::create([&](std::string_view, std::string_view) { ++delivered; });
  for (int i = 0; i < 10; ++i) queue->post("download-progress", "{}");
  queue->close();
  queue->post("error", "\"late\"");
  drain_for_a_while();
  EXPECT_EQ(delivered, 0);
}

TEST(MainQueue, CloseDuringADeliveryDropsTheRestOfTheBatch) {
  std::vector<std::string> delivered;
  std::shared_ptr<MainQueue> queue;
  queue = MainQueue::create([&](std::string_view name, std::string_view) {
    delivered.emplace_back(name);
    if (name == "done") queue->close();
  });
  for (const char* name : {"running", "done", "error"}) queue->post(name, "null");
  drain_for_a_while();
  EXPECT_EQ(delivered, (std::vector<std::string>{"running", "done"}));
}

TEST(MainQueue, OutlivesItsOwnerWhileADrainIsPending) {
  // The run may post just before the window goes away: the scheduled drain
  // still holds the queue, and finds it closed.
  int delivered = 0;
  {
    auto queue = MainQueue::create([&](std::string_view, std::string_view) { ++delivered; });
    queue->post("download-progress", "{}");
    queue->close();
  }
  drain_for_a_while();
  EXPECT_EQ(delivered, 0);
}

}  // namespace
