// The carried-section finder reads our own file on the windowed start: for
// any bytes it ends, reads nothing outside them, and what it returns lies
// within them.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/elf_section.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> file(data, size);
  for (const char* name : {".valdrenhof.window_module", ".valdrenhof.full_program", ""}) {
    const auto found = valdrenhof::elf_section(file, name);
    if (!found) continue;
    if (found->data() < data || found->data() + found->size() > data + size) std::abort();
  }
  return 0;
}
