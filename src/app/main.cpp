// The one place that wires the program: the store decides, core hands over,
// and only when it cannot does the window module get loaded.

#include <string>
#include <vector>

#include "app/windowed.hpp"
#include "core/util.hpp"
#include "core/launcher.hpp"
#include "core/startup.hpp"

int main(int argc, char** argv) {
  using namespace valdrenhof;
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
