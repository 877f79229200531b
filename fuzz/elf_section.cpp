// The carried-section finder reads the shipped file before any carried part
// runs: for any bytes it ends, reads nothing outside them, and what it
// returns lies within them; the digest then reads exactly that.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/elf_section.hpp"
#include "core/util/digest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> file(data, size);
  for (const char* name : {".valdrenhof.window_module", ".valdrenhof.full_program", ".valdrenhof.webview_module", ""}) {
    const auto found = valdrenhof::elf_section(file, name);
    if (!found) continue;
    if (found->data() < data || found->data() + found->size() > data + size) std::abort();
    (void)valdrenhof::carry_digest(*found);
  }
  return 0;
}
