// The windowed start, as the executable sees it: everything graphical lives
// in a module carried inside this file and is loaded only here, so that the
// quick start never pays for GTK, WebKit or the network libraries.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/windowed.hpp"

#include "app/module_loader.hpp"
#include "core/util.hpp"

extern "C" {
__attribute__((visibility("hidden"))) extern const unsigned char valdrenhof_window_module_begin[];
__attribute__((visibility("hidden"))) extern const unsigned char valdrenhof_window_module_end[];
}

namespace valdrenhof {
namespace {

int say(const std::string& text) {
  print_error_line(text);
  return 1;
}

}  // namespace

int run_windowed(int argc, char** argv) {
  // NVIDIA's driver runs GL calls on a thread of its own when threaded
  // optimisations are on, and with explicit sync under Wayland it stalls or
  // tears WebKit's compositing of a transparent window; both are known to
  // hang or black out WebKitGTK windows. Once WebKitGTK's DMA-BUF renderer
  // and the driver agree on explicit sync these can go.
  //
  // Set while this is still the only thread: loading the module runs the
  // graphics libraries' constructors, and setenv must not race with a
  // getenv on another thread. Everything started later, the launcher
  // included, inherits them.
  ::setenv("__GL_THREADED_OPTIMIZATIONS", "0", 1);
  ::setenv("__NV_DISABLE_EXPLICIT_SYNC", "1", 1);

  const std::span<const unsigned char> image(
      valdrenhof_window_module_begin,
      static_cast<std::size_t>(valdrenhof_window_module_end - valdrenhof_window_module_begin));
  auto module = load_module_image(image);
  if (!module) return say("Failed to load the installer window: " + module.error());
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(::dlsym(*module, "valdrenhof_window_main"));
  if (entry == nullptr) {
    const char* why = ::dlerror();
    return say(std::string("Failed to load the installer window: ") +
               (why != nullptr ? why : "no entry point"));
  }
  // The very vector main received, so the launcher gets our arguments unchanged.
  return entry(argc, argv);
}

}  // namespace valdrenhof
