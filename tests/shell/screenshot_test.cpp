// What the player sees, as pictures. The real page, in the shell's own
// window on a private X server, is taken through its states by scripted
// events instead of a provisioning run, and each state is compared with a
// reference picture kept in tests/shell/reference.
//
// The text scale is the environment's (GDK_DPI_SCALE), which GTK reads once
// per process; the build registers these tests twice, as they are and at
// 125 %. Pictures of the last run go to the artifacts folder, with a map of
// the differing pixels beside any that did not match;
// scripts/refresh-screenshots.sh makes them the references after an intended
// change of the page.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/identity.hpp"
#include "core/util.hpp"
#include "provision/events.hpp"
#include "provision/failure_kind.hpp"
#include "provision/fetch/release.hpp"
#include "gui/gobject_ptr.hpp"
#include "gui/window.hpp"
#include "shell/page_bundle.hpp"
#include "shell/shell.hpp"
#include "shell/webview.hpp"
#include "support/pictures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace valdrenhof;
using namespace std::chrono_literals;
using nlohmann::json;
using gui::GObjectPtr;
using testing_support::identical;
using testing_support::page_js;
using testing_support::pixel;
using testing_support::save_png;
using testing_support::wait_until;

constexpr const char* kRefresh = "scripts/refresh-screenshots.sh";

// Test-only additions to the page. The meter measures speed against the
// wall clock, so the clock is the test's: frozen, and moved by the steps.
constexpr const char* kClockScript = R"JS(
(() => {
  const start = 1767225600000;
  let now = start;
  Date.now = () => now;
  Object.defineProperty(window, "__setTestClock", { value: (ms) => { now = start + ms; } });
})();
)JS";
// And nothing moves when the picture is taken: the bar's shine, its width
// transition and the banner's fade stop where they end without motion.
constexpr const char* kStillStyle = R"CSS(
*, *::before, *::after {
  animation: none !important;
  transition: none !important;
  caret-color: transparent !important;
}
)CSS";

// One event of the scripted run: at `clock_ms` on the page's clock, then
// wait until the page's text contains `shows`.
struct Step {
  int clock_ms;
  std::string event;
  std::string payload;
  std::string shows;
};

struct Scene {
  std::string name;
  std::vector<Step> steps;
  bool closes = false;  // the page asks to close (on "done")
};

void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name; }

// The longest text the page shows: the fallback's download failing, with
// its address twice and the system's reason.
std::string longest_failure() {
  const std::string url = fallback_release().downloadUrl;
  return "Download failed for " + url + ": error sending request for url (" + url + "): " +
         os_error_text(ECONNREFUSED);
}

// The fallback's download meeting a proxy that signs its own certificates.
std::string intercepted_failure() {
  return "Download failed for " + fallback_release().downloadUrl +
         ": error sending request: SSL certificate problem: self-signed certificate in certificate chain"
         " (issued by \"Corp Inspection CA\")";
}

std::string progress(std::uint64_t done, std::uint64_t total) {
  return to_json(ProgressEvent{done, total});
}

