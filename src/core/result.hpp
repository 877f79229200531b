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

}  // namespace valdrenhof
