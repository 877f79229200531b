// The native progress window under a private X server: the texts a player
// reads in each state, events from another thread, the retry, the close
// button and the window's identity. Each state is also drawn to a picture
// in the test artifacts.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/gtk_start.hpp"
#include "native/native_view.hpp"
#include "gui/gobject_ptr.hpp"
#include "support/fs.hpp"
#include "support/pictures.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace valdrenhof;
using native::NativeView;

// One X server and one GTK per test process.
class Display : public testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<testing_support::Xvfb>();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("GDK_DPI_SCALE");
    ::unsetenv("GDK_SCALE");
    char name[] = "native_view_tests";
    ASSERT_TRUE(gui::init_gtk(1, std::vector<char*>{name, nullptr}.data()));
  }
  void TearDown() override { xvfb_.reset(); }

 private:
  std::unique_ptr<testing_support::Xvfb> xvfb_;
};
const auto* const g_display = testing::AddGlobalTestEnvironment(new Display);

GtkWidget* find(GtkWidget* root, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  struct Search {
    const char* name;
    GtkWidget** found;
  } search{name, &found};
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer p) {
        auto* s = static_cast<Search*>(p);
        if (*s->found == nullptr) *s->found = find(child, s->name);
      },
      &search);
  return found;
}

// What a player reads, widget by widget.
struct Shown {
  std::string status{}, speed{}, unit{}, percent{}, total{}, error{}, hint{};
  double bar = 0;
  bool total_visible = false, bar_visible = true, banner_visible = false, hint_visible = false;
  bool speed_neutral = false, speed_error = false;
  std::string focus = "none";  // what Enter would press

  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{status \"" << s.status << "\", speed \"" << s.speed << "\" \"" << s.unit
      << "\", percent \"" << s.percent << "\", total \"" << s.total
      << "\" visible " << s.total_visible << ", bar " << s.bar << " visible " << s.bar_visible
      << ", banner " << s.banner_visible << " \"" << s.error << "\", hint " << s.hint_visible << " \""
      << s.hint << "\", neutral " << s.speed_neutral
      << ", error " << s.speed_error << ", focus " << s.focus << "}";
}

Shown shown(NativeView& view) {
  GtkWidget* w = GTK_WIDGET(view.window());
  auto text = [&](const char* name) {
    GtkWidget* label = find(w, name);
    return label != nullptr ? std::string(gtk_label_get_text(GTK_LABEL(label))) : "<missing>";
  };
  auto visible = [&](const char* name) {
    GtkWidget* widget = find(w, name);
    return widget != nullptr && gtk_widget_get_visible(widget);
  };
  GtkStyleContext* speed = gtk_widget_get_style_context(find(w, "speed-value"));
  Shown s{
      .status = text("status"),
      .speed = text("speed-value"),
      .unit = text("speed-unit"),
      .percent = text("percent"),
      .total = text("total"),
      .error = text("error-text"),
      .hint = text("error-hint"),
      .bar = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(find(w, "progress"))),
      .total_visible = visible("total"),
      .bar_visible = visible("progress"),
      .banner_visible = visible("error-banner"),
      .hint_visible = visible("error-hint"),
      .speed_neutral = gtk_style_context_has_class(speed, "neutral") != FALSE,
      .speed_error = gtk_style_context_has_class(speed, "error") != FALSE,
  };
  GtkWidget* focus = gtk_window_get_focus(view.window());
  if (focus != nullptr) s.focus = gtk_widget_get_name(focus);
  return s;
}

// The window's content drawn off screen.
cairo_surface_t* draw_off_screen(GtkWidget* frame) {
  const int width = gtk_widget_get_allocated_width(frame);
  const int height = gtk_widget_get_allocated_height(frame);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(frame, cr);
  cairo_destroy(cr);
  return surface;
}

// The window's content, for the artifacts.
void picture(NativeView& view, const std::string& name) {
  const std::filesystem::path dir = ARTIFACTS_DIR;
  std::filesystem::create_directories(dir);
  cairo_surface_t* surface = draw_off_screen(find(GTK_WIDGET(view.window()), "app-window"));
  cairo_surface_write_to_png(surface, (dir / (name + ".png")).c_str());
  cairo_surface_destroy(surface);
}