std::vector<Scene> scenes() {
  constexpr std::uint64_t kArchive = 48'000'000;  // shows as 48 MB
  const Step downloaded = {1000, "download-progress", progress(kArchive, kArchive), "100%"};
  return {
      // start_download answered, nothing heard yet.
      {"preparing", {}},
      // The meter counts from the first report: 5 %, then 47 % a second
      // later, 20.16 MB in 1 s.
      {"downloading",
       {{500, "download-progress", progress(2'400'000, kArchive), "5%"},
        {1500, "download-progress", progress(22'560'000, kArchive), "47%"}}},
      {"extracting",
       {downloaded,
        {1400, "extract-progress", to_json(ExtractEvent{29'760'000, kArchive}), "62%"}}},
      {"done",
       {downloaded,
        {1400, "extract-progress", to_json(ExtractEvent{kArchive, kArchive}), "Распаковка"},
        {1500, "running", "null", "Запуск"},
        {1500, "done", "null", "Запуск"}},
       true},
      // The longest failure, with the sentence its kind puts above it.
      {"error",
       {{500, "failure", to_json(classify_failure(longest_failure())), ""},
        {500, "error", json_string(longest_failure()), longest_failure()}}},
      // An intercepting proxy, named in the sentence.
      {"intercepted",
       {{500, "failure", to_json(FailureCause{FailureKind::intercepted, "Corp Inspection CA"}), ""},
        {500, "error", json_string(intercepted_failure()), "Corp Inspection CA"}}},
      // A run waiting to try the host again.
      {"retrying",
       {{500, "download-progress", progress(2'400'000, kArchive), "5%"},
        {600, "retrying", R"({"delayMs":4000,"host":"github.com","nextHost":""})", "Повторная попытка"}}},
  };
}

struct TextScale {
  std::string suffix;  // of the picture's name
  gui::Size window;
};

// GTK took the scale from here when it started.
std::optional<TextScale> text_scale_of_environment() {
  const char* value = std::getenv("GDK_DPI_SCALE");
  const std::string scale = value != nullptr ? value : "";
  if (scale.empty() || scale == "1") return TextScale{"100", {512, 300}};
  if (scale == "1.25") return TextScale{"125", {640, 375}};
  return std::nullopt;
}

GObjectPtr<GdkPixbuf> capture(GtkWidget* window) {
  GdkWindow* w = gtk_widget_get_window(window);
  return GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w)));
}

// Whether (x, y) lies inside the page's frame, a rounded rectangle filling
// a `width` by `height` window, by at least `margin` pixels.
bool inside_frame(int x, int y, int width, int height, double radius, double margin) {
  const double cx = std::clamp(x + 0.5, radius, width - radius);
  const double cy = std::clamp(y + 0.5, radius, height - radius);
  return std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= radius - margin && x >= margin && y >= margin &&
         x < width - margin && y < height - margin;
}

// The frame's corner radius in window pixels (16 CSS pixels, zoomed).
double frame_radius(const gui::Size& window) { return 16.0 * window.width / 512; }

// The program's window with the real page; each kind of picture below.
class WindowPictures : public testing::Test {
 protected:
  explicit WindowPictures(testing_support::Desktop desktop = testing_support::Desktop::bare)
      : desktop_(desktop) {}

  void SetUp() override {
    if (const char* hidpi = std::getenv("GDK_SCALE"); hidpi != nullptr && std::string(hidpi) != "1") {
      GTEST_SKIP() << "pictures are taken at GDK_SCALE=1";
    }
    scale_ = text_scale_of_environment();
    if (!scale_) GTEST_SKIP() << "no reference pictures for GDK_DPI_SCALE=" << std::getenv("GDK_DPI_SCALE");
    ASSERT_EQ(testing_support::open_private_display(desktop_), "");
    fs::create_directories(ARTIFACTS_DIR);
  }

