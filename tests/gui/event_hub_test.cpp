// The handle both windows give the run: what it lets through to the
// window's main loop, and that nothing reaches a window that has gone.

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/event_hub.hpp"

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

}  // namespace
