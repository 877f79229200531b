#pragma once
// Driving a real web view from a test: running a script in the page for its
// result, on the private desktop of support/private_desktop.hpp.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "gui/gtk_start.hpp"
#include "shell/shell.hpp"
#include "support/private_desktop.hpp"

namespace testing_support {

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
