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

std::string progress(std::uint64_t downloaded) {
  return R"({"downloaded":)" + std::to_string(downloaded) + R"(,"total":100})";
}

std::vector<std::string> names(const Delivered& delivered) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : delivered) out.push_back(name);
  return out;
}

TEST(RunRelay, AWindowTakingOverSeesTheRunSoFarThenTheRest) {
  auto relay = RunRelay::create();
  Window web, native;
  EXPECT_NE(relay->ask(web.hub), 0u);
  relay->emit("running", "null");
  for (std::uint64_t i = 1; i <= 3; ++i) valdrenhof::emit_event(*relay, ProgressEvent{i, 100});
  drain_for_a_while();
  EXPECT_EQ(web.delivered.size(), 4u);

  // The web window goes; what the run sends before the next one is there
  // is kept for it.
  web.hub->detach();
  valdrenhof::emit_event(*relay, ProgressEvent{4, 100});
  EXPECT_EQ(relay->ask(native.hub), 0u);
  EXPECT_EQ(relay->ask(native.hub), 0u) << "the same window again is no new one";
  valdrenhof::emit_event(*relay, valdrenhof::ExtractEvent{1, 2});
  relay->request_exit(0);
  drain_for_a_while();
  EXPECT_EQ(native.delivered, (Delivered{{"running", "null"},
                                         {"download-progress", progress(4)},
                                         {"extract-progress", R"({"processed":1,"total":2})"}}));
  EXPECT_EQ(native.exits, std::vector<int>{0});
  EXPECT_TRUE(web.exits.empty());
}

TEST(RunRelay, AFailureIsShownAsItWasAndTheRetrysRunStartsAFreshHistory) {
  auto relay = RunRelay::create();
  Window web, native, third;
  ASSERT_NE(relay->ask(web.hub), 0u);
  relay->emit("running", "null");
  valdrenhof::emit_failure(*relay, "Network is unreachable (os error 101)");
  web.hub->detach();
  EXPECT_EQ(relay->ask(native.hub), 0u) << "a window taking over a failure started a run";
  drain_for_a_while();
  // With its kind, for the sentence above the text.
  EXPECT_EQ(native.delivered, (Delivered{{"running", "null"},
                                         {"failure", R"({"kind":"offline","subject":""})"},
                                         {"error", R"x("Network is unreachable (os error 101)")x"}}));

  // The failed run's history stays until the retry's run begins.
  EXPECT_EQ(relay->past().back(), (RunRelay::Event{"error", R"x("Network is unreachable (os error 101)")x"}));
  ASSERT_NE(relay->ask(native.hub), 0u) << "the retry was refused";
  EXPECT_TRUE(relay->past().empty());
  relay->emit("running", "null");
  valdrenhof::emit_done(*relay);
  EXPECT_EQ(relay->past(), (std::vector<RunRelay::Event>{{"running", "null"}, {"done", "null"}}));
}

// One run at a time: it ends with its last word or its thread's return,
// whichever comes first, and only its own return counts.
TEST(RunRelay, ARunIsUnderWayFromItsBeginningToItsLastWordOrItsReturn) {
  struct Case {
    const char* what;
    const char* last_word;  // nullptr: the thread returns without one
  };
  for (const Case& c : {Case{"failed", "error"}, Case{"returned", nullptr}}) {
    SCOPED_TRACE(c.what);
    auto relay = RunRelay::create();
    Window window;
    const auto first = relay->ask(window.hub);
    ASSERT_NE(first, 0u);
    valdrenhof::emit_event(*relay, ProgressEvent{1, 2});
    relay->emit("running", "null");
    EXPECT_EQ(relay->ask(window.hub), 0u) << "a second run while one is under way";
    if (c.last_word != nullptr) {
      relay->emit(c.last_word, "null");
    } else {
      relay->end_run(first);
    }
    const auto second = relay->ask(window.hub);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    relay->end_run(first);  // the first thread returning late
    EXPECT_EQ(relay->ask(window.hub), 0u) << "an old run's return ended the new one";
    relay->end_run(second);
    EXPECT_NE(relay->ask(window.hub), 0u);
  }
}

