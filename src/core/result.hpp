#pragma once
// Failures travel as values carrying the one text a user may see.

#include <expected>
#include <string>

namespace valdrenhof {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// The system's own description of errno `err` followed by " (os error N)",
// the form in which file-system and process failures are shown everywhere.
std::string os_error_text(int err);

// Same, for the current errno.
std::string last_os_error();

}  // namespace valdrenhof
