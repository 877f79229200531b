// The system C library's release, read before the full program runs: the
// read-only data found in any file read piece by piece, and the banner in
// it. For any bytes both end, and a release found is two dotted numbers
// that the input holds.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/elf_section.hpp"
#include "core/libc_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("libc", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto rodata = valdrenhof::read_elf_section(fd, ".rodata", 1 << 20);
  if (rodata && input.find(*rodata) == std::string_view::npos) std::abort();
  for (const std::string_view text : {input, rodata ? std::string_view(*rodata) : std::string_view()}) {
    const auto release = valdrenhof::glibc_release(text);
    if (!release) continue;
    if (text.find(*release) == std::string_view::npos || release->find('.') == std::string::npos) std::abort();
    valdrenhof::older_release(*release, "2.31");
  }
  return 0;
}
