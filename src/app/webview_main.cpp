// Entry point of the web view module (see modules.hpp): the WebKit shell
// showing the embedded page, with the commands of the window module.

#include <chrono>
#include <string>

#include "app/modules.hpp"
#include "core/util.hpp"
#include "shell/page_bundle.hpp"
#include "shell/shell.hpp"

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
  // Shown once the page has its first picture, so the player never sees an
  // empty frame or the fonts arriving; a page that never says so is shown
  // after a second anyway.
  config.setup = [](shell::Shell& shell) -> Status {
    shell.show_window_on_first_paint(std::chrono::milliseconds(1000));
    return {};
  };

  auto shell = shell::Shell::create(std::move(config));
  if (!shell) return fatal("Failed to create the window: " + shell.error());
  auto status = (*shell)->run();
  shell->reset();
  if (!status) return fatal("Failed to show the window: " + status.error());
  return *status;
}
