// The handle both windows give the run: what it lets through to the
// window's main loop, and that nothing reaches a window that has gone; and
// the relay that lets another window take a run over.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/event_hub.hpp"
#include "gui/run_relay.hpp"
#include "provision/failure_kind.hpp"

namespace {

using valdrenhof::gui::EventHub;
using Delivered = std::vector<std::pair<std::string, std::string>>;

void drain_for_a_while() {
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
}

struct Window {
  Delivered delivered;
  std::vector<int> exits;
  std::shared_ptr<EventHub> hub = EventHub::create(
      [this](std::string_view name, std::string_view payload) {
        delivered.emplace_back(name, payload);
      },
      [this](int status) { exits.push_back(status); });
};

TEST(EventHub, PassesValidNamesOnlyAndTheExitStraightThrough) {
  Window window;
  std::thread([&] {
    valdrenhof::emit_event(*window.hub, valdrenhof::ProgressEvent{5, 0});
    window.hub->emit("bad name!", "null");
    window.hub->emit("\xff", "null");
    valdrenhof::emit_error(*window.hub, "broke \"here\"");
  }).join();
  window.hub->request_exit(3);
  // The exit does not wait for the loop; the events do.
  EXPECT_EQ(window.exits, std::vector<int>{3});
  EXPECT_TRUE(window.delivered.empty());
  drain_for_a_while();
  EXPECT_EQ(window.delivered, (Delivered{{"download-progress", R"({"downloaded":5,"total":0})"},
                                         {"error", R"("broke \"here\"")"}}));
}

TEST(EventHub, NothingReachesADetachedWindow) {
  Window window;
  window.hub->emit("running", "null");  // queued, not yet delivered
  window.hub->detach();
  window.hub->emit("done", "null");
  window.hub->request_exit(0);
  drain_for_a_while();
  EXPECT_TRUE(window.delivered.empty());
  EXPECT_TRUE(window.exits.empty());
}

// The relay between a run and the window showing it: a window that takes
// over mid-run is shown where the run is and then everything after, in
// order, and the window it replaced gets nothing more.

using valdrenhof::ProgressEvent;
using valdrenhof::gui::RunRelay;
using Past = RunRelay::Past;

std::string progress(std::uint64_t downloaded) {
  return R"({"downloaded":)" + std::to_string(downloaded) + R"(,"total":100})";
}

TEST(RunRelay, AWindowTakingOverSeesTheRunSoFarThenTheRest) {
  auto relay = RunRelay::create();
  Window web, native;
  EXPECT_EQ(relay->show_in(web.hub), Past::none);
  relay->emit("running", "null");
  for (std::uint64_t i = 1; i <= 3; ++i) valdrenhof::emit_event(*relay, ProgressEvent{i, 100});
  drain_for_a_while();
  EXPECT_EQ(web.delivered.size(), 4u);

  // The web window goes; what the run sends before the next one is there
  // is kept for it.
  web.hub->detach();
  valdrenhof::emit_event(*relay, ProgressEvent{4, 100});
  EXPECT_EQ(relay->show_in(native.hub), Past::under_way);
  EXPECT_EQ(relay->show_in(native.hub), Past::none) << "the same window again is no new one";
  valdrenhof::emit_event(*relay, valdrenhof::ExtractEvent{1, 2});
  relay->request_exit(0);
  drain_for_a_while();
  EXPECT_EQ(native.delivered, (Delivered{{"running", "null"},
                                         {"download-progress", progress(4)},
                                         {"extract-progress", R"({"processed":1,"total":2})"}}));
  EXPECT_EQ(native.exits, std::vector<int>{0});
  EXPECT_TRUE(web.exits.empty());
}

TEST(RunRelay, AFailedRunIsShownAsFailedAndTheNextRunStartsAFreshHistory) {
  auto relay = RunRelay::create();
  Window web, native, third;
  relay->show_in(web.hub);
  relay->emit("running", "null");
  valdrenhof::emit_failure(*relay, "Network is unreachable (os error 101)");
  EXPECT_EQ(relay->show_in(native.hub), Past::failed);
  drain_for_a_while();
  // With its kind, for the sentence above the text.
  EXPECT_EQ(native.delivered, (Delivered{{"running", "null"},
                                         {"failure", R"({"kind":"offline","subject":""})"},
                                         {"error", R"x("Network is unreachable (os error 101)")x"}}));

  // The failed run's history stays until the retry's run begins.
  EXPECT_EQ(relay->past().back(), (RunRelay::Event{"error", R"x("Network is unreachable (os error 101)")x"}));
  ASSERT_NE(relay->begin_run(), 0u);
  EXPECT_TRUE(relay->past().empty());
  relay->emit("running", "null");
  valdrenhof::emit_done(*relay);
  EXPECT_EQ(relay->past(), (std::vector<RunRelay::Event>{{"running", "null"}, {"done", "null"}}));
  EXPECT_EQ(relay->show_in(third.hub), Past::done);
}

// One run at a time: it ends with its last word or its thread's return,
// whichever comes first, and only its own return counts.
TEST(RunRelay, ARunIsUnderWayFromItsBeginningToItsLastWordOrItsReturn) {
  struct Case {
    const char* what;
    const char* last_word;  // nullptr: the thread returns without one
  };
  for (const Case& c : {Case{"failed", "error"}, Case{"done", "done"}, Case{"returned", nullptr}}) {
    SCOPED_TRACE(c.what);
    auto relay = RunRelay::create();
    const auto first = relay->begin_run();
    ASSERT_NE(first, 0u);
    valdrenhof::emit_event(*relay, ProgressEvent{1, 2});
    relay->emit("running", "null");
    EXPECT_EQ(relay->begin_run(), 0u) << "a second run while one is under way";
    if (c.last_word != nullptr) {
      relay->emit(c.last_word, "null");
    } else {
      relay->end_run(first);
    }
    const auto second = relay->begin_run();
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    relay->end_run(first);  // the first thread returning late
    EXPECT_EQ(relay->begin_run(), 0u) << "an old run's return ended the new one";
    relay->end_run(second);
    EXPECT_NE(relay->begin_run(), 0u);
  }
}

// A run's thread keeps sending while the window changes under it: the new
// window's figures never go backwards and end with the run's last.
TEST(RunRelay, NothingIsLostOrReorderedWhileTheWindowChanges) {
  constexpr std::uint64_t kEvents = 20000;
  auto relay = RunRelay::create();
  Window web, native;
  relay->show_in(web.hub);
  std::atomic<bool> halfway{false};
  std::thread run([&] {
    for (std::uint64_t i = 1; i <= kEvents; ++i) {
      valdrenhof::emit_event(*relay, ProgressEvent{i, kEvents});
      if (i == kEvents / 2) halfway = true;
    }
  });
  while (!halfway) std::this_thread::yield();
  web.hub->detach();
  relay->show_in(native.hub);
  run.join();
  drain_for_a_while();
  ASSERT_FALSE(native.delivered.empty());
  // The replay is the one event the run had sent last.
  EXPECT_GE(nlohmann::json::parse(native.delivered.front().second)["downloaded"].get<std::uint64_t>(),
            kEvents / 2);
  std::uint64_t last = 0;
  for (const auto& [name, payload] : native.delivered) {
    const auto downloaded = nlohmann::json::parse(payload)["downloaded"].get<std::uint64_t>();
    EXPECT_GT(downloaded, last);
    last = downloaded;
  }
  EXPECT_EQ(last, kEvents);
}

}  // namespace
