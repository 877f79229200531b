/*
 * Reads the release number out of a glibc file's banner and compares it with a needed one, without
 * loading or running that library. c_library_too_old walks the candidate paths, glibc_release_of
 * fetches the .rodata bytes, glibc_release cuts the number out, and older_release compares. A step
 * that fails yields nothing or false, which ends as no message.
 */
#include "core/libc_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "core/elf_section.hpp"
#include "core/util.hpp"

namespace valdrenhof {
namespace {

struct Release {
  unsigned major = 0, minor = 0;
};

// Takes exactly two numbers: "2.36" gives 2 and 36, while "2", "2.36.1" and a number too big for
// unsigned give nothing.
std::optional<Release> parse_release(std::string_view text) {
  Release r;
  const char* end = text.data() + text.size();
  auto [dot, e1] = std::from_chars(text.data(), end, r.major);
  if (e1 != std::errc() || dot == end || *dot != '.') return std::nullopt;
  auto [rest, e2] = std::from_chars(dot + 1, end, r.minor);
  if (e2 != std::errc() || rest != end) return std::nullopt;
  return r;
}

// glibc's read-only data is about 150 KiB; anything much larger is not it.
constexpr std::uint64_t kReadOnlyDataLimit = 8u << 20;

}  // namespace

std::optional<std::string> glibc_release(std::string_view rodata) {
  constexpr std::string_view kMark = "release version ";
  const auto at = rodata.find(kMark);
  // The name must begin before the first mark, so another program's "release version " alone does
  // not count.
  if (at == std::string_view::npos || rodata.rfind("GNU C Library", at) == std::string_view::npos) return std::nullopt;
  const std::string_view rest = rodata.substr(at + kMark.size());
  std::string_view release = rest.substr(0, rest.find_first_not_of("0123456789."));
  // The banner's sentence ends with a full stop: "version 2.36."
  while (release.ends_with('.')) release.remove_suffix(1);
  if (!parse_release(release)) return std::nullopt;
  return std::string(release);
}

std::optional<std::string> glibc_release_of(const std::string& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::nullopt;
  // The banner lies in the read-only data, a small part of the library.
  const auto rodata = read_elf_section(fd->get(), ".rodata", kReadOnlyDataLimit);
  if (!rodata) return std::nullopt;
  return glibc_release(*rodata);
}

bool older_release(std::string_view have, std::string_view need) {
  const auto h = parse_release(have), n = parse_release(need);
  if (!h || !n) return false;
  // Compared as numbers: 2.9 is older than 2.31, though as text it would sort after it.
  return h->major != n->major ? h->major < n->major : h->minor < n->minor;
}

std::optional<std::string> c_library_too_old(std::string_view need, std::span<const char* const> candidates) {
  for (const char* path : candidates) {
    if (::access(path, F_OK) != 0) continue;
    const auto have = glibc_release_of(path);
    // The first path that exists decides; one whose release cannot be read ends the search too.
    if (!have || !older_release(*have, need)) return std::nullopt;
    return "Valdrenhof needs the GNU C library (glibc) " + std::string(need) + " or newer; this system has " + *have +
           " (" + path + ")";
  }
  return std::nullopt;
}

}  // namespace valdrenhof
