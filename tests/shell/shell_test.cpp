// The shell with a real WebKit web view on a private X server: the window
// it builds, what the bridge lets through and to whom, event delivery
// across threads, and how the loop ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/util.hpp"
#include "shell/shell.hpp"
#include "shell/webview.hpp"
#include "support/xvfb.hpp"
#include "support/fs.hpp"
#include "support/icons.hpp"
#include "support/process.hpp"

namespace valdrenhof::bundle {
extern const Table kTestSite;
}

namespace valdrenhof::gui {
void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }
}

// GDK's X11 header would bring Xlib's macros (Status among them) into this
// file; the one function needed is declared as GDK defines it.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace {

using namespace valdrenhof;
using namespace std::chrono_literals;
using nlohmann::json;
using shell::Shell;

using testing_support::pump_for;
using testing_support::wait_until;

struct Recorder {
  std::vector<std::string> names;
  std::function<std::optional<std::string>(std::string_view, const std::shared_ptr<AppHandle>&)>
      reply = [](std::string_view name, const std::shared_ptr<AppHandle>&)
      -> std::optional<std::string> {
    if (name == "start_download" || name == "close_app") return "null";
    if (name == "echo") return R"({"a":[1,"\u00e9"],"b":null})";
    return std::nullopt;
  };
};

class ShellTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(testing_support::open_private_display(), ""); }

  std::unique_ptr<Shell> make(shell::SetupStep setup = {}) {
    shell::ShellConfig config;
    config.bundle = &bundle::kTestSite;
    config.window = {.title = "Valdrenhof", .size = {512, 300}, .icons = {}};
    for (const auto& png : icons_) {
      config.window.icons.emplace_back(reinterpret_cast<const unsigned char*>(png.data()), png.size());
    }
    config.on_command = [this](std::string_view name, const std::shared_ptr<AppHandle>& app) {
      commands_.names.emplace_back(name);
      return commands_.reply(name, app);
    };
    config.setup = std::move(setup);
    config.entry_path = entry_;
    auto created = Shell::create(std::move(config));
    EXPECT_TRUE(created) << created.error();
    return created ? std::move(*created) : nullptr;
  }

  static bool loaded(Shell& s) {
    return wait_until([&] { return !webkit_web_view_is_loading(s.web_view()); });
  }

  // JSON of what `body` returns in the page (see page_js).
  static std::string js(Shell& s, const std::string& body) {
    std::string out = testing_support::page_js(s.web_view(), body);
    EXPECT_NE(out.rfind("error:", 0), 0u) << out << "\nfrom: " << body;
    return out;
  }

  static void show(Shell& s) { gtk_widget_show(GTK_WIDGET(s.window())); }

  static bool visible(Shell& s) { return gtk_widget_get_mapped(GTK_WIDGET(s.window())); }

  static gui::Size window_size(Shell& s) {
    gui::Size size;
    gtk_window_get_size(s.window(), &size.width, &size.height);
    return size;
  }

  std::vector<std::string> icons_;  // PNG files
  std::string entry_ = "index.html";
  Recorder commands_;
};

// ---------------------------------------------------------------------------
// The window

TEST_F(ShellTest, WindowIsBuiltHiddenAsDescribedAndShownBySetup) {
  const std::vector<int> sides = testing_support::icon_sides_in(VALDRENHOF_SOURCE_DIR "/icons");
  ASSERT_GT(sides.size(), 1u);
  for (int side : sides) {
    const std::string size = std::to_string(side);
    icons_.push_back(testing_support::read_file(VALDRENHOF_SOURCE_DIR "/icons/" + size + "x" + size + ".png"));
  }
  auto s = make();
  ASSERT_TRUE(s);
  GtkWindow* w = s->window();
  ASSERT_NE(w, nullptr);

  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w))) << "visible before the setup step";
  EXPECT_STREQ(gtk_window_get_title(w), "Valdrenhof");
  EXPECT_FALSE(gtk_window_get_resizable(w));
  EXPECT_FALSE(gtk_window_get_decorated(w));
  // No compositing manager on this screen: the plain visual, which shows
  // no clear pixel black, and a square frame.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w));
  EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(w)), gdk_screen_get_system_visual(screen));
  EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(w)), "square"));
  GdkPixbuf* icon = gtk_window_get_icon(w);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));

  show(*s);
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
  int width = 0, height = 0;
  ASSERT_TRUE(wait_until([&] {
    gtk_window_get_size(w, &width, &height);
    return width == 512 && height == 300;
  })) << width << "x" << height;
  int x = -1, y = -1;
  ASSERT_TRUE(wait_until([&] {
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &x, &y);
    return x == (1280 - 512) / 2 && y == (800 - 300) / 2;
  })) << "at " << x << "," << y;
  // The desktop gets every size that GTK can hand it, the 32x32 one first.
  const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w))));
  const auto xprop =
      testing_support::run_process({"/bin/sh", "-c", "exec xprop -id \"$1\" _NET_WM_ICON", "sh", xid});
  EXPECT_EQ(testing_support::icon_sides_in_xprop(xprop.out), testing_support::icon_sides_x11_takes(sides))
      << "xprop: " << xprop.exit_code << " " << xprop.err;
}

