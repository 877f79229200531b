#include "startup.hpp"

#include "installed.hpp"
#include "launch_cache.hpp"
#include "launcher.hpp"
#include "store.hpp"

namespace valdrenhof {

bool usable_runtime(const std::string& folder) {
  return has_completion_marker(folder) && check_installed(folder) != Installed::damaged;
}

std::optional<std::string> recorded_runtime(std::string_view store_root) {
  auto config = load_config(store_root);
  if (!config) return std::nullopt;
  std::string folder = runtime_dir(store_root, config->java_feature_version);
  if (!usable_runtime(folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> fresh_runtime(std::string_view store_root, Instant now) {
  auto config = load_config(store_root);
  if (!config) return std::nullopt;
  if (older_than(now, config->install_date, kQuickStartMaxAgeSeconds)) return std::nullopt;
  std::string folder = runtime_dir(store_root, config->java_feature_version);
  // The cheap tests first: the age alone sends most windowed starts there.
  if (!usable_runtime(folder)) return std::nullopt;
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

Start quick_start(Serves serves, const std::optional<std::string>& store_root, const std::string& self,
                  std::span<const std::string> user_args, Instant now) {
  const bool plain_only = serves == Serves::plain_quick_start;
  // The front finds a store from the environment only; the password
  // database may still name one.
  if (!store_root) return plain_only ? Start::full_program : Start::window;
  // Holds the store shared until we return, so no run rewrites the runtime
  // before the launcher has started from it.
  auto quick = quick_start_in(*store_root, now);
  if (!quick) return Start::window;
  Launch launch = plan_launch(self, quick->runtime, user_args);
  const auto cache_dir = launch_cache_dir_from_env();
  // Asked before the class cache counts a training that the full program
  // would count again. A cache folder beyond plain ASCII puts its name into
  // java's arguments, which the locale check would then have to read.
  if (plain_only && (may_need_locale_repair(launch.argv) || (cache_dir && !plain_ascii(*cache_dir)))) {
    return Start::full_program;
  }
  use_launch_cache(launch, self, quick->runtime, cache_dir);
  if (auto started = start_planned(launch); !started) print_error_line(started.error());
  return Start::handed_over;
}

}  // namespace valdrenhof