  // The program's window with the real page, a command handler that only
  // records, and the test's clock and stillness added to the page.
  std::unique_ptr<shell::Shell> make_window() {
    shell::ShellConfig config;
    config.bundle = &bundle::kPageBundle;
    config.window.title = identity::kMainWindowTitle;
    config.window.size = {identity::kMainWindowWidth, identity::kMainWindowHeight};
    config.on_command = [this](std::string_view name,
                               const std::shared_ptr<AppHandle>&) -> std::optional<std::string> {
      commands_.emplace_back(name);
      if (name == "start_download" || name == "close_app") return "null";
      return std::nullopt;
    };
    auto created = shell::Shell::create(std::move(config));
    EXPECT_TRUE(created) << created.error();
    if (!created) return nullptr;
    // Added before the loop first runs, so before the page's document exists.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager((*created)->web_view());
    WebKitUserScript* script =
        webkit_user_script_new(kClockScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    WebKitUserStyleSheet* style =
        webkit_user_style_sheet_new(kStillStyle, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, style);
    webkit_user_style_sheet_unref(style);
    return std::move(*created);
  }

  bool received(std::string_view command) const {
    return std::find(commands_.begin(), commands_.end(), command) != commands_.end();
  }

  // The pointer rests in the screen's middle, over the window: away with it,
  // or the panel would be drawn as hovered.
  static void pointer_away() {
    GdkDisplay* display = gdk_display_get_default();
    gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(display)),
                    gdk_display_get_default_screen(display), 0, 0);
  }

  // As the program shows it, with the page asking once everything of its
  // first picture is in: a first picture drawn before the logo is decoded
  // is not always redrawn the same way, so a picture taken later would
  // depend on the machine's speed.
  void show_when_painted(shell::Shell& s) {
    s.show_window_on_first_paint(10min);
    ASSERT_TRUE(wait_until([&] { return received("start_download"); })) << "the page never started";
    ASSERT_EQ(page_js(s.web_view(), R"(
        await document.fonts.ready;
        await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
        await window.__valdrenhof.window("show");
        return true;)"),
              "true");
  }

  // Once the window is mapped at its size, with fonts and pictures in, then
  // two frames drawn, then the same picture twice in a row.
  //
  // A scaled picture (the logo) that WebKit paints at two sizes within half
  // a second is drawn in low quality, and redrawn properly only when a
  // half-second timer in the web process runs out. Two pictures taken apart
  // cannot tell that wait from stillness: on a busy machine the redraw came
  // more than 700 ms after the low-quality frame, both pictures showed that
  // frame, and 504 pixels of the logo differed from the reference. So the
  // page itself waits out the timer after its frames are painted (a page
  // timer set later fires later), and then draws two frames more, which
  // carry the redraw.
  GObjectPtr<GdkPixbuf> still_picture(shell::Shell& s,
                                      const std::function<GObjectPtr<GdkPixbuf>()>& take) {
    GtkWidget* window = GTK_WIDGET(s.window());
    EXPECT_TRUE(wait_until([&] { return gtk_widget_get_mapped(window); }));
    gui::Size size;
    EXPECT_TRUE(wait_until([&] {
      gtk_window_get_size(GTK_WINDOW(window), &size.width, &size.height);
      return size == scale_->window;
    })) << size.width << "x" << size.height;
    EXPECT_EQ(page_js(s.web_view(), R"(
        const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        await document.fonts.ready;
        await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
        await frames();
        await new Promise((r) => setTimeout(r, 750));
        await frames();
        return true;)"),
              "true");
    GObjectPtr<GdkPixbuf> shot = testing_support::still_picture(take);
    EXPECT_TRUE(shot) << "the window never held still";
    return shot;
  }

  testing_support::Desktop desktop_;
  std::optional<TextScale> scale_;
  std::vector<std::string> commands_;
};

class PageLooks : public WindowPictures, public testing::WithParamInterface<Scene> {};

TEST_P(PageLooks, AsItsReference) {
  const Scene& scene = GetParam();
  auto s = make_window();
  ASSERT_TRUE(s);
  GtkWidget* window = GTK_WIDGET(s->window());
  pointer_away();
  show_when_painted(*s);
  if (HasFatalFailure()) return;

  ASSERT_EQ(page_js(s->web_view(), "return typeof window.__setTestClock;"), "\"function\"")
      << "the test's clock came too late for the page";
  auto app = s->app();
  for (const auto& step : scene.steps) {
    SCOPED_TRACE(step.event);
    page_js(s->web_view(), "window.__setTestClock(" + std::to_string(step.clock_ms) + ");");
    app->emit(step.event, step.payload);
    const std::string shows = "return document.body.textContent.includes(" + json(step.shows).dump() + ");";
    ASSERT_TRUE(wait_until([&] { return page_js(s->web_view(), shows) == "true"; }))
        << "never showed " << step.shows;
  }
  if (scene.closes) {
    ASSERT_TRUE(wait_until([&] { return received("close_app"); })) << "the page never closed";
  }

  GObjectPtr<GdkPixbuf> shot = still_picture(*s, [&] { return capture(window); });
  ASSERT_TRUE(shot);

  testing_support::expect_like_reference(shot.get(), scene.name + "-" + scale_->suffix, REFERENCE_DIR,
                                         ARTIFACTS_DIR, kRefresh);
}

