#pragma once
// The two modules the shipped file carries beside the full program, and how
// they meet.
//
// The window module holds GTK, the provisioning run, the commands and the
// native progress view; it needs GTK 3 and the network libraries. The web
// view module holds the WebKit shell and the page; it needs WebKitGTK
// besides. The full program loads the window module and then tries the web
// view module: when that loads, the window module hands it the window,
// otherwise it shows its own native view. Each module exports only its
// entry point, so neither binds to the other's symbols; what crosses is
// handed over at run time below.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher.hpp"
#include "gui/look.hpp"
#include "provision/events.hpp"

namespace valdrenhof {

// What the window module hands the web view module.
struct WebViewStart {
  // Answers one page command, as dispatch_command does.
  std::function<std::optional<std::string>(std::string_view, const std::shared_ptr<AppHandle>&)>
      on_command;
  gui::WindowLook window;
  // How long the page has to show its first picture before the native
  // window takes over.
  std::chrono::milliseconds paint_bound{5000};
};

// What the web view entry returns when its window can show nothing (WebKit's
// helpers cannot start, the page never painted, its web process ended): the
// native window takes over the same run. Exit statuses are never negative.
inline constexpr int kWebViewGaveUp = -1;

// Runs the web window until the page ends it; returns the exit status, after
// a line on standard error when the window could not be built, or
// kWebViewGaveUp, with the window gone. GTK has been initialised by then.
using WebViewEntry = int (*)(const WebViewStart& start);
inline constexpr const char* kWebViewEntryName = "valdrenhof_webview_main";

// Loads the web view module when it is first asked for, and returns its
// entry point, or null when it cannot be loaded (the native window then).
using WebViewLoader = std::function<WebViewEntry()>;

// Initialises GTK, opens the web window through what `load_web_view` gives
// or, when that is null, the native one, and ends the process with the
// window's status; it returns only a start-up failure's status. The web
// view module is loaded only once the run has begun, so that WebKit's
// loading goes on alongside the run. argv is main's, unchanged.
// `player_env` holds what the full program changed in the environment for
// the window, with the player's values, for the launcher; java opens
// `shipped_file` as the launcher jar.
using WindowEntry = int (*)(int argc, char** argv, const WebViewLoader& load_web_view,
                            const std::vector<PlayerVariable>& player_env, const std::string& shipped_file);
inline constexpr const char* kWindowEntryName = "valdrenhof_window_main";

}  // namespace valdrenhof