// Until the window has been laid out and painted with what it shows now
// (bounded: a window that never paints fails the comparison instead).
void wait_for_paint(NativeView& view) {
  GtkWidget* window = GTK_WIDGET(view.window());
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  bool painted = false;
  const gulong handler =
      g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* done) { *done = true; }), &painted);
  gtk_widget_queue_draw(window);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!painted && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, FALSE);
  g_signal_handler_disconnect(clock, handler);
}

// The window's content compared with its reference picture in
// tests/native/reference.
void expect_like_reference(NativeView& view, const std::string& name) {
  wait_for_paint(view);
  GtkWidget* frame = find(GTK_WIDGET(view.window()), "app-window");
  cairo_surface_t* surface = draw_off_screen(frame);
  auto shot = gui::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_surface(
      surface, 0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)));
  cairo_surface_destroy(surface);
  testing_support::expect_like_reference(shot.get(), name + "-100", REFERENCE_DIR, ARTIFACTS_DIR,
                                         "scripts/refresh-screenshots.sh");
}

// Enter pressed on the window, through GTK's own event path.
void press_enter(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = GDK_KEY_Return;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Return, &keys,
                                        &n)) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
  }
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// A stand-in for the provisioning run: on a thread of its own it sends
// each step's events at the step's time, then waits until the window has
// shown them (and the test has looked, if it wants to) before it goes on.
// A last step without a look is not waited for: its events may end the loop.
class ScriptedRun {
 public:
  struct Step {
    double at;  // ms on the test's clock
    std::vector<std::pair<std::string, std::string>> events;
    std::function<void()> look = {};  // main thread; may be empty
  };

  explicit ScriptedRun(std::atomic<double>* clock = nullptr) : clock_(clock) {}

  void start(std::shared_ptr<AppHandle> app, std::vector<Step> steps) {
    threads_.emplace_back([this, app = std::move(app), steps = std::move(steps)] {
      for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (clock_ != nullptr) clock_->store(step.at);
        for (const auto& [name, payload] : step.events) app->emit(name, payload);
        // After the last step the loop may have ended: nothing to wait for.
        if (step.look) look_on_main_thread(step.look);
        else if (i + 1 < steps.size()) look_on_main_thread([] {});
      }
    });
  }
  ~ScriptedRun() {
    for (auto& t : threads_) t.join();
  }

 private:
  // Each call waits for its own look: a look may start a second run (a
  // retry), whose thread waits for its looks meanwhile.
  void look_on_main_thread(const std::function<void()>& look) {
    struct Call {
      ScriptedRun* self;
      const std::function<void()>* look;
      bool done = false;
    } call{this, &look};
    // Lower than the events' delivery, so the window shows them first.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer p) {
          auto* c = static_cast<Call*>(p);
          (*c->look)();
          std::lock_guard lock(c->self->m_);
          c->done = true;
          c->self->cv_.notify_all();
          return G_SOURCE_REMOVE;
        },
        &call, nullptr);
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return call.done; });
  }

  std::atomic<double>* clock_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable cv_;
};

// Runs the window's loop, ending it with 99 if it is still open after a
// generous while: a window that waits for something that never comes fails
// the test instead of hanging it.
int run_bounded(NativeView& view) {
  const guint watchdog = g_timeout_add_seconds(
      120,
      [](gpointer p) {
        static_cast<NativeView*>(p)->request_exit(99);
        return G_SOURCE_REMOVE;
      },
      &view);
  const int status = view.run();
  if (status != 99) g_source_remove(watchdog);
  return status;
}

const gui::WindowLook kLook{.title = "Valdrenhof", .size = {512, 300}, .icons = {}};

std::string progress(long downloaded, long total) {
  return "{\"downloaded\":" + std::to_string(downloaded) + ",\"total\":" + std::to_string(total) + "}";
}

