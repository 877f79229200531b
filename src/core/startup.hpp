#pragma once
// The start-up decision: quick start with a recent complete runtime, or the window.

#include <optional>
#include <string>

#include "instant.hpp"

namespace valdrenhof {

inline constexpr std::int64_t kQuickStartMaxAgeSeconds = 30LL * 24 * 60 * 60;

// The runtime folder to hand over to, when the store allows a quick start at `now`.
std::optional<std::string> quick_start_runtime(Instant now);

}  // namespace valdrenhof
