// The gzip decoder against zlib: whatever the file holds, decoding ends, and
// what our decoder accepts zlib accepts too, with the same bytes out. Only
// the first member counts for both.

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/util.hpp"
#include "provision/extract/gzip_decoder.hpp"
#include "provision/extract/progress_reader.hpp"

namespace {

// Far beyond what a small input inflates to, but a bound all the same.
constexpr std::size_t kOutputCap = 64 << 20;

// zlib's reading of the first member; nullopt when it refuses it.
std::optional<std::vector<std::uint8_t>> zlib_inflate(const std::uint8_t* data, std::size_t size) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK && out.size() <= kOutputCap) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrenhof;
  UniqueFd fd(::memfd_create("gzip-input", MFD_CLOEXEC));
  if (!fd || !write_all(fd.get(), data, size) || ::lseek(fd.get(), 0, SEEK_SET) != 0) std::abort();

  ProgressReader reader(fd.get(), "input", size, [](std::uint64_t, std::uint64_t) {});
  GzipDecoder decoder(reader);
  std::vector<std::uint8_t> ours;
  std::vector<std::uint8_t> piece(65536);
  bool ok = false;
  while (ours.size() <= kOutputCap) {
    auto n = decoder.read(piece);
    if (!n) break;
    if (*n == 0) {
      ok = true;
      break;
    }
    ours.insert(ours.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  if (!ok) return 0;
  const auto theirs = zlib_inflate(data, size);
  if (!theirs || *theirs != ours) std::abort();
  return 0;
}
