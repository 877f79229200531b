#include "startup.hpp"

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

}  // namespace valdrenhof
