// Entry point of the window module (see modules.hpp): GTK, the commands and
// the provisioning run, with the web window when the web view module could
// be loaded and the native one otherwise.

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/early_proxy.hpp"
#include "app/identity.hpp"
#include "app/modules.hpp"
#include "core/util.hpp"
#include "gui/embedded.hpp"
#include "gui/gtk_start.hpp"
#include "gui/run_relay.hpp"
#include "native/native_view.hpp"
#include "provision/fetch/release.hpp"
#include "provision/run.hpp"

// The window icon in every size of icons/, the 32x32 one first, linked in
// at build time.
namespace valdrenhof::embedded {
std::vector<Bytes> window_icons();
}

namespace valdrenhof {
namespace {

int fatal(const std::string& text) {
  print_error_line(text);
  return 1;
}

// The one window, whichever of the two shows it.
gui::WindowLook window_look() {
  return {
      .title = std::string(identity::kMainWindowTitle),
      .size = {identity::kMainWindowWidth, identity::kMainWindowHeight},
      .icons = embedded::window_icons(),
  };
}

// The run begins with the window, not when the page first asks: WebKit's
// start takes longer than a small download on a fast link. GIO's proxy
// lookups are kept off the run's thread until GTK and WebKit are up (the
// main loop first has nothing else to do): made there while they were still
// starting, they now and then left the main thread waiting for ever before
// the window showed. The run's first addresses are answered on the main
// thread before GTK starts.
constexpr std::chrono::milliseconds kEarlyProxyBound{50};
// How long the window's start waits for the run to make its threads before
// it loads WebKit: a few milliseconds on any machine.
constexpr std::chrono::milliseconds kRunThreadsBound{100};

void open_proxy_once_started(const std::shared_ptr<http::DesktopProxy>& desktop) {
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) -> gboolean {
        (*static_cast<std::shared_ptr<http::DesktopProxy>*>(p))->open();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<http::DesktopProxy>(desktop),
      [](gpointer p) { delete static_cast<std::shared_ptr<http::DesktopProxy>*>(p); });
}

int run_native_window(const RunSettings& run, const std::shared_ptr<gui::RunRelay>& relay) {
  // No page asks for the run here: the view asks once it is on screen and
  // on each retry, and the relay decides (RunRelay::ask) what it is shown
  // and whether a run begins.
  auto view = native::NativeView::create(window_look(), [&run, relay](const std::shared_ptr<AppHandle>& app) {
    dispatch_command(kStartDownload, app, relay, run);
  });
  if (!view) return fatal("Failed to create the window: " + view.error());
  return (*view)->run();
}

}  // namespace
}  // namespace valdrenhof

extern "C" __attribute__((visibility("default"))) int valdrenhof_window_main(
    int argc, char** argv, const valdrenhof::WebViewLoader& load_web_view,
    const std::vector<valdrenhof::PlayerVariable>& player_env, const std::string& shipped_file) {
  using namespace valdrenhof;
  RunSettings run;
  run.launcher_args.assign(argv + 1, argv + argc);
  run.player_env = player_env;
  run.shipped_file = shipped_file;

  run.http.desktop_proxy = desktop_proxy_answered_early(first_addresses(run.api_base), kEarlyProxyBound);
  // A missing display ends the program here, whichever window would open:
  // the native one could not show either.
  if (auto ready = gui::init_gtk(argc, argv); !ready) {
    return fatal("Failed to initialize gtk backend! " + ready.error());
  }

  // The run reports to whichever window shows it, and the native one can
  // take over from the web one mid-run.
  const auto relay = gui::RunRelay::create();
  open_proxy_once_started(run.http.desktop_proxy);
  start_early_run(relay, run, kRunThreadsBound);
  const WebViewEntry web_view = load_web_view();
  int status = kWebViewGaveUp;
  if (web_view != nullptr) {
    trace("window", "the web window, since the web view module loaded");
    const WebViewStart start{
        .on_command = [&run, &relay](std::string_view name, const std::shared_ptr<AppHandle>& app) {
          return dispatch_command(name, app, relay, run);
        },
        .window = window_look(),
    };
    status = web_view(start);
  }
  if (status == kWebViewGaveUp) status = run_native_window(run, relay);

  // A provisioning run may still be downloading (the window may close at
  // any moment). A normal exit would run the libraries' exit-time clean-up
  // (OpenSSL's among them) underneath that thread, so end here instead;
  // nothing of ours is buffered.
  std::fflush(nullptr);
  ::_exit(status);
}
