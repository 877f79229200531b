/*
 * Starts the launcher from a quick-start runtime, or runs windowed without one; a failed launcher
 * start still returns 0.
 */
#include "fd.hpp"
#include "launcher.hpp"
#include "startup.hpp"

namespace valdrenhof {

int program_main(int argc, char** argv) {
  set_process_args(argc, argv);
  auto folder = quick_start_runtime(now_utc());
  if (!folder) return run_windowed();
  if (auto started = start_launcher(*folder); !started) {
    print_error_line(started.error());
  }
  return 0;
}

}  // namespace valdrenhof