INSTANTIATE_TEST_SUITE_P(States, PageLooks, testing::ValuesIn(scenes()),
                         [](const testing::TestParamInfo<Scene>& info) { return info.param.name; });

// The window may be shown before its page has painted (at the latest after
// a deadline, which a busy machine reaches). Its first picture already shows
// the frame: a page that never paints leaves no black inside it.
TEST_F(WindowPictures, FirstPictureShowsTheFrameBeforeThePage) {
  auto s = make_window();
  ASSERT_TRUE(s);
  webkit_web_view_stop_loading(s->web_view());
  GtkWidget* window = GTK_WIDGET(s->window());
  bool painted = false;
  gtk_widget_show(window);
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(window); }));
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  const gulong handler = g_signal_connect_swapped(
      clock, "after-paint", G_CALLBACK(+[](bool* done) { *done = true; }), &painted);
  gtk_widget_queue_draw(window);
  const bool drawn = wait_until([&] { return painted; });
  g_signal_handler_disconnect(clock, handler);
  ASSERT_TRUE(drawn) << "the window was never drawn";
  ASSERT_NE(page_js(s->web_view(), "return document.querySelector('.app-window') !== null;"), "true")
      << "the page painted, so the picture would not show the window without it";

  GObjectPtr<GdkPixbuf> shot = capture(window);
  ASSERT_TRUE(shot);
  const int width = gdk_pixbuf_get_width(shot.get());
  const int height = gdk_pixbuf_get_height(shot.get());
  ASSERT_EQ((gui::Size{width, height}), scale_->window);
  save_png(shot.get(), fs::path(ARTIFACTS_DIR) / ("first-picture-" + scale_->suffix + ".png"));
  long black = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!inside_frame(x, y, width, height, frame_radius(scale_->window), 1.5)) continue;
      const guchar* p = pixel(shot.get(), x, y);
      black += p[0] <= 4 && p[1] <= 4 && p[2] <= 4;
    }
  }
  EXPECT_EQ(black, 0) << "black pixels inside the frame";
}

// On a desktop that composites, what lies outside the rounded frame shows
// the desktop unchanged: no shadow or glow darkens the corners.
class OverADesktop : public WindowPictures {
 protected:
  OverADesktop() : WindowPictures(testing_support::Desktop::composited) {}
};

TEST_F(OverADesktop, CornersShowTheDesktop) {
  auto s = make_window();
  ASSERT_TRUE(s);
  pointer_away();
  show_when_painted(*s);
  if (HasFatalFailure()) return;
  GtkWidget* window = GTK_WIDGET(s->window());
  // The screen as the compositor made it, where the window is, and a piece
  // of the desktop beside it.
  int left = 0;
  int top = 0;
  const int width = scale_->window.width;
  const int height = scale_->window.height;
  GObjectPtr<GdkPixbuf> shot = still_picture(*s, [&] {
    gdk_window_get_origin(gtk_widget_get_window(window), &left, &top);
    return GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), left, top, width, height));
  });
  ASSERT_TRUE(shot);
  save_png(shot.get(), fs::path(ARTIFACTS_DIR) / ("over-a-desktop-" + scale_->suffix + ".png"));
  ASSERT_GE(left, 4) << "the window leaves no desktop to its left";
  auto beside = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), left - 4, top, 1, 1));
  ASSERT_TRUE(beside);
  const guchar* desktop = pixel(beside.get(), 0, 0);
  ASSERT_GT(desktop[0] + desktop[1] + desktop[2], 3 * 64) << "the desktop is too dark to tell a shadow";
  const double radius = frame_radius(scale_->window);
  int outside = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Clear of the frame's anti-aliased edge by a pixel.
      if (inside_frame(x, y, width, height, radius, -1.5)) continue;
      ++outside;
      const guchar* p = pixel(shot.get(), x, y);
      ASSERT_TRUE(p[0] == desktop[0] && p[1] == desktop[1] && p[2] == desktop[2])
          << "at " << x << "," << y << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2])
          << " where the desktop is " << int(desktop[0]) << "," << int(desktop[1]) << ","
          << int(desktop[2]);
    }
  }
  EXPECT_GT(outside, 16) << "no corner pixel lies outside the frame";
}

