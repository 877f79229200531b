// The windowed start, as the full program sees it: everything graphical
// lives in modules carried in the shipped file and is loaded only here, so
// that the quick start never pays for GTK, WebKit or the network libraries.

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/windowed.hpp"

#include "app/carried.hpp"
#include "app/load_failure.hpp"
#include "app/module_loader.hpp"
#include "app/modules.hpp"
#include "app/renderer_env.hpp"
#include "app/sealed_file.hpp"
#include "core/launcher.hpp"
#include "core/util.hpp"

extern char** environ;

namespace valdrenhof {
namespace {

int say(const std::string& text) {
  print_error_line(text);
  return 1;
}

// Loads the module `part` from the shipped file and looks up its entry
// point. A loader failure reads as `loader_failure` makes it; a damaged
// file or one the system cannot give us is said as it is.
Result<void*> entry_point(const ShippedFile& shipped, const CarriedPart& part, const char* name,
                          std::string (*loader_failure)(std::string_view)) {
  auto bytes = shipped.part(part);
  if (!bytes) return fail(bytes.error());
  auto file = sealed_file(*bytes, part.run_name);
  if (!file) return fail(file.error());
  auto handle = load_module(std::move(*file));
  if (!handle) return fail(loader_failure(handle.error()));
  void* entry = ::dlsym(*handle, name);
  if (entry == nullptr) {
    const char* why = ::dlerror();
    return fail(loader_failure(why != nullptr ? why : "no entry point"));
  }
  return entry;
}

std::string as_is(std::string_view text) { return std::string(text); }

// WebKit's JavaScript engine reserves gigabytes of address space as it
// starts, and where a limit on it (`ulimit -v`, `prlimit --as`) leaves too
// little it ends the whole program on the spot (SIGABRT or SIGILL, no word
// on standard error). Below this much still free, the web view is not
// loaded and the native window shows the run. Measured with WebKitGTK 2.50:
// it needs about 5.4 GiB beyond what the program has mapped by then.
constexpr std::size_t kWebViewAddressSpace = std::size_t{6} << 30;
// What the native window and a run need: GTK's libraries, and every
// thread's stack and malloc arena, which are reserved whole. Runs under a
// limit of 512 MiB completed, under 480 MiB some did not; where it fails, a
// thread ends the program deep inside GLib or the C library, at best with
// "cannot allocate memory for thread-local data". Below this much free the
// program says why instead.
constexpr std::size_t kWindowAddressSpace = std::size_t{640} << 20;

std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Whether `bytes` of address space can still be had. A reservation without
// access and without commit costs nothing but the mapping and is gone at
// once; no limit, the common case, costs one system call.
Status address_space_for(std::size_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  void* probe = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) {
    return fail("reserving " + mib(bytes) + " under the address-space limit (ulimit -v) of " +
                mib(limit.rlim_cur) + ": " + last_os_error());
  }
  ::munmap(probe, bytes);
  return {};
}

// The web view module's entry point, or why the native window serves
// instead.
Result<void*> web_view_entry(const std::optional<ShippedFile>& mapped) {
  if (!mapped) return fail("the shipped file was unmapped before the web view module was asked for");
  if (auto room = address_space_for(kWebViewAddressSpace); !room) return fail(room.error());
  return entry_point(*mapped, carried::webview_module(), kWebViewEntryName, as_is);
}

}  // namespace

int run_windowed(int argc, char** argv, const HandedFile& shipped) {
  // NVIDIA's driver runs GL calls on a thread of its own when threaded
  // optimisations are on, and with explicit sync under Wayland it stalls or
  // tears WebKit's compositing of a transparent window; both are known to
  // hang or black out WebKitGTK windows. Once WebKitGTK's DMA-BUF renderer
  // and the driver agree on explicit sync these can go.
  //
  // Set while this is still the only thread: loading the modules runs the
  // graphics libraries' constructors, and setenv must not race with a
  // getenv on another thread. Everything started later, the launcher
  // included, inherits them.
  //
  // These are for our window only: the launcher, and through it the game,
  // gets each variable as the player had it, as on every quick start.
  std::vector<EnvSetting> settings = {{"__GL_THREADED_OPTIMIZATIONS", "0"},
                                      {"__NV_DISABLE_EXPLICIT_SYNC", "1"}};
  for (auto& s : renderer_switches(environ, probe_gpu("/"))) settings.push_back(std::move(s));
  if (auto locale = window_locale(environ)) settings.push_back(std::move(*locale));
  std::vector<PlayerVariable> player;
  for (const auto& s : settings) {
    const char* had = ::getenv(s.name.c_str());
    player.push_back({s.name, had != nullptr ? std::optional<std::string>(had) : std::nullopt});
    ::setenv(s.name.c_str(), s.value.c_str(), 1);
  }

  if (auto room = address_space_for(kWindowAddressSpace); !room) return say(window_load_failure(room.error()));
  // Unmapped once both modules are loaded: the window lives for minutes,
  // and the pages read from our file would count against it all that time.
  auto own = ShippedFile::map(shipped.fd.get(), shipped.path);
  if (!own) return say(own.error());
  std::optional<ShippedFile> mapped(std::move(*own));
  const Result<void*> window = entry_point(*mapped, carried::window_module(), kWindowEntryName, window_load_failure);
  if (!window) return say(window.error());
  // Any failure to load the web view (WebKitGTK missing, or too old for
  // our symbols, or broken), or too little address space for it to start,
  // leaves the native window, which does everything the page does. Its
  // reason is not shown: the player gets a working window and nothing went
  // wrong that they could act on.
  const WebViewLoader load_web_view = [&mapped]() -> WebViewEntry {
    const Result<void*> web_view = web_view_entry(mapped);
    mapped.reset();
    if (!web_view) {
      trace("window", "native, since the web view module cannot be loaded: " + web_view.error());
      return nullptr;
    }
    return reinterpret_cast<WebViewEntry>(*web_view);
  };

  const auto entry = reinterpret_cast<WindowEntry>(*window);
  // The very vector main received, so the launcher gets our arguments unchanged.
  return entry(argc, argv, load_web_view, player, shipped.path);
}

}  // namespace valdrenhof