TEST_F(ShellTest, WindowOperationsOutsideTheGrantedOnesAreRefused) {
  auto s = make();
  ASSERT_TRUE(s);
  show(*s);
  ASSERT_TRUE(loaded(*s));
  GtkWindow* w = s->window();
  // The window has one size: nothing the page asks may change it.
  for (const std::string op : {"toggle_maximize", "set_fullscreen"}) {
    EXPECT_EQ(js(*s, "return await window.__valdrenhof.window('" + op + "');"),
              "throw:window operation not allowed: " + op);
  }
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  EXPECT_EQ(width, 512);
  EXPECT_EQ(height, 300);
  EXPECT_FALSE(gtk_window_is_maximized(w));
}

TEST_F(ShellTest, PressOnADragAreaMovesTheWindow) {
  auto s = make();
  ASSERT_TRUE(s);
  show(*s);
  ASSERT_TRUE(loaded(*s));
  GtkWindow* w = s->window();
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
  const std::string display = std::getenv("DISPLAY");
  auto xdotool = [&](const std::string& args) {
    const std::string cmd = "DISPLAY=" + display + " xdotool " + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  };
  auto origin = [&] {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &x, &y);
    return std::pair{x, y};
  };
  // Unmarked first: a press there must leave the window where it is.
  for (const auto& [selector, moves] : {std::pair{"#plain", false}, std::pair{"#drag", true}}) {
    SCOPED_TRACE(selector);
    const auto box = json::parse(js(*s, std::string("const r = document.querySelector('") +
                                            selector + "').getBoundingClientRect();"
                                            "return [Math.round(r.x + 20), Math.round(r.y + r.height / 2)];"));
    const auto start = origin();
    xdotool("mousemove " + std::to_string(start.first + box[0].get<int>()) + " " +
            std::to_string(start.second + box[1].get<int>()) + " mousedown 1");
    // The move starts once the page's request has come back to us; keep
    // nudging the pointer until the window follows or we give up.
    bool moved = false;
    for (int step = 0; step < 60 && !moved; ++step) {
      xdotool("mousemove_relative -- 3 2");
      pump_for(150ms);
      moved = origin() != start;
    }
    xdotool("mouseup 1");
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(moved, moves);
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 300);
  }
}

// ---------------------------------------------------------------------------
// Showing the window on the page's first picture

