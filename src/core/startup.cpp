#include "startup.hpp"

#include "store.hpp"

namespace valdrenhof {

std::optional<std::string> fresh_runtime(Instant now) {
  auto config = load_config();
  if (!config) return std::nullopt;
  auto root = java_store_dir();
  if (!root) return std::nullopt;
  std::string folder = runtime_dir(*root, config->java_feature_version);
  if (older_than(now, config->install_date, kQuickStartMaxAgeSeconds)) return std::nullopt;
  if (!has_completion_marker(folder)) return std::nullopt;
  return folder;
}

std::optional<QuickStart> quick_start_runtime(Instant now) {
  auto root = java_store_dir();
  if (!root) return std::nullopt;
  // Taken before the record is read: a run that holds the store may be
  // rewriting it, and the window will wait for that run instead.
  auto hold = share_store(*root);
  if (!hold) return std::nullopt;
  auto runtime = fresh_runtime(now);
  if (!runtime) return std::nullopt;
  return QuickStart{std::move(*runtime), std::move(*hold)};
}

}  // namespace valdrenhof