// What a window asking for a run is shown, and whether a run begins, over
// how the run so far began and went. The web window asks first (at the
// page's mount) where `web_asked` says; then either a window new to the run
// asks (the native one, the web window gone) or the web window asks again
// (its retry).
TEST(RunRelay, WhatAWindowAskingIsShownAndWhetherARunBegins) {
  enum Asker { taking_over, same_window };
  struct Case {
    const char* what;
    bool early;                       // the windowed start began a run
    bool web_asked;                   // ...and the page asked (adopting it)
    std::vector<std::string> events;  // what the run sent so far
    bool returned;                    // its thread returned after them
    Asker asker;
    bool begins;
  };
  const Case cases[] = {
      {"the page's first ask adopts the early run", true, false, {}, false, taking_over, false},
      {"...under way", true, false, {"download-progress"}, false, taking_over, false},
      {"...failed: shown, not started again", true, false, {"download-progress", "error"}, false, taking_over,
       false},
      {"...done: shown, its exit follows", true, false, {"download-progress", "done"}, false, taking_over, false},
      {"taking over an adopted run under way", true, true, {"download-progress"}, false, taking_over, false},
      {"taking over an adopted failure", true, true, {"error"}, false, taking_over, false},
      {"taking over an adopted run that is done", true, true, {"download-progress", "done"}, false, taking_over,
       false},
      {"taking over an adopted run that returned without a word", true, true, {"download-progress"}, true,
       taking_over, true},
      {"the page retries its failure", true, true, {"download-progress", "error"}, false, same_window, true},
      {"the page asks again while its run is under way", true, true, {"download-progress"}, false, same_window,
       false},
      {"the page asks again after done", true, true, {"done"}, true, same_window, false},
      {"no run yet: a window's first ask begins one", false, false, {}, false, taking_over, true},
      {"taking over a run the page began, under way", false, true, {"download-progress"}, false, taking_over,
       false},
      {"taking over a failure of a run the page began", false, true, {"error"}, true, taking_over, false},
      {"taking over a run the page began that is done", false, true, {"done"}, true, taking_over, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto relay = RunRelay::create();
    Window web, native;
    std::uint64_t run = c.early ? relay->begin_early_run() : 0;
    if (c.web_asked) {
      const auto begun = relay->ask(web.hub);
      EXPECT_EQ(begun != 0, !c.early) << "the page's first ask";
      if (!c.early) run = begun;
    }
    for (const auto& name : c.events) relay->emit(name, "null");
    if (c.returned) relay->end_run(run);
    Window& asker = c.asker == same_window ? web : native;
    if (c.asker == taking_over) web.hub->detach();

    const auto begun = relay->ask(asker.hub);
    EXPECT_EQ(begun != 0, c.begins);
    drain_for_a_while();
    // A window new to the run sees it from its first event; the web window
    // saw each as it came.
    EXPECT_EQ(names(asker.delivered), c.events);
    if (begun != 0) {
      EXPECT_TRUE(relay->past().empty()) << "the new run's history holds the old one's";
      EXPECT_EQ(relay->ask(asker.hub), 0u) << "a second run beside the one just begun";
    }
  }
}

// A run's thread keeps sending while the window changes under it: the new
// window's figures never go backwards and end with the run's last.
TEST(RunRelay, NothingIsLostOrReorderedWhileTheWindowChanges) {
  constexpr std::uint64_t kEvents = 20000;
  auto relay = RunRelay::create();
  Window web, native;
  relay->ask(web.hub);
  std::atomic<bool> halfway{false};
  std::thread run([&] {
    for (std::uint64_t i = 1; i <= kEvents; ++i) {
      valdrenhof::emit_event(*relay, ProgressEvent{i, kEvents});
      if (i == kEvents / 2) halfway = true;
    }
  });
  while (!halfway) std::this_thread::yield();
  web.hub->detach();
  relay->ask(native.hub);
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
