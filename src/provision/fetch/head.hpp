#pragma once
// What one response head says, as far as the client looks: the status line
// and the first of each header it uses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace valdrenhof::http {

struct Head {
  unsigned code = 0;
  std::string phrase;  // empty when the server sent none
  std::string location;
  std::string range;  // Content-Range
  std::optional<std::uint64_t> length;

  // Takes one line of a head as libcurl hands it over, line end included.
  // A status line starts the head afresh, an interim response's included.
  // True for the blank line that ends a head.
  bool take(std::string_view line);
};

}  // namespace valdrenhof::http