TEST(NativeView, FollowsARunFromItsOwnThreadUntilDoneEndsItWithZero) {
  std::atomic<double> now{0};
  ScriptedRun script(&now);
  std::vector<std::pair<std::string, Shown>> seen;
  NativeView* view_ptr = nullptr;
  auto look = [&](const char* name) {
    return [&, name] {
      seen.emplace_back(name, shown(*view_ptr));
      picture(*view_ptr, name);
    };
  };
  int runs = 0;
  auto view = NativeView::create(
      kLook,
      [&](const std::shared_ptr<AppHandle>& app) {
        ++runs;
        std::vector<ScriptedRun::Step> steps = {
            {0, {}, look("checking")},
            // The run's first report sets where the meter counts from.
            {0, {{"download-progress", progress(0, 52'428'800)}}},
            {300, {{"download-progress", progress(1'048'576, 52'428'800)}}},
            // A burst, as a fast download reports: within 200 ms of the last
            // figure, so only the bar follows.
            {400, {}},
            {600, {{"download-progress", progress(24'641'536, 52'428'800)}}, look("downloading")},
            {700, {{"extract-progress", "{\"processed\":20,\"total\":40}"}}, look("unpacking")},
            {800, {{"running", "null"}}, look("launching")},
            {900, {{"done", "null"}}},
        };
        for (int i = 0; i < 200; ++i) {
          steps[3].events.emplace_back("download-progress", progress(i * 100'000, 52'428'800));
        }
        script.start(app, std::move(steps));
      },
      [&] { return now.load(); });
  ASSERT_TRUE(view) << view.error();
  view_ptr = view->get();
  EXPECT_EQ(run_bounded(**view), 0);
  EXPECT_EQ(runs, 1);

  const std::pair<std::string, Shown> expected[] = {
      {"checking", {.status = "Проверка компонентов...", .speed = "--", .unit = "ПОДГОТОВКА",
                    .percent = "0%", .speed_neutral = true}},
      // 1 MiB in the first 300 ms, 22.5 MiB in the next 300 (the burst is
      // not a sample): 0.7 * 8 + 0.3 * (26.667 + 600) / 2.
      {"downloading", {.status = "Загрузка Java Runtime...", .speed = "99.6", .unit = "МБИТ/С",
                       .percent = "47%", .total = "52 МБ", .bar = 0.47, .total_visible = true}},
      {"unpacking", {.status = "Распаковка компонентов...", .speed = "--", .unit = "ПОДГОТОВКА",
                     .percent = "50%", .total = "0 КБ", .bar = 0.5, .total_visible = true,
                     .speed_neutral = true}},
      {"launching", {.status = "Запуск лаунчера...", .speed = "--", .unit = "ПОДГОТОВКА",
                     .percent = "100%", .total = "0 КБ", .bar = 1, .total_visible = true,
                     .speed_neutral = true}},
  };
  ASSERT_EQ(seen.size(), std::size(expected));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, expected[i].first);
    EXPECT_EQ(seen[i].second, expected[i].second) << expected[i].first;
  }
}

TEST(NativeView, FailureOffersRetryWhichStartsANewRunFromThePreparingState) {
  const std::string failure =
      "Download failed for https://github.com/bell-sw/Liberica/releases/download/25%2B37/"
      "bellsoft-jre25+37-linux-amd64.tar.gz: Connection timed out after 30001 milliseconds";
  ScriptedRun script;
  std::vector<Shown> seen;
  NativeView* view_ptr = nullptr;
  bool selectable = false;
  std::string clipboard;
  int runs = 0;
  auto view = NativeView::create(kLook, [&](const std::shared_ptr<AppHandle>& app) {
    ++runs;
    if (runs == 1) {
      script.start(app, {{0,
                          {{"download-progress", progress(26'214'400, 52'428'800)},
                           {"error", "\"" + failure + "\""}},
                          [&] {
                            seen.push_back(shown(*view_ptr));
                            picture(*view_ptr, "error");
                            GtkWidget* window = GTK_WIDGET(view_ptr->window());
                            GtkWidget* text = find(window, "error-text");
                            selectable = gtk_label_get_selectable(GTK_LABEL(text)) != FALSE;
                            gtk_button_clicked(GTK_BUTTON(find(window, "copy")));
                            char* copied = gtk_clipboard_wait_for_text(
                                gtk_widget_get_clipboard(window, GDK_SELECTION_CLIPBOARD));
                            clipboard = copied != nullptr ? copied : "";
                            g_free(copied);
                            // A player who selected part of the text still
                            // retries with Enter.
                            gtk_widget_grab_focus(text);
                            press_enter(view_ptr->window());
                          }}});
    } else {
      script.start(app, {{0, {}, [&] { seen.push_back(shown(*view_ptr)); }},
                         {0, {{"done", "null"}}}});
    }
  });
  ASSERT_TRUE(view) << view.error();
  view_ptr = view->get();
  EXPECT_EQ(run_bounded(**view), 0);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(selectable);
  EXPECT_EQ(clipboard, failure);

  ASSERT_EQ(seen.size(), 2u);
  // The bar gives its place to the banner.
  EXPECT_EQ(seen[0], (Shown{.status = "Ошибка", .speed = "ERR", .unit = "ОШИБКА", .percent = "Сбой",
                            .error = failure, .bar = 0.5, .bar_visible = false,
                            .banner_visible = true, .speed_error = true, .focus = "retry"}));
  EXPECT_EQ(seen[1], (Shown{.status = "Проверка компонентов...", .speed = "--", .unit = "ПОДГОТОВКА",
                            .percent = "0%", .speed_neutral = true}));
}

