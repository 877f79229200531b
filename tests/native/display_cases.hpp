#pragma once
// The table of display cases both windows' tests check (ui/display-cases.json):
// the page's tests run it against the page, these against the C++ meter and
// display rules, so neither side can drift from the other unnoticed.

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace valdrenhof::native::cases {

inline const nlohmann::json& display_cases() {
  static const nlohmann::json cases = [] {
    std::ifstream in(VALDRENHOF_SOURCE_DIR "/ui/display-cases.json");
    return nlohmann::json::parse(in);
  }();
  return cases;
}

// A case's name with its reason, for failure messages.
inline std::string case_name(const nlohmann::json& c) {
  std::string name = c.value("name", std::string());
  if (c.contains("why")) name += " (" + c["why"].get<std::string>() + ")";
  return name;
}

}  // namespace valdrenhof::native::cases
