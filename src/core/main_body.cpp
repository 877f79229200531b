#include <unistd.h>

#include "launcher.hpp"
#include "startup.hpp"

namespace valdrenhof {

int program_main(int argc, char** argv) {
  set_process_args(argc, argv);
  auto folder = quick_start_runtime(now_utc());
  if (!folder) return run_windowed();
  if (auto started = start_launcher(*folder); !started) {
    // Plain write(2): iostreams would cost the quick start its start-up time.
    std::string line = started.error() + "\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
  }
  return 0;
}

}  // namespace valdrenhof
