// Entry point of the window module (see windowed.cpp): the shell, the page
// and the provisioning run, started on the main thread.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/identity.hpp"
#include "core/util.hpp"
#include "provision/run.hpp"
#include "shell/page_bundle.hpp"
#include "shell/shell.hpp"

extern "C" {
__attribute__((visibility("hidden"))) extern const unsigned char valdrenhof_icon_png_begin[];
__attribute__((visibility("hidden"))) extern const unsigned char valdrenhof_icon_png_end[];
}

namespace {

int fatal(const std::string& text) {
  valdrenhof::print_error_line(text);
  return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int valdrenhof_window_main(int argc,
                                                                              char** argv) {
  using namespace valdrenhof;
  RunSettings run;
  run.launcher_args.assign(argv + 1, argv + argc);

  if (auto ready = shell::init_gtk(argc, argv); !ready) {
    return fatal("Failed to initialize gtk backend! " + ready.error());
  }

  shell::ShellConfig config;
  config.bundle = &bundle::kPageBundle;
  config.window = shell::WindowSpec{
      .label = std::string(identity::kMainWindowLabel),
      .title = std::string(identity::kMainWindowTitle),
      .width = identity::kMainWindowWidth,
      .height = identity::kMainWindowHeight,
      .resizable = false,
      .decorated = false,
      .transparent = true,
      .icon_png = std::span<const unsigned char>(
          valdrenhof_icon_png_begin,
          static_cast<std::size_t>(valdrenhof_icon_png_end - valdrenhof_icon_png_begin)),
  };
  config.on_command = [run = std::move(run)](std::string_view name,
                                             const std::shared_ptr<AppHandle>& app) {
    return dispatch_command(name, app, run);
  };
  // Shown once the page has its first picture, so the player never sees an
  // empty frame or the fonts arriving; a page that never says so is shown
  // after a second anyway.
  config.setup = [](shell::Shell& shell) {
    return shell.show_window_on_first_paint(identity::kMainWindowLabel,
                                            std::chrono::milliseconds(1000));
  };

  auto shell = shell::Shell::create(std::move(config));
  if (!shell) return fatal("Failed to create the window: " + shell.error());
  auto status = (*shell)->run();
  shell->reset();
  if (!status) return fatal("Failed to show the window: " + status.error());

  // A provisioning run may still be downloading (the page may close at any
  // moment). A normal exit would run the libraries' exit-time clean-up
  // (OpenSSL's among them) underneath that thread, so end here instead;
  // nothing of ours is buffered.
  std::fflush(nullptr);
  ::_exit(*status);
}