TEST_F(ShellTest, WindowShowsWhenThePageAsksOrAtTheLatestAfterTheBound) {
  const struct {
    const char* name;
    const char* entry;
    std::chrono::milliseconds bound;
  } cases[] = {
      // The bound is far beyond the test's patience: only the page can show it.
      {"page asks", "shows.html", std::chrono::minutes(10)},
      // This page never asks: only the bound can.
      {"page never asks", "index.html", std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    entry_ = c.entry;
    auto s = make();
    ASSERT_TRUE(s);
    s->show_window_on_first_paint(c.bound);
    EXPECT_FALSE(visible(*s));
    EXPECT_TRUE(wait_until([&] { return visible(*s); }));
  }
}

// The caller hears once that the window shows nothing: the page did not ask
// to be shown in time, or its web process ended, whichever comes first.
TEST_F(ShellTest, RendererWatchGivesUpOnceWhenThePageNeverShowsOrItsProcessEnds) {
  const struct {
    const char* name;
    const char* entry;
    bool wait_for_show;  // the watch starts once the page has asked
    std::chrono::milliseconds bound;
    bool end_process;
    int expected;
  } cases[] = {
      {"page never asks", "index.html", false, std::chrono::milliseconds(300), false, 1},
      {"page never asks, then its process ends", "index.html", false,
       std::chrono::milliseconds(300), true, 1},
      {"page asked before the bound", "shows.html", true, std::chrono::milliseconds(0), false, 0},
      {"process ends after the page asked", "shows.html", true, std::chrono::minutes(10), true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    entry_ = c.entry;
    auto s = make();
    ASSERT_TRUE(s);
    if (c.wait_for_show) {
      s->show_window_on_first_paint(std::chrono::minutes(10));
      ASSERT_TRUE(wait_until([&] { return visible(*s); }));
    }
    int gave_up = 0;
    s->watch_renderer(c.bound, [&](std::string_view) { ++gave_up; });
    if (c.expected > 0 && !c.end_process) {
      EXPECT_TRUE(wait_until([&] { return gave_up > 0; }));
    }
    if (c.end_process) {
      ASSERT_TRUE(loaded(*s));
      webkit_web_view_terminate_web_process(s->web_view());
      EXPECT_TRUE(wait_until([&] { return gave_up > 0; }));
    }
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(gave_up, c.expected);
  }
}

TEST_F(ShellTest, ShowIsAnsweredWithNullEveryTime) {
  entry_ = "shows.html";
  auto s = make();
  ASSERT_TRUE(s);
  ASSERT_TRUE(loaded(*s));
  // The page asked twice as soon as it ran; both were answered.
  ASSERT_TRUE(wait_until([&] { return js(*s, "return window.showAnswers.length;") == "2"; }));
  EXPECT_EQ(js(*s, "return window.showAnswers;"), "[null,null]");
  EXPECT_EQ(js(*s, "return await window.__valdrenhof.window('show');"), "null");
  ASSERT_TRUE(wait_until([&] { return visible(*s); }));
  // Shown already: asking again changes nothing, and the size stays.
  EXPECT_EQ(js(*s, "return await window.__valdrenhof.window('show');"), "null");
  EXPECT_EQ(window_size(*s), (gui::Size{512, 300}));
}

// ---------------------------------------------------------------------------
// The desktop's text size

TEST(TextScale, PageLaysOutAsAt100PercentUnderEveryDesktopSetting) {
  testing_support::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  using Env = std::map<std::string, std::optional<std::string>>;
  const struct {
    const char* name;
    Env env;
    gui::Size window;
    double dpr;  // the window scale only: WebKit's zoom is not part of it
  } cases[] = {
      {"as installed", {}, {512, 300}, 1.0},
      {"large text", {{"GDK_DPI_SCALE", "1.25"}}, {640, 375}, 1.0},
      {"larger text", {{"GDK_DPI_SCALE", "1.5"}}, {768, 450}, 1.0},
      {"small text", {{"GDK_DPI_SCALE", "0.8"}}, {410, 240}, 1.0},
      {"within WebKit's 2 %", {{"GDK_DPI_SCALE", "1.015"}}, {512, 300}, 1.0},
      // HiDPI doubles device pixels, not logical ones.
      {"HiDPI", {{"GDK_SCALE", "2"}}, {512, 300}, 2.0},
      {"HiDPI with large text", {{"GDK_SCALE", "2"}, {"GDK_DPI_SCALE", "1.25"}}, {640, 375}, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = {{"DISPLAY", xvfb.display()}, {"WAYLAND_DISPLAY", std::nullopt},
               {"GDK_SCALE", std::nullopt}, {"GDK_DPI_SCALE", std::nullopt}};
    for (const auto& [k, v] : c.env) env[k] = v;
    const auto run = testing_support::run_process({TEXT_SCALE_PROBE}, env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto got = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(got.is_object()) << run.out;
    EXPECT_EQ(got["window"], json::array({c.window.width, c.window.height}));
    EXPECT_EQ(got["page"], json::array({512, 300}));
    EXPECT_NEAR(got["dpr"].get<double>(), c.dpr, 1e-6);
  }
}

// ---------------------------------------------------------------------------
// Serving through the web view

TEST_F(ShellTest, PageLoadsFromThePrivateOriginWithItsModules) {
  auto s = make();
  ASSERT_TRUE(s);
  ASSERT_TRUE(loaded(*s));
  EXPECT_STREQ(webkit_web_view_get_uri(s->web_view()), "valdrenhof://localhost/index.html");
  // Module scripts are fetched in CORS mode: this fails unless the scheme is
  // registered for it.
  ASSERT_TRUE(wait_until([&] { return js(*s, "return window.moduleRan === true;") == "true"; }));
  const auto got = json::parse(js(*s, R"(
      const out = [];
      for (const path of ['./_app/version.json/', './%5Fapp/version.json', './Nope.json']) {
        const r = await fetch(path);
        out.push({status: r.status, type: r.headers.get('content-type'),
                  cache: r.headers.get('cache-control'), csp: r.headers.get('content-security-policy'),
                  body: await r.text()});
      }
      return out;)"));
  const std::string index = testing_support::read_file(VALDRENHOF_TEST_SITE "/index.html");
  const struct {
    const char* type;
    std::string body;
  } want[] = {{"application/json", R"({"version":"1"})"},
              {"application/json", R"({"version":"1"})"},
              {"text/html", index}};
  ASSERT_EQ(got.size(), 3u) << got.dump();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i]["status"], 200) << i;
    EXPECT_EQ(got[i]["type"], want[i].type) << i;
    EXPECT_TRUE(got[i]["cache"].is_null()) << i;
    EXPECT_TRUE(got[i]["csp"].is_null()) << i;
    EXPECT_EQ(got[i]["body"], want[i].body) << i;
  }
}

// ---------------------------------------------------------------------------
// The bridge and its origin rule

TEST_F(ShellTest, CommandsReachTheHandlerByExactName) {
  auto s = make();
  ASSERT_TRUE(s);
  ASSERT_TRUE(loaded(*s));
  const std::pair<std::string, std::string> cases[] = {
      {"start_download", "null"},
      {"close_app", "null"},
      {"echo", R"({"a":[1,"é"],"b":null})"},
      {"Start_download", "throw:unknown command Start_download"},
      {"start_download ", "throw:unknown command start_download "},
      {"", "throw:unknown command "},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(js(*s, "return await window.__valdrenhof.invoke(" + json(name).dump() + ");"),
              expected)
        << "'" << name << "'";
  }
  std::vector<std::string> invoked;
  for (const auto& c : cases) invoked.push_back(c.first);
  EXPECT_EQ(commands_.names, invoked);
}

TEST_F(ShellTest, DocumentsOfOtherOriginsCannotReachTheCommands) {
  auto s = make();
  ASSERT_TRUE(s);
  ASSERT_TRUE(loaded(*s));
  EXPECT_EQ(js(*s, "return typeof window.__valdrenhof;"), "\"object\"");

  // Take the navigation guard away to see the second line of defence: even
  // a foreign document that got in finds no bridge and no answer.
  WebKitWebView* view = s->web_view();
  const guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  ASSERT_EQ(g_signal_handlers_block_matched(view,
                                            static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID |
                                                                          G_SIGNAL_MATCH_DATA),
                                            decide, 0, nullptr, nullptr, s.get()),
            1u);
  const struct {
    const char* name;
    std::function<void()> load;
  } documents[] = {
      {"http page", [&] { webkit_web_view_load_html(view, "<p>remote</p>", "http://127.0.0.1:45678/"); }},
      {"data URL", [&] { webkit_web_view_load_uri(view, "data:text/html,<p>data</p>"); }},
      {"lookalike host",
       [&] { webkit_web_view_load_html(view, "<p>x</p>", "valdrenhof://localhost.evil/"); }},
  };
  for (const auto& doc : documents) {
    SCOPED_TRACE(doc.name);
    const std::string before = webkit_web_view_get_uri(view);
    doc.load();
    ASSERT_TRUE(wait_until([&] {
      const char* uri = webkit_web_view_get_uri(view);
      return uri != nullptr && before != uri && !webkit_web_view_is_loading(view);
    }));
    EXPECT_EQ(js(*s, "return typeof window.__valdrenhof;"), "\"undefined\"");
    const std::string posted = js(*s, R"(
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.valdrenhof;
        if (!h) return 'no handler';
        const out = [];
        for (const m of ['{"kind":"invoke","cmd":"close_app","args":{}}',
                         '{"kind":"invoke","cmd":"start_download","args":{}}',
                         '{"kind":"listen","event":"error"}']) {
          try { out.push('answered:' + await h.postMessage(m)); } catch (e) { out.push('refused'); }
        }
        return out.join(',');)");
    EXPECT_NE(posted.find("refused"), std::string::npos) << posted;
    EXPECT_EQ(posted.find("answered"), std::string::npos) << posted;
  }
  EXPECT_TRUE(commands_.names.empty());
  EXPECT_EQ(s->listener_count("error"), 0u);
  EXPECT_FALSE(s->exit_requested());
}

TEST_F(ShellTest, NavigationToOtherOriginsAndNewWindowsAreRefused) {
  auto s = make();
  ASSERT_TRUE(s);
  ASSERT_TRUE(loaded(*s));
  WebKitWebView* view = s->web_view();

  // Watch the requests reach the policy, so each case is known to be decided.
  static std::vector<std::string> requested;
  requested.clear();
  const guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      decide, 0,
      [](GSignalInvocationHint*, guint, const GValue* params, gpointer) -> gboolean {
        auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&params[1]));
        if (WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)) {
          auto* action = webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision));
          requested.emplace_back(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        }
        return TRUE;
      },
      nullptr, nullptr);

  const struct {
    const char* script;
    const char* target;
  } cases[] = {
      {"location.href = 'http://127.0.0.1:45678/away';", "http://127.0.0.1:45678/away"},
      {"location.href = 'data:text/html,<p>x</p>';", "data:text/html,<p>x</p>"},
      {"return window.open('http://127.0.0.1:45678/popup') === null;", nullptr},
      {"return window.open('valdrenhof://localhost/index.html') === null;", nullptr},
      {"const f = document.createElement('iframe'); f.src = 'http://127.0.0.1:45678/frame';"
       "document.body.appendChild(f);",
       "http://127.0.0.1:45678/frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    if (c.target == nullptr) {
      // A pop-up without a user's click is stopped before any policy.
      EXPECT_EQ(js(*s, c.script), "true");
      continue;
    }
    js(*s, c.script);
    ASSERT_TRUE(wait_until([&] {
      return std::find(requested.begin(), requested.end(), c.target) != requested.end();
    }));
    // Had it been allowed, the load would have begun before this round trip.
    EXPECT_EQ(js(*s, "return location.href;"), "\"valdrenhof://localhost/index.html\"");
    EXPECT_STREQ(webkit_web_view_get_uri(view), "valdrenhof://localhost/index.html");
  }
  EXPECT_EQ(js(*s, "return document.querySelector('iframe').contentWindow.location.href;"),
            "\"about:blank\"");
  EXPECT_EQ(js(*s, "return await window.__valdrenhof.invoke('echo');"), R"({"a":[1,"é"],"b":null})");
  g_signal_remove_emission_hook(decide, hook);
}

