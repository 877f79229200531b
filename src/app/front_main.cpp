// The shipped executable. It is linked statically, so starting it costs no
// dynamic loading at all, and it serves the common quick start itself: a
// fresh runtime, a store found from the environment, and nothing that needs
// the player's locale (every path and argument plain ASCII). Everything else
// (the window, a home from the password database, locale repairs, which
// need the system's own C library) goes to the full program carried inside
// this file, which decides again from the start.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/carried.hpp"
#include "core/libc_check.hpp"
#include "app/load_failure.hpp"
#include "app/sealed_file.hpp"
#include "core/instant.hpp"
#include "core/launcher.hpp"
#include "core/startup.hpp"
#include "core/store.hpp"
#include "core/util.hpp"

extern char** environ;

namespace valdrenhof {
namespace {

// True when the launcher was handed over to here (or that failed and was
// said on standard error).
bool plain_quick_start(const std::vector<std::string>& user_args) {
  for (const auto& arg : user_args) {
    if (!plain_ascii(arg)) return false;
  }
  const auto data = user_data_dir_from_env();
  if (!data) return false;
  const auto self = own_executable();
  if (!self || !plain_ascii(*self)) return false;
  const std::string store = store_dir_in(*data);
  if (!plain_ascii(store)) return false;
  // Holds the store shared until we return, so no run rewrites the runtime
  // before the launcher has started from it.
  auto quick = quick_start_in(store, now_utc());
  if (!quick) return false;
  // A failed hand-off is still a normal ending: the player sees the reason
  // on standard error, and a window could not do better with this runtime.
  if (auto started = start_launcher_as(*self, quick->runtime, user_args); !started) {
    print_error_line(started.error());
  }
  return true;
}

int say(const std::string& text) {
  print_error_line(window_load_failure(text));
  return 1;
}

// Replaces this process with the full program; returns only on failure.
int run_full_program(char** argv) {
  // Before the loader meets the full program: on a C library older than it
  // was linked against, the loader's own words name symbol versions, not
  // what the player lacks.
  if (auto too_old = c_library_too_old(VALDRENHOF_GLIBC_BASELINE)) {
    print_error_line(*too_old);
    return 1;
  }
  auto self = own_executable();
  if (!self) return say(self.error());
  auto own = OwnFile::map();
  if (!own) return say(own.error());
  auto image = own->section(carried::full_program());
  if (!image) return say(image.error());
  auto fd = sealed_file(*image, "valdrenhof");
  if (!fd) return say(fd.error());
  ::setenv(kShippedFileVariable, self->c_str(), 1);
  // The very vector main received, so the launcher gets our arguments
  // unchanged.
  ::fexecve(fd->get(), argv, environ);
  return say(last_os_error());
}

}  // namespace
}  // namespace valdrenhof

int main(int argc, char** argv) {
  using namespace valdrenhof;
  if (plain_quick_start(std::vector<std::string>(argv + 1, argv + argc))) return 0;
  return run_full_program(argv);
}
