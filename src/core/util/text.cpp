#include "core/util/text.hpp"

#include <nlohmann/json.hpp>

namespace valdrenhof {

std::string json_string(std::string_view text) {
  // Replacement keeps a malformed byte from turning into an exception.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace valdrenhof