// ---------------------------------------------------------------------------
// Events

TEST_F(ShellTest, EventsFromAnotherThreadArriveInOrderAndOnlyToListeners) {
  auto s = make();
  ASSERT_TRUE(s);
  ASSERT_TRUE(loaded(*s));
  auto app = s->app();

  // Emitted before anyone listens: lost, not replayed.
  std::thread([&] { app->emit("error", json_string("too early")); }).join();
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);

  ASSERT_EQ(js(*s, R"(
      window.got = [];
      const b = window.__valdrenhof;
      await b.listen('download-progress', e => window.got.push([e.event, e.payload]));
      await b.listen('error', e => window.got.push([e.event, e.payload]));
      return 'ok';)"),
            "\"ok\"");
  EXPECT_EQ(s->listener_count("download-progress"), 1u);
  EXPECT_EQ(s->listener_count("running"), 0u);

  const std::string tricky = "quote \" backslash \\ newline \n tab \t юникод </script>";
  constexpr int kProgress = 300;
  std::thread emitter([&] {
    for (int i = 1; i <= kProgress; ++i) {
      emit_event(*app, ProgressEvent{static_cast<std::uint64_t>(i), i == 1 ? 0u : 1000u});
    }
    emit_running(*app);               // no listener on the page
    app->emit("bad name!", "null");  // not a valid event name
    emit_error(*app, tricky);
  });
  emitter.join();
  ASSERT_TRUE(wait_until([&] {
    return js(*s, "return window.got.length;") == std::to_string(kProgress + 1);
  })) << js(*s, "return window.got.length;");

  const auto got = json::parse(js(*s, "return window.got;"));
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kProgress + 1));
  EXPECT_EQ(got[0][1], json::parse(R"({"downloaded":1,"total":0})"));
  for (int i = 1; i <= kProgress; ++i) {
    ASSERT_EQ(got[i - 1][0], "download-progress") << i;
    ASSERT_EQ(got[i - 1][1]["downloaded"], i) << "out of order at " << i;
  }
  EXPECT_EQ(got[kProgress][0], "error");
  EXPECT_EQ(got[kProgress][1], tricky);
}