// A failure's kind puts a sentence a player can act on above the whole
// technical text; a retry takes it away, and while the new run waits to try
// again the status line says when, until the next report.
TEST(NativeView, ExplainsAFailureAndAnnouncesRetries) {
  const std::string failure =
      "Download failed for https://github.com/bell-sw/Liberica/releases/download/25%2B37/"
      "bellsoft-jre25+37-linux-amd64.tar.gz: error sending request: Could not resolve host: github.com";
  const std::string hint =
      "Сервер github.com не найден: проверьте интернет и настройки DNS, затем нажмите «Повторить».";
  std::atomic<double> now{0};
  ScriptedRun script(&now);
  std::vector<Shown> seen;
  NativeView* view_ptr = nullptr;
  auto look = [&](const char* name = nullptr) {
    return [&, name] {
      seen.push_back(shown(*view_ptr));
      if (name != nullptr) picture(*view_ptr, name);
    };
  };
  int runs = 0;
  auto view = NativeView::create(kLook, [&](const std::shared_ptr<AppHandle>& app) {
    if (++runs == 1) {
      script.start(app, {{0,
                          {{"failure", R"({"kind":"dns","subject":"github.com"})"},
                           {"error", "\"" + failure + "\""}},
                          [&] {
                            look("error-explained")();
                            gtk_button_clicked(GTK_BUTTON(find(GTK_WIDGET(view_ptr->window()), "retry")));
                          }}});
    } else {
      script.start(app, {{1000, {{"download-progress", progress(0, 52'428'800)}}},
                         {1100, {{"retrying", R"({"delayMs":4000,"host":"github.com","nextHost":""})"}},
                          look("retrying")},
                         {1200, {{"retrying", R"({"delayMs":0,"host":"github.com","nextHost":"mirror.example.net"})"}},
                          look()},
                         {1300, {{"download-progress", progress(1'048'576, 52'428'800)}}, look()},
                         {1300, {{"done", "null"}}}});
    }
  }, [&] { return now.load(); });
  ASSERT_TRUE(view) << view.error();
  view_ptr = view->get();
  EXPECT_EQ(run_bounded(**view), 0);
  EXPECT_EQ(runs, 2);

  const Shown retrying{.status = "Повторная попытка через 4 с…", .speed = "--", .unit = "ПОДГОТОВКА",
                       .percent = "0%", .total = "52 МБ", .total_visible = true, .speed_neutral = true};
  Shown switching = retrying;
  switching.status = "Переключаемся на другой сервер…";
  const Shown expected[] = {
      {.status = "Ошибка", .speed = "ERR", .unit = "ОШИБКА", .percent = "Сбой", .error = failure, .hint = hint,
       .bar_visible = false, .banner_visible = true, .hint_visible = true, .speed_error = true,
       .focus = "retry"},
      retrying,
      switching,
      {.status = "Загрузка Java Runtime...", .speed = "8", .unit = "МБИТ/С", .percent = "2%", .total = "52 МБ",
       .bar = 0.02, .total_visible = true},
  };
  ASSERT_EQ(seen.size(), std::size(expected));
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << i;
}

