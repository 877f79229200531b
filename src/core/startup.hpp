#pragma once
// The start-up decision: quick start with a recent complete runtime, or the window.

#include <optional>
#include <string>
#include <string_view>

#include "instant.hpp"
#include "util.hpp"

namespace valdrenhof {

inline constexpr std::int64_t kQuickStartMaxAgeSeconds = 30LL * 24 * 60 * 60;

// The runtime folder that the record in `store_root` names, when the record
// is no older than 30 days at `now` and the folder's unpacking finished.
// Meaningful only under a hold on the store (store.hpp).
std::optional<std::string> fresh_runtime(std::string_view store_root, Instant now);

struct QuickStart {
  std::string runtime;
  // The shared hold on the store: keep it until the launcher has started.
  UniqueFd hold;
};

// What to hand over to, when the store allows a quick start at `now`.
std::optional<QuickStart> quick_start_runtime(Instant now);
// The same for the store at `store_root`.
std::optional<QuickStart> quick_start_in(const std::string& store_root, Instant now);

}  // namespace valdrenhof
