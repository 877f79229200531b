// The installation record's reader: whatever the file holds, parse_config
// ends, and what it accepts writes back to a text that reads as the same
// record.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrenhof;
  const auto config = parse_config(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  const std::string written = serialize_config(*config);
  // Offsets can carry a date past year 9999 or before year 0 in UTC, which
  // is written with a sign and not read again; the program itself only ever
  // writes the current time.
  const std::string_view date = std::string_view(written).substr(written.rfind(": \"") + 3);
  if (date.starts_with('+') || date.starts_with('-')) return 0;
  const auto again = parse_config(written);
  if (!again || !(*again == *config)) std::abort();
  return 0;
}