// What a player sees in the states the page's pictures show too, compared
// with reference pictures: failures of two kinds with their sentences, and
// a run waiting to try again.
struct Scene {
  const char* name;
  std::vector<std::pair<std::string, std::string>> events;
};

void PrintTo(const Scene& scene, std::ostream* os) { *os << scene.name; }

class NativeLooks : public testing::TestWithParam<Scene> {};

TEST_P(NativeLooks, AsItsReference) {
  std::atomic<double> now{0};
  ScriptedRun script(&now);
  NativeView* view_ptr = nullptr;
  auto view = NativeView::create(
      kLook,
      [&](const std::shared_ptr<AppHandle>& app) {
        script.start(app, {{500, GetParam().events, [&] {
                              expect_like_reference(*view_ptr, GetParam().name);
                              view_ptr->request_exit(0);
                            }}});
      },
      [&] { return now.load(); });
  ASSERT_TRUE(view) << view.error();
  view_ptr = view->get();
  EXPECT_EQ(run_bounded(**view), 0);
}

const std::string kArchiveUrl =
    "https://github.com/bell-sw/Liberica/releases/download/25%2B37/bellsoft-jre25+37-linux-amd64.tar.gz";

INSTANTIATE_TEST_SUITE_P(
    States, NativeLooks,
    testing::Values(
        Scene{"error",
              {{"failure", R"({"kind":"unreachable","subject":"github.com"})"},
               {"error", "\"Download failed for " + kArchiveUrl + ": error sending request for url (" + kArchiveUrl +
                             "): Connection refused (os error 111)\""}}},
        Scene{"intercepted",
              {{"failure", R"({"kind":"intercepted","subject":"Corp Inspection CA"})"},
               {"error", "\"Download failed for " + kArchiveUrl +
                             ": error sending request: SSL certificate problem: self-signed certificate in "
                             "certificate chain (issued by \\\"Corp Inspection CA\\\")\""}}},
        Scene{"retrying",
              {{"download-progress", progress(2'400'000, 48'000'000)},
               {"retrying", R"({"delayMs":4000,"host":"github.com","nextHost":""})"}}}),
    [](const testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

TEST(NativeView, CloseButtonEndsWithZeroWhileARunIsGoing) {
  ScriptedRun script;
  NativeView* view_ptr = nullptr;
  auto view = NativeView::create(kLook, [&](const std::shared_ptr<AppHandle>& app) {
    // The run goes on downloading; the player closes the window meanwhile.
    script.start(app, {{0, {{"download-progress", progress(1, 100)}}, [&] {
                          gtk_button_clicked(GTK_BUTTON(find(GTK_WIDGET(view_ptr->window()), "close")));
                        }},
                       {0, {{"download-progress", progress(2, 100)}}}});
  });
  ASSERT_TRUE(view) << view.error();
  view_ptr = view->get();
  EXPECT_EQ(run_bounded(**view), 0);
}

// The family of the face Pango chose for the first run of a label's text.
std::string face_of(GtkWidget* label) {
  PangoLayoutIter* iter = pango_layout_get_iter(gtk_label_get_layout(GTK_LABEL(label)));
  PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
  std::string family = "<no text>";
  if (run != nullptr) {
    PangoFontDescription* described = pango_font_describe(run->item->analysis.font);
    family = pango_font_description_get_family(described);
    pango_font_description_free(described);
  }
  pango_layout_iter_free(iter);
  return family;
}

// The widget named `name` as the window shows it: the frame drawn off screen,
// cut to the widget's place.
GdkPixbuf* drawn(NativeView& view, const char* name) {
  GtkWidget* frame = find(GTK_WIDGET(view.window()), "app-window");
  GtkWidget* widget = find(frame, name);
  if (widget == nullptr) return nullptr;
  cairo_surface_t* surface = draw_off_screen(frame);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, frame, 0, 0, &x, &y);
  GdkPixbuf* part = gdk_pixbuf_get_from_surface(surface, x, y, gtk_widget_get_allocated_width(widget),
                                                gtk_widget_get_allocated_height(widget));
  cairo_surface_destroy(surface);
  return part;
}

// A player without WebKitGTK sees the page's window: its Comfortaa faces
// (the program's own, whatever the desktop has) and its logo, a white "V"
// beside a blue "a".
TEST(NativeView, ShowsThePagesFacesAndLogo) {
  ScriptedRun script;
  NativeView* view_ptr = nullptr;
  std::map<std::string, std::string> faces;
  long white = -1, blue = -1;
  std::pair<int, int> failed_size;
  auto view = NativeView::create(kLook, [&](const std::shared_ptr<AppHandle>& app) {
    script.start(app, {{0, {{"download-progress", progress(1'048'576, 52'428'800)}}, [&] {
                          for (const char* name : {"title", "status", "speed-unit", "percent"}) {
                            faces[name] = face_of(find(GTK_WIDGET(view_ptr->window()), name));
                          }
                          GdkPixbuf* logo = drawn(*view_ptr, "logo");
                          if (logo != nullptr) {
                            white = blue = 0;
                            const int channels = gdk_pixbuf_get_n_channels(logo);
                            for (int y = 0; y < gdk_pixbuf_get_height(logo); ++y) {
                              for (int x = 0; x < gdk_pixbuf_get_width(logo); ++x) {
                                const guchar* p = gdk_pixbuf_read_pixels(logo) +
                                                  y * gdk_pixbuf_get_rowstride(logo) + x * channels;
                                white += p[0] > 230 && p[1] > 230 && p[2] > 230;
                                blue += p[0] < 60 && p[1] > 100 && p[2] > 220;
                              }
                            }
                            g_object_unref(logo);
                          }
                          picture(*view_ptr, "faces-and-logo");
                        }},
                       // The longest failures need the room the logo takes:
                       // the header folds, and the window keeps its size.
                       {0, {{"error", "\"" + std::string(400, 'x') + "\""}}, [&] {
                          wait_for_paint(*view_ptr);
                          int width = 0, height = 0;
                          gtk_window_get_size(view_ptr->window(), &width, &height);
                          failed_size = {width, height};
                          picture(*view_ptr, "faces-and-logo-failed");
                          view_ptr->request_exit(0);
                        }}});
  });
  ASSERT_TRUE(view) << view.error();
  view_ptr = view->get();
  EXPECT_EQ(run_bounded(**view), 0);
  for (const char* name : {"title", "status", "speed-unit", "percent"}) {
    EXPECT_EQ(faces[name], "Comfortaa") << name;
  }
  // The logo is 68 pixels square; each of its letters covers hundreds.
  EXPECT_GT(white, 200) << "no white letter where the logo is";
  EXPECT_GT(blue, 200) << "no blue letter where the logo is";
  EXPECT_EQ(failed_size, std::make_pair(512, 300));
}

TEST(NativeView, WindowHasTheProgramsIdentity) {
  ScriptedRun script;
  NativeView* view_ptr = nullptr;
  std::optional<std::pair<int, int>> size, origin;
  auto view = NativeView::create(
      gui::WindowLook{.title = "Valdrenhof", .size = {512, 300}, .icons = {[]() {
                           static const std::string png =
                               testing_support::read_file(VALDRENHOF_SOURCE_DIR "/icons/32x32.png");
                           return std::span<const unsigned char>(
                               reinterpret_cast<const unsigned char*>(png.data()), png.size());
                         }()}},
      [&](const std::shared_ptr<AppHandle>& app) {
        script.start(app, {{0, {}, [&] {
                              int w = 0, h = 0, x = 0, y = 0;
                              gtk_window_get_size(view_ptr->window(), &w, &h);
                              gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view_ptr->window())), &x, &y);
                              size = {w, h};
                              origin = {x, y};
                              view_ptr->request_exit(0);
                            }}});
      });
  ASSERT_TRUE(view) << view.error();
  view_ptr = view->get();
  GtkWindow* window = (*view)->window();
  EXPECT_STREQ(gtk_window_get_title(window), "Valdrenhof");
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_FALSE(gtk_window_get_resizable(window));
  GdkPixbuf* icon = gtk_window_get_icon(window);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(run_bounded(**view), 0);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, std::make_pair(512, 300));
  // Centred on the 1280x800 screen.
  EXPECT_EQ(*origin, std::make_pair((1280 - 512) / 2, (800 - 300) / 2));
}

}  // namespace
