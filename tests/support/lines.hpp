#pragma once
// Reading the sample launcher's report ("key=value" lines) and similar text.

#include <string>
#include <vector>

namespace testing_support {

// The rest of every line that starts with `prefix`, in order.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return out;
}

}  // namespace testing_support
