// The shipped executable. It is linked statically, so starting it costs no
// dynamic loading at all, and it serves the common quick start itself: a
// fresh runtime, a store found from the environment, and nothing that needs
// the player's locale. Everything else (the window, a home from the
// password database, locale repairs, which need the system's own C library)
// goes to the full program carried beside the modules in this file, which
// decides again from the start.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/carried.hpp"
#include "core/libc_check.hpp"
#include "app/sealed_file.hpp"
#include "core/instant.hpp"
#include "core/launcher.hpp"
#include "core/startup.hpp"
#include "core/store.hpp"
#include "core/util.hpp"

extern char** environ;

namespace valdrenhof {
namespace {

int say(const std::string& text) {
  print_error_line(text);
  return 1;
}

// A read-only descriptor of the file the kernel executed, for the full
// program to read the modules through. It must survive the exec, and sit
// above the standard streams, which the full program never takes for it.
Result<UniqueFd> open_shipped_file(const std::string& self) {
  UniqueFd fd(::open("/proc/self/exe", O_RDONLY));
  if (fd && fd.get() < 3) fd = UniqueFd(::fcntl(fd.get(), F_DUPFD, 3));
  if (!fd) return fail("Failed to open the shipped file " + path_error_text(self, errno));
  return fd;
}

// What the failures of running the full program begin with.
std::string running_full_program(const std::string& self) {
  return "Failed to run the full program carried in " + self + ": ";
}

// The full program, copied out of the shipped file into a file it can be
// executed from. The shipped file is mapped only while it is copied.
Result<UniqueFd> full_program(int shipped_fd, const std::string& self) {
  auto shipped = ShippedFile::map(shipped_fd, self);
  if (!shipped) return fail(shipped.error());
  const CarriedPart full = carried::full_program();
  auto image = shipped->part(full);
  if (!image) return fail(image.error());
  auto exe = sealed_file(*image, full.run_name);
  if (!exe) return fail(running_full_program(self) + exe.error());
  return exe;
}

// Replaces this process with the full program; returns only on failure.
int run_full_program(char** argv, const Result<std::string>& self) {
  // Before the loader meets the full program: on a C library older than it
  // was linked against, the loader's own words name symbol versions, not
  // what the player lacks.
  if (auto too_old = c_library_too_old(VALDRENHOF_GLIBC_BASELINE)) {
    print_error_line(*too_old);
    return 1;
  }
  if (!self) return say(self.error());
  auto file = open_shipped_file(*self);
  if (!file) return say(file.error());
  const auto exe = full_program(file->get(), *self);
  if (!exe) return say(exe.error());
  // Whatever the player's environment held under this name is replaced:
  // only this value, with its descriptor, is accepted by the full program.
  ::setenv(kShippedFileVariable, handed_file_value(file->get(), *self).c_str(), 1);
  // The very vector main received, so the launcher gets our arguments
  // unchanged.
  ::fexecve(exe->get(), argv, environ);
  return say(running_full_program(*self) + last_os_error());
}

}  // namespace
}  // namespace valdrenhof

int main(int argc, char** argv) {
  using namespace valdrenhof;
  open_closed_standard_streams();
  // Our own file is the one the kernel executed; nothing inherited names it.
  const auto self = own_executable();
  if (self) {
    std::optional<std::string> store;
    if (auto data = user_data_dir_from_env()) store = store_dir_in(*data);
    const std::vector<std::string> user_args(argv + 1, argv + argc);
    if (quick_start(Serves::plain_quick_start, store, *self, user_args, now_utc()) == Start::handed_over) {
      return 0;
    }
  }
  return run_full_program(argv, self);
}
