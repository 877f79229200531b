#include "startup.hpp"

#include "store.hpp"

namespace valdrenhof {

std::optional<std::string> fresh_runtime(std::string_view store_root, Instant now) {
  auto config = load_config(store_root);
  if (!config) return std::nullopt;
  std::string folder = runtime_dir(store_root, config->java_feature_version);
  if (older_than(now, config->install_date, kQuickStartMaxAgeSeconds)) return std::nullopt;
  if (!has_completion_marker(folder)) return std::nullopt;
  return folder;
}

std::optional<QuickStart> quick_start_in(const std::string& root, Instant now) {
  // Taken before the record is read: a run that holds the store may be
  // rewriting it, and the window will wait for that run instead.
  auto hold = share_store(root);
  if (!hold) return std::nullopt;
  auto runtime = fresh_runtime(root, now);
  if (!runtime) return std::nullopt;
  return QuickStart{std::move(*runtime), std::move(*hold)};
}

}  // namespace valdrenhof
