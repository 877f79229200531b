// The release reader: whatever the vendor answers, and however the answer is
// cut into pieces on the way, the reader ends with the same verdict, and a
// release it accepts names a plain file that is none of the store's own.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/store.hpp"
#include "provision/fetch/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrenhof;
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const auto whole = read_release_list(answer);

  // The same bytes in pieces of 1 to 16 bytes, their sizes drawn from the
  // input itself so that a finding replays.
  std::string_view rest = answer;
  std::size_t turn = 0;
  const auto pieces = read_release_list([&](char* buffer, std::size_t capacity) -> Result<std::size_t> {
    const std::size_t want = 1 + (size == 0 ? 0 : data[turn++ % size] % 16);
    const std::size_t n = std::min({want, capacity, rest.size()});
    std::copy_n(rest.data(), n, buffer);
    rest.remove_prefix(n);
    return n;
  });
  if (whole.has_value() != pieces.has_value()) std::abort();
  if (!whole) return 0;
  if (!(*whole == *pieces)) std::abort();

  const std::string& name = whole->filename;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || is_store_name(name)) {
    std::abort();
  }
  return 0;
}
