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
  ReleaseAnswer in_pieces;
  Status taken;
  for (std::size_t at = 0, turn = 0; taken && at < size; ++turn) {
    const std::size_t n = std::min<std::size_t>(1 + data[turn % size] % 16, size - at);
    taken = in_pieces.add(answer.substr(at, n));
    at += n;
  }
  const auto pieces = taken ? in_pieces.first_release() : Result<JavaRelease>(fail(taken.error()));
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
