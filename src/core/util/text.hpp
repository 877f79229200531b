#pragma once
// Small text helpers.

#include <string>
#include <string_view>

namespace valdrenhof {

// One JSON string with standard escaping; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

// ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace valdrenhof
