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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/identity.hpp"
#include "core/util.hpp"
#include "provision/events.hpp"
#include "provision/fetch/release.hpp"
#include "gui/gobject_ptr.hpp"
#include "shell/page_bundle.hpp"
#include "shell/shell.hpp"
#include "shell/webview.hpp"

namespace {

namespace fs = std::filesystem;
using namespace valdrenhof;
using namespace std::chrono_literals;
using nlohmann::json;
using gui::GObjectPtr;
using testing_support::page_js;
using testing_support::wait_until;

// A differing pixel is one whose channels differ by more than this (5 %)...
constexpr int kChannelFuzz = 13;
// ...and a picture matches while at most this share of its pixels differ:
// enough for a stray edge of anti-aliasing, far too little for a changed
// word, colour or position.
constexpr double kMaxDifferingShare = 0.001;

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
      {"error", {{500, "error", json_string(longest_failure()), longest_failure()}}},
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

const guchar* pixel(const GdkPixbuf* p, int x, int y) {
  return gdk_pixbuf_read_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
}

bool same_layout(const GdkPixbuf* a, const GdkPixbuf* b) {
  return gdk_pixbuf_get_width(a) == gdk_pixbuf_get_width(b) &&
         gdk_pixbuf_get_height(a) == gdk_pixbuf_get_height(b) &&
         gdk_pixbuf_get_n_channels(a) == gdk_pixbuf_get_n_channels(b);
}

// Pixels of `got` that differ from `want` by more than the fuzz in any
// channel; each is painted red on `map`, a dimmed copy of `got`.
long differing_pixels(const GdkPixbuf* got, const GdkPixbuf* want, GdkPixbuf* map) {
  const int channels = gdk_pixbuf_get_n_channels(got);
  long differing = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(got); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(got); ++x) {
      const guchar* a = pixel(got, x, y);
      const guchar* b = pixel(want, x, y);
      bool differs = false;
      for (int c = 0; c < channels; ++c) differs = differs || std::abs(a[c] - b[c]) > kChannelFuzz;
      guchar* m = gdk_pixbuf_get_pixels(map) + y * gdk_pixbuf_get_rowstride(map) + x * channels;
      for (int c = 0; c < 3; ++c) m[c] = differs ? (c == 0 ? 255 : 0) : a[c] / 3;
      if (channels == 4) m[3] = 255;
      differing += differs;
    }
  }
  return differing;
}

bool identical(const GdkPixbuf* a, const GdkPixbuf* b) {
  if (!same_layout(a, b)) return false;
  const auto row = static_cast<std::size_t>(gdk_pixbuf_get_width(a) * gdk_pixbuf_get_n_channels(a));
  for (int y = 0; y < gdk_pixbuf_get_height(a); ++y) {
    if (std::memcmp(pixel(a, 0, y), pixel(b, 0, y), row) != 0) return false;
  }
  return true;
}

bool save_png(GdkPixbuf* picture, const fs::path& path) {
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_save(picture, path.c_str(), "png", &error, nullptr);
  if (!ok) ADD_FAILURE() << "cannot write " << path << ": " << error->message;
  g_clear_error(&error);
  return ok;
}

class PageLooks : public testing::TestWithParam<Scene> {
 protected:
  void SetUp() override {
    if (const char* hidpi = std::getenv("GDK_SCALE"); hidpi != nullptr && std::string(hidpi) != "1") {
      GTEST_SKIP() << "pictures are taken at GDK_SCALE=1";
    }
    scale_ = text_scale_of_environment();
    if (!scale_) GTEST_SKIP() << "no reference pictures for GDK_DPI_SCALE=" << std::getenv("GDK_DPI_SCALE");
    ASSERT_EQ(testing_support::open_private_display(), "");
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

  std::optional<TextScale> scale_;
  std::vector<std::string> commands_;
};

TEST_P(PageLooks, AsItsReference) {
  const Scene& scene = GetParam();
  auto s = make_window();
  ASSERT_TRUE(s);
  GtkWidget* window = GTK_WIDGET(s->window());
  // The pointer rests in the screen's middle, over the window: away with it,
  // or the panel would be drawn as hovered.
  GdkDisplay* display = gdk_display_get_default();
  gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(display)),
                  gdk_display_get_default_screen(display), 0, 0);
  // As the program shows it, with the page asking once everything of its
  // first picture is in: a first picture drawn before the logo is decoded
  // is not always redrawn the same way, so a picture taken later would
  // depend on the machine's speed.
  s->show_window_on_first_paint(10min);
  ASSERT_TRUE(wait_until([&] { return received("start_download"); })) << "the page never started";
  ASSERT_EQ(page_js(s->web_view(), R"(
      await document.fonts.ready;
      await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
      await window.__valdrenhof.window("show");
      return true;)"),
            "true");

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

  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(window); }));
  gui::Size size;
  ASSERT_TRUE(wait_until([&] {
    gtk_window_get_size(GTK_WINDOW(window), &size.width, &size.height);
    return size == scale_->window;
  })) << size.width << "x" << size.height;
  // Fonts and pictures in, then two frames drawn, then the same picture
  // twice in a row. WebKit first draws a scaled picture (the logo) in low
  // quality and redraws it properly half a second later, so the two are
  // taken further apart than that.
  ASSERT_EQ(page_js(s->web_view(), R"(
      await document.fonts.ready;
      await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return true;)"),
            "true");
  GObjectPtr<GdkPixbuf> shot = capture(window);
  ASSERT_TRUE(wait_until([&] {
    testing_support::pump_for(700ms);
    GObjectPtr<GdkPixbuf> again = capture(window);
    const bool still = shot && again && identical(shot.get(), again.get());
    shot = std::move(again);
    return still;
  })) << "the window never held still";

  const std::string name = scene.name + "-" + scale_->suffix;
  const fs::path artifact = fs::path(ARTIFACTS_DIR) / (name + ".png");
  const fs::path diff = fs::path(ARTIFACTS_DIR) / (name + ".diff.png");
  fs::remove(diff);
  ASSERT_TRUE(save_png(shot.get(), artifact));

  const fs::path reference = fs::path(REFERENCE_DIR) / (name + ".png");
  ASSERT_TRUE(fs::exists(reference)) << "no reference picture " << reference
                                     << "; scripts/refresh-screenshots.sh makes it";
  GError* error = nullptr;
  auto want = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(reference.c_str(), &error));
  ASSERT_TRUE(want) << error->message;
  ASSERT_TRUE(same_layout(shot.get(), want.get()))
      << gdk_pixbuf_get_width(shot.get()) << "x" << gdk_pixbuf_get_height(shot.get()) << " against "
      << gdk_pixbuf_get_width(want.get()) << "x" << gdk_pixbuf_get_height(want.get());
  auto map = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_copy(shot.get()));
  const long differing = differing_pixels(shot.get(), want.get(), map.get());
  const long allowed = static_cast<long>(kMaxDifferingShare * gdk_pixbuf_get_width(shot.get()) *
                                         gdk_pixbuf_get_height(shot.get()));
  if (differing > allowed) save_png(map.get(), diff);
  EXPECT_LE(differing, allowed) << "pixels differ from " << reference << "; this run: " << artifact
                                << ", where: " << diff;
}

INSTANTIATE_TEST_SUITE_P(States, PageLooks, testing::ValuesIn(scenes()),
                         [](const testing::TestParamInfo<Scene>& info) { return info.param.name; });

}  // namespace
