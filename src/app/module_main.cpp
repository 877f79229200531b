// Entry point of the window module (see modules.hpp): GTK, the commands and
// the provisioning run, with the web window when the web view module could
// be loaded and the native one otherwise.

#include <unistd.h>

#include <cstdio>
#include <span>
#include <string>

#include "app/commands.hpp"
#include "app/identity.hpp"
#include "app/modules.hpp"
#include "core/util.hpp"
#include "native/gtk_start.hpp"
#include "native/native_view.hpp"
#include "provision/run.hpp"

extern "C" {
__attribute__((visibility("hidden"))) extern const unsigned char valdrenhof_icon_png_begin[];
__attribute__((visibility("hidden"))) extern const unsigned char valdrenhof_icon_png_end[];
}

namespace valdrenhof {
namespace {

int fatal(const std::string& text) {
  print_error_line(text);
  return 1;
}

std::span<const unsigned char> icon_png() {
  return {valdrenhof_icon_png_begin,
          static_cast<std::size_t>(valdrenhof_icon_png_end - valdrenhof_icon_png_begin)};
}

int run_native_window(const RunSettings& run) {
  native::WindowLook look{
      .title = std::string(identity::kMainWindowTitle),
      .size = {identity::kMainWindowWidth, identity::kMainWindowHeight},
      .icon_png = icon_png(),
  };
  // No page asks for the run here: the view starts it once it is on screen,
  // and again on a retry, through the page's own command.
  auto view = native::NativeView::create(std::move(look), [&run](const std::shared_ptr<AppHandle>& app) {
    dispatch_command(kStartDownload, app, run);
  });
  if (!view) return fatal("Failed to create the window: " + view.error());
  return (*view)->run();
}

}  // namespace
}  // namespace valdrenhof

extern "C" __attribute__((visibility("default"))) int valdrenhof_window_main(
    int argc, char** argv, valdrenhof::WebViewEntry web_view) {
  using namespace valdrenhof;
  RunSettings run;
  run.launcher_args.assign(argv + 1, argv + argc);

  // A missing display ends the program here, whichever window would open:
  // the native one could not show either.
  if (auto ready = native::init_gtk(argc, argv); !ready) {
    return fatal("Failed to initialize gtk backend! " + ready.error());
  }

  int status;
  if (web_view != nullptr) {
    const WebViewStart start{
        .on_command = [&run](std::string_view name, const std::shared_ptr<AppHandle>& app) {
          return dispatch_command(name, app, run);
        },
        .icon_png = icon_png(),
    };
    status = web_view(start);
  } else {
    status = run_native_window(run);
  }

  // A provisioning run may still be downloading (the window may close at
  // any moment). A normal exit would run the libraries' exit-time clean-up
  // (OpenSSL's among them) underneath that thread, so end here instead;
  // nothing of ours is buffered.
  std::fflush(nullptr);
  ::_exit(status);
}
