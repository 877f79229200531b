#pragma once
// The launcher's ahead-of-time class cache: java options that let every
// start after the first take the launcher's classes ready-made, saving about
// a quarter of the time to its window.
//
// Only a runtime of feature release 25 or later gets them (its `release`
// file says so); older ones refuse the options and are started as before.
// The cache sits in the player's cache folder under a name made of
// everything that would make it stale (our file's path, size, times and
// inode, and the runtime's build), so a stale cache is never named, let
// alone used: a new name means one training start. The training start is
// the player's own launcher start with one more option; java writes the
// cache when the launcher ends, under a name no start uses while it is
// written, and the next start finds it complete and gives it its name.
//
// Nothing here ever stops the launcher: whatever fails (a cache folder we
// cannot write, a training in progress, trainings that kept failing) means
// a plain start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util.hpp"

namespace valdrenhof {

// Trainings of one cache name after which we stop trying it: a launcher
// that never ends normally, a full disk.
inline constexpr std::uint64_t kLaunchCacheTrainings = 3;

// Caches of other files of ours untouched this long are removed (the
// runtime is refreshed every 30 days, which makes every cache stale).
inline constexpr std::int64_t kLaunchCacheMaxAgeSeconds = 35LL * 24 * 60 * 60;

// The feature release a runtime's `release` file text names in JAVA_VERSION
// ("25.0.1" and "25" -> 25; "1.8.0_392" -> 1); nothing when it names none.
std::optional<unsigned> release_feature(std::string_view release_text);

// Where our caches live: $XDG_CACHE_HOME/Valdrenhof, else
// $HOME/.cache/Valdrenhof (absolute values only); nothing without either.
std::optional<std::string> launch_cache_dir_from_env();

// What the launcher's start gains.
struct LaunchCache {
  // java options, placed before everything else java is given.
  std::vector<std::string> options;
  // On a training start: the training lock, which the launcher must
  // inherit (as descriptor 3), so that it is held until java has written
  // the cache and ended. Close-on-exec is set; start_planned hands it on.
  UniqueFd training;
};

// The options for starting java of `runtime_folder` with our file `self`,
// its cache kept in `cache_dir`. A start that finds the cache made pays a
// few system calls: the runtime's release file (one small read), a stat of
// our file and of the cache.
LaunchCache launch_cache(const std::string& self, std::string_view runtime_folder,
                         const std::optional<std::string>& cache_dir);

// The file names, for tests and for whoever looks into the folder: the
// cache "<slot>-<key>.aot", java's output while training "<…>.aot.part",
// and the trainings tried "<…>.tries" (one byte each). `slot` stands for our
// file's path, `key` for everything else the cache depends on.
inline constexpr std::string_view kLaunchCacheSuffix = ".aot";
inline constexpr std::string_view kLaunchCachePartSuffix = ".aot.part";
inline constexpr std::string_view kLaunchCacheTriesSuffix = ".tries";
inline constexpr std::string_view kLaunchCacheLock = "training.lock";

}  // namespace valdrenhof