TEST_F(ShellTest, ListenAcceptsOnlyValidEventNames) {
  auto s = make();
  ASSERT_TRUE(s);
  ASSERT_TRUE(loaded(*s));
  const std::pair<std::string, bool> names[] = {
      {"download-progress", true}, {"a/b:c_d", true}, {"событие", true}, {"٣٤", true},
      {"a b", false},              {"a.b", false},    {"done!", false},  {"x\ny", false},
  };
  for (const auto& [name, ok] : names) {
    const std::string r = js(*s, "return await window.__valdrenhof.listen(" + json(name).dump() +
                                     ", () => {});");
    EXPECT_EQ(r.rfind("throw:", 0) != 0, ok) << name << " -> " << r;
    EXPECT_EQ(gui::valid_event_name(name), ok) << name;
  }
  EXPECT_FALSE(gui::valid_event_name("\xff\xfe"));
}

// ---------------------------------------------------------------------------
// How the loop ends

TEST_F(ShellTest, RunEndsWithTheRequestedStatus) {
  const struct {
    const char* name;
    std::function<Status(Shell&)> setup;
    std::optional<int> status;  // nullopt: run() fails
  } cases[] = {
      {"exit requested", [](Shell& s) {
         auto app = s.app();
         g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) {
           (*static_cast<std::shared_ptr<AppHandle>*>(p))->request_exit(7);
           return G_SOURCE_REMOVE;
         }, new std::shared_ptr<AppHandle>(app),
         [](gpointer p) { delete static_cast<std::shared_ptr<AppHandle>*>(p); });
         show(s);
         return Status{};
       }, 7},
      {"closed by the window manager", [](Shell& s) {
         g_idle_add([](gpointer w) {
           gtk_window_close(GTK_WINDOW(w));
           return G_SOURCE_REMOVE;
         }, s.window());
         show(s);
         return Status{};
       }, 0},
      {"close_app from the page", [](Shell& s) {
         g_signal_connect(s.web_view(), "load-changed",
                          G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                            if (event != WEBKIT_LOAD_FINISHED) return;
                            webkit_web_view_evaluate_javascript(
                                view, "window.__valdrenhof.invoke('close_app')", -1, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
                          }),
                          nullptr);
         show(s);
         return Status{};
       }, 0},
      {"setup fails", [](Shell&) -> Status { return fail("the setup step failed"); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make(c.setup);
    ASSERT_TRUE(s);
    // What close_app does, through the handle the shell gives commands.
    commands_.reply = [](std::string_view name, const std::shared_ptr<AppHandle>& app)
        -> std::optional<std::string> {
      if (name != "close_app") return std::nullopt;
      app->request_exit(0);
      return "null";
    };
    auto result = s->run();
    if (c.status) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, *c.status);
    } else {
      EXPECT_FALSE(result);
    }
  }
}

