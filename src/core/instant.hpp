#pragma once
// A UTC instant with nanosecond precision over the whole RFC 3339 year range.
// std::chrono's nanosecond clock spans only 1678..2262, which a record read
// from disk may lie outside of.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace valdrenhof {

struct Instant {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0..999'999'999
  auto operator<=>(const Instant&) const = default;
};

Instant now_utc();

// "2026-12-17T10:04:05Z", with ".123", ".123456" or ".123456789" only when
// the sub-second part is not zero, using the shortest of those that is exact.
std::string format_rfc3339(Instant t);

// RFC 3339 date-time with an explicit offset ("Z" or +hh:mm / -hh:mm),
// converted to UTC. Also takes "t"/" " for "T" and "z" for "Z".
std::optional<Instant> parse_rfc3339(std::string_view text);

// Whether `then` is more than `limit_seconds` before `now`; a `then` in the
// future is never too old.
bool older_than(Instant now, Instant then, std::int64_t limit_seconds);

}  // namespace valdrenhof
