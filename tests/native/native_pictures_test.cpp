// The native window as the screen shows it, with and without a compositing
// manager, and as one comes and goes while the window is up: without one it
// is a plain rectangle in the page's colours, with nothing black at its
// corners. Compared with the pictures in tests/native/reference, at the
// text scale of the environment (the build registers these tests as they
// are and at 125 %); scripts/refresh-screenshots.sh renews them.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "gui/window.hpp"
#include "native/native_view.hpp"
#include "support/pictures.hpp"
#include "support/private_desktop.hpp"

namespace {

using namespace valdrenhof;
using native::NativeView;
using testing_support::Desktop;
using testing_support::wait_until;

constexpr const char* kRefresh = "scripts/refresh-screenshots.sh";

// GTK took the scale from here when it started.
std::optional<std::string> scale_of_environment() {
  const char* value = std::getenv("GDK_DPI_SCALE");
  const std::string scale = value != nullptr ? value : "";
  if (scale.empty() || scale == "1") return "100";
  if (scale == "1.25") return "125";
  return std::nullopt;
}

class NativeOnTheScreen : public testing::Test {
 protected:
  explicit NativeOnTheScreen(Desktop desktop = Desktop::bare) : desktop_(desktop) {}

  void SetUp() override {
    if (const char* hidpi = std::getenv("GDK_SCALE"); hidpi != nullptr && std::string(hidpi) != "1") {
      GTEST_SKIP() << "pictures are taken at GDK_SCALE=1";
    }
    scale_ = scale_of_environment();
    if (!scale_) GTEST_SKIP() << "no reference pictures for GDK_DPI_SCALE=" << std::getenv("GDK_DPI_SCALE");
    ASSERT_EQ(testing_support::open_private_display(desktop_), "");
  }

  // The window as it first shows, preparing: nothing answers its request
  // for a run, so it stays so. The pointer is moved off it, or the panel
  // would be drawn as hovered.
  std::unique_ptr<NativeView> shown_view() {
    GdkDisplay* display = gdk_display_get_default();
    gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(display)),
                    gdk_display_get_default_screen(display), 0, 0);
    auto view = NativeView::create({.title = "Valdrenhof", .size = {512, 300}, .icons = {}},
                                   [](const std::shared_ptr<AppHandle>&) {});
    EXPECT_TRUE(view) << view.error();
    if (!view) return nullptr;
    gtk_widget_show(GTK_WIDGET((*view)->window()));
    return std::move(*view);
  }

  void expect_screen(NativeView& view, Desktop desktop, const std::string& prefix = "") {
    GtkWidget* window = GTK_WIDGET(view.window());
    ASSERT_TRUE(wait_until([&] {
      return gtk_widget_get_mapped(window) &&
             gui::frame_is_rounded(view.window()) == (desktop == Desktop::composited);
    })) << "the window did not follow the screen";
    auto shot = testing_support::still_picture([&] { return testing_support::screen_at(window); });
    ASSERT_TRUE(shot) << "the window never held still";
    const std::string name = desktop == Desktop::composited ? "composited" : "bare";
    if (desktop == Desktop::bare) EXPECT_EQ(testing_support::black_corner_pixels(shot.get()), 0);
    testing_support::expect_like_reference(shot.get(), "native-" + name + "-" + *scale_,
                                           REFERENCE_DIR, ARTIFACTS_DIR, kRefresh, prefix);
  }

  Desktop desktop_;
  std::optional<std::string> scale_;
};

class NativeOnACompositedScreen : public NativeOnTheScreen {
 protected:
  NativeOnACompositedScreen() : NativeOnTheScreen(Desktop::composited) {}
};

TEST_F(NativeOnTheScreen, BareIsARectangleInThePagesColours) {
  auto view = shown_view();
  ASSERT_TRUE(view);
  expect_screen(*view, Desktop::bare);
}

TEST_F(NativeOnACompositedScreen, CompositedIsTheRoundedFrame) {
  auto view = shown_view();
  ASSERT_TRUE(view);
  expect_screen(*view, Desktop::composited);
}

TEST_F(NativeOnTheScreen, FollowsACompositorThatComesAndGoes) {
  auto view = shown_view();
  ASSERT_TRUE(view);
  expect_screen(*view, Desktop::bare, "following-");
  ASSERT_TRUE(testing_support::private_compositor()->start());
  ASSERT_TRUE(testing_support::screen_becomes(Desktop::composited));
  expect_screen(*view, Desktop::composited, "following-");
  testing_support::private_compositor()->stop();
  ASSERT_TRUE(testing_support::screen_becomes(Desktop::bare));
  expect_screen(*view, Desktop::bare, "following-");
}

}  // namespace