// What the screen shows of the window with and without a compositing
// manager, and as one comes and goes while the window is up. Without one
// the window is a plain rectangle in the page's colours, with nothing black
// at its corners.
class OnTheScreen : public WindowPictures {
 protected:
  explicit OnTheScreen(testing_support::Desktop desktop = testing_support::Desktop::bare)
      : WindowPictures(desktop) {}

  std::unique_ptr<shell::Shell> shown_window() {
    auto s = make_window();
    if (!s) return nullptr;
    pointer_away();
    show_when_painted(*s);
    return s;
  }

  // Once the window has the visual `desktop` calls for and is on screen.
  void expect_screen(shell::Shell& s, testing_support::Desktop desktop, const std::string& prefix = "") {
    using testing_support::Desktop;
    GtkWidget* window = GTK_WIDGET(s.window());
    ASSERT_TRUE(wait_until([&] {
      return gtk_widget_get_mapped(window) &&
             gui::frame_is_rounded(s.window()) == (desktop == Desktop::composited);
    })) << "the window did not follow the screen";
    auto shot = still_picture(s, [&] { return testing_support::screen_at(window); });
    ASSERT_TRUE(shot);
    const std::string name = desktop == Desktop::composited ? "composited" : "bare";
    if (desktop == Desktop::bare) EXPECT_EQ(testing_support::black_corner_pixels(shot.get()), 0);
    testing_support::expect_like_reference(shot.get(), "screen-" + name + "-" + scale_->suffix,
                                           REFERENCE_DIR, ARTIFACTS_DIR, kRefresh, prefix);
  }
};

class OnACompositedScreen : public OnTheScreen {
 protected:
  OnACompositedScreen() : OnTheScreen(testing_support::Desktop::composited) {}
};

TEST_F(OnTheScreen, BareIsARectangleInThePagesColours) {
  auto s = shown_window();
  ASSERT_TRUE(s);
  if (HasFatalFailure()) return;
  expect_screen(*s, testing_support::Desktop::bare);
}

TEST_F(OnACompositedScreen, CompositedIsTheRoundedFrame) {
  auto s = shown_window();
  ASSERT_TRUE(s);
  if (HasFatalFailure()) return;
  expect_screen(*s, testing_support::Desktop::composited);
}

TEST_F(OnTheScreen, FollowsACompositorThatComesAndGoes) {
  using testing_support::Desktop;
  auto s = shown_window();
  ASSERT_TRUE(s);
  if (HasFatalFailure()) return;
  expect_screen(*s, Desktop::bare, "following-");
  ASSERT_TRUE(testing_support::private_compositor()->start());
  ASSERT_TRUE(testing_support::screen_becomes(Desktop::composited));
  expect_screen(*s, Desktop::composited, "following-");
  testing_support::private_compositor()->stop();
  ASSERT_TRUE(testing_support::screen_becomes(Desktop::bare));
  expect_screen(*s, Desktop::bare, "following-");
}

}  // namespace
