#pragma once
// Driving a real web view from a test: turning the main loop until something
// holds, and running a script in the page for its result.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "gui/gtk_start.hpp"
#include "shell/shell.hpp"
#include "support/xvfb.hpp"

namespace testing_support {

// Generous: the machine may be loaded, and these waits only guard against hangs.
inline constexpr std::chrono::seconds kPagePatience{90};

// Runs the main loop until `done` holds; false when `limit` passed first.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kPagePatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the main loop for `span` whatever happens.
inline void pump_for(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What the private X server shows around the window.
enum class Desktop {
  bare,        // a black screen, nothing composited
  composited,  // under a compositing manager, xcompmgr, which paints the screen grey
};

// Starts xcompmgr on `display`; it quits when the server does.
inline std::string start_compositor(const std::string& display) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("xcompmgr", "xcompmgr", "-d", display.c_str(), nullptr);
    ::_exit(127);
  }
  return pid > 0 ? std::string() : std::string("cannot start xcompmgr");
}

// Starts one private X server for this process and GTK on it; the reason
// when that failed, empty when all is well. GTK reads its display settings
// (GDK_SCALE, GDK_DPI_SCALE) here, once per process, so the first call
// decides the desktop; a later one asking for another cannot have it. Where
// the desktop composites, GTK has seen the compositing manager arrive.
inline std::string open_private_display(Desktop desktop = Desktop::bare) {
  static const Desktop opened = desktop;
  static const std::string failure = [desktop] {
    auto* server = new Xvfb();  // lives as long as the process
    if (server->display().empty()) return std::string("Xvfb did not start");
    if (desktop == Desktop::composited) {
      if (auto started = start_compositor(server->display()); !started.empty()) return started;
    }
    ::setenv("DISPLAY", server->display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    static char name[] = "valdrenhof-tests";
    static char* args[] = {name, nullptr};
    int argc = 1;
    char** argv = args;
    auto ok = valdrenhof::gui::init_gtk(argc, argv);
    if (!ok) return "no display: " + ok.error();
    if (desktop == Desktop::composited &&
        !wait_until([] { return gdk_screen_is_composited(gdk_screen_get_default()) != FALSE; },
                    std::chrono::seconds(90))) {
      return std::string("xcompmgr never took over the screen");
    }
    return std::string();
  }();
  if (failure.empty() && opened != desktop) return "this process opened another desktop; run the test alone";
  return failure;
}

// Runs `body` as the body of an async function in the page and returns
// JSON.stringify of its result, "throw:<text>" when it throws, or
// "error:<text>" when the web view could not run it at all.
inline std::string page_js(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    std::string out;
  } state;
  const std::string wrapped =
      "try { const r = await (async () => {" + body +
      "})(); return JSON.stringify(r === undefined ? null : r); }"
      " catch (e) { return 'throw:' + (typeof e === 'string' ? e : String(e && e.message || e)); }";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        auto* st = static_cast<State*>(p);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          st->out = text != nullptr ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          st->out = std::string("error:") + (error != nullptr ? error->message : "?");
          g_clear_error(&error);
        }
        st->done = true;
      },
      &state);
  if (!wait_until([&] { return state.done; })) return "error:the script never finished";
  return state.out;
}

}  // namespace testing_support
