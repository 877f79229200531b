#pragma once
// The start-up decision: quick start with a recent complete runtime, or the window.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "instant.hpp"
#include "util.hpp"

namespace valdrenhof {

inline constexpr std::int64_t kQuickStartMaxAgeSeconds = 30LL * 24 * 60 * 60;

// Whether the runtime in `folder` may be handed to java: its unpacking
// finished, and nothing it was installed with has gone missing or changed
// since (a folder installed before such lists were kept is taken as it is).
bool usable_runtime(const std::string& folder);

// The runtime folder that the record in `store_root` names, when it is
// usable, whatever the record's age: what a failed refresh falls back on.
// Meaningful only under a hold on the store (store.hpp).
std::optional<std::string> recorded_runtime(std::string_view store_root);

// The same, only when the record is no older than 30 days at `now`.
std::optional<std::string> fresh_runtime(std::string_view store_root, Instant now);

struct QuickStart {
  std::string runtime;
  // The shared hold on the store: keep it until the launcher has started.
  UniqueFd hold;
};

// What to hand over to, when the store at `store_root` allows a quick start
// at `now`.
std::optional<QuickStart> quick_start_in(const std::string& store_root, Instant now);

// What a process can serve: the shipped executable, linked statically, has
// neither the password database nor working locales, and leaves every start
// that needs one of them to the full program it carries.
enum class Serves { plain_quick_start, everything };

// How a start goes on.
enum class Start {
  handed_over,   // the launcher started (or that failed, said on standard error)
  window,        // the store allows no quick start
  full_program,  // a quick start that only the full program can serve
};

// The start-up decision and the quick start's hand-off, for both halves.
// `store_root` is the store as this process could find it (nothing: it could
// not). Hands java our own file `self` and `user_args`. A failed hand-off is
// still a quick start: the player reads the reason on standard error, and a
// window could not do better with that runtime.
Start quick_start(Serves serves, const std::optional<std::string>& store_root, const std::string& self,
                  std::span<const std::string> user_args, Instant now);

}  // namespace valdrenhof
