// The one place that wires the program: the store decides, core hands over,
// and only when it cannot does the window module get loaded. This is the
// full program, which the shipped executable runs from a memory file
// (front_main.cpp).

#include <fcntl.h>
#include <sys/prctl.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "app/carried.hpp"
#include "app/windowed.hpp"
#include "core/instant.hpp"
#include "core/launcher.hpp"
#include "core/startup.hpp"
#include "core/store.hpp"
#include "core/util.hpp"

int main(int argc, char** argv) {
  using namespace valdrenhof;
  open_closed_standard_streams();
  // Read once and gone from our environment before anything else runs.
  auto handed = take_handed_file();
  if (handed && argc > 0) {
    // Executed from a descriptor, the process is named after its number
    // ("4"); task managers should show the name the player started.
    const std::string_view started = argv[0];
    ::prctl(PR_SET_NAME, std::string(started.substr(started.rfind('/') + 1)).c_str());
  }
  if (!handed) {
    // Not started by the front: the file we run from is all we know, and
    // it carries no modules.
    auto self = own_executable();
    if (!self) {
      print_error_line(self.error());
      return 1;
    }
    handed = HandedFile{*self, UniqueFd(::open(self->c_str(), O_RDONLY | O_CLOEXEC))};
  }

  auto root = java_store_dir();
  const std::vector<std::string> user_args(argv + 1, argv + argc);
  const Start start = quick_start(Serves::everything, root ? std::optional(*root) : std::nullopt,
                                  handed->path, user_args, now_utc());
  if (start == Start::handed_over) return 0;
  return run_windowed(argc, argv, *handed);
}
