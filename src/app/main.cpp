// The one place that wires the program: the store decides, core hands over,
// and only when it cannot does the window module get loaded. This is the
// full program, which the shipped executable runs from a memory file
// (front_main.cpp).

#include <sys/prctl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/windowed.hpp"
#include "core/util.hpp"
#include "core/launcher.hpp"
#include "core/startup.hpp"

int main(int argc, char** argv) {
  using namespace valdrenhof;
  // Executed from a descriptor, the process is named after its number
  // ("4"); task managers should show the name the player started.
  if (std::getenv(kShippedFileVariable) != nullptr && argc > 0) {
    const std::string_view started = argv[0];
    ::prctl(PR_SET_NAME, std::string(started.substr(started.rfind('/') + 1)).c_str());
  }
  // Holds the store shared until we return, so no run rewrites the runtime
  // before the launcher has started from it.
  auto quick = quick_start_runtime(now_utc());
  if (!quick) return run_windowed(argc, argv);

  const std::vector<std::string> user_args(argv + 1, argv + argc);
  // A failed hand-off is still a normal ending: the player sees the reason
  // on standard error, and a window could not do better with this runtime.
  if (auto started = start_launcher(quick->runtime, user_args); !started) {
    print_error_line(started.error());
  }
  return 0;
}
