#include "startup.hpp"

#include <unistd.h>

#include "launcher.hpp"
#include "store.hpp"

namespace valdrenhof {

std::optional<std::string> quick_start_runtime(Instant now) {
  auto config = load_config();
  if (!config) return std::nullopt;
  auto root = java_store_dir();
  if (!root) return std::nullopt;
  std::string folder = runtime_dir(*root, config->java_feature_version);
  if (older_than(now, config->install_date, kQuickStartMaxAgeSeconds)) return std::nullopt;
  if (!has_completion_marker(folder)) return std::nullopt;
  return folder;
}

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
