// The list of installed files, which every quick start reads: whatever the
// file holds, parse_installed ends, accepts no path that leaves the runtime
// folder, and what it accepts writes back byte for byte.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/installed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrenhof;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = parse_installed(text);
  if (!entries) return 0;
  for (const auto& e : *entries) {
    const std::string_view p = e.path;
    if (p.empty() || p.front() == '/' || p == ".." || p.starts_with("../") || p.ends_with("/..") ||
        p.find("/../") != std::string_view::npos) {
      std::abort();
    }
  }
  if (serialize_installed(*entries) != text) std::abort();
  return 0;
}
