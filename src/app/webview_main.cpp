// Entry point of the web view module (see modules.hpp): the WebKit shell
// showing the embedded page, with the commands of the window module.

#include <chrono>
#include <string>
#include <string_view>

#include "app/modules.hpp"
#include "core/util.hpp"
#include "shell/page_bundle.hpp"
#include "shell/shell.hpp"
#include "shell/web_process.hpp"

namespace {

int fatal(const std::string& text) {
  valdrenhof::print_error_line(text);
  return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int valdrenhof_webview_main(
    const valdrenhof::WebViewStart& start) {
  using namespace valdrenhof;
  shell::ShellConfig config;
  config.bundle = &bundle::kPageBundle;
  config.window = start.window;
  config.on_command = start.on_command;
  // Rather the native window at once than a program that WebKit ends.
  if (!shell::helper_processes_startable()) {
    trace("window", "native, since WebKit's helper processes cannot start");
    return kWebViewGaveUp;
  }

  // Shown once the page has its first picture, so the player never sees an
  // empty frame or the fonts arriving. A page that has not asked by the
  // bound, or whose web process ends, never will: the window goes, unseen
  // if it never showed, and the native one takes over.
  bool gave_up = false;
  config.setup = [&gave_up, bound = start.paint_bound](shell::Shell& shell) -> Status {
    shell.watch_renderer(bound, [&gave_up, &shell](std::string_view why) {
      // The page asked to end first (its web process may end with it).
      if (shell.exit_requested()) return;
      trace("window", "native in place of the web window, since " + std::string(why));
      gave_up = true;
      shell.request_exit(0);
    });
    return {};
  };

  auto shell = shell::Shell::create(std::move(config));
  if (!shell) return fatal("Failed to create the window: " + shell.error());
  auto status = (*shell)->run();
  shell->reset();
  if (!status) return fatal("Failed to show the window: " + status.error());
  return gave_up ? kWebViewGaveUp : *status;
}