// ---------------------------------------------------------------------------
// Tear-down

TEST_F(ShellTest, NothingReachesTheShellAfterItIsGone) {
  auto s = make();
  ASSERT_TRUE(s);
  s->show_window_on_first_paint(std::chrono::minutes(10));
  ASSERT_TRUE(loaded(*s));
  // What outlives the shell: the content manager and the view, while
  // someone else holds them, as a pending script call does.
  auto* view = WEBKIT_WEB_VIEW(g_object_ref(s->web_view()));
  auto* content =
      WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)));
  // Kept as a number: it is only compared with, never used, once freed
  // (volatile, so the compiler does not take the comparisons for uses).
  const volatile auto address = reinterpret_cast<std::uintptr_t>(s.get());
  const auto shell = [&address] { return reinterpret_cast<gpointer>(address); };
  auto handlers = [&](gpointer instance) {
    return g_signal_handler_find(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, shell());
  };
  ASSERT_NE(handlers(content), 0u);
  ASSERT_NE(handlers(view), 0u);
  ASSERT_NE(g_main_context_find_source_by_user_data(nullptr, shell()), nullptr);

  s.reset();
  EXPECT_EQ(handlers(content), 0u);
  EXPECT_EQ(handlers(view), 0u);
  EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, shell()), nullptr);
  g_object_unref(content);
  g_object_unref(view);
}

}  // namespace
