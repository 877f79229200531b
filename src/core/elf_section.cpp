#include "elf_section.hpp"

#include <elf.h>

#include <cstdint>
#include <cstring>

namespace valdrenhof {
namespace {

// Copies a header out of the image, so that no field is read unaligned or
// past the end.
template <class T>
std::optional<T> read_at(std::span<const unsigned char> file, std::uint64_t offset) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return std::nullopt;
  T out;
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return out;
}

std::optional<std::span<const unsigned char>> range(std::span<const unsigned char> file,
                                                    std::uint64_t offset, std::uint64_t size) {
  if (offset > file.size() || file.size() - offset < size) return std::nullopt;
  return file.subspan(offset, size);
}

bool is_elf64_le(const Elf64_Ehdr& h) {
  return std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == ELFCLASS64 &&
         h.e_ident[EI_DATA] == ELFDATA2LSB && h.e_shentsize == sizeof(Elf64_Shdr);
}

// The section's name from the name table, if it ends within the table.
std::optional<std::string_view> name_in(std::span<const unsigned char> names, std::uint32_t at) {
  if (at >= names.size()) return std::nullopt;
  const auto* begin = reinterpret_cast<const char*>(names.data()) + at;
  const void* end = std::memchr(begin, '\0', names.size() - at);
  if (end == nullptr) return std::nullopt;
  return std::string_view(begin, static_cast<const char*>(end) - begin);
}

}  // namespace

std::optional<std::span<const unsigned char>> elf_section(std::span<const unsigned char> file,
                                                          std::string_view name) {
  const auto header = read_at<Elf64_Ehdr>(file, 0);
  if (!header || !is_elf64_le(*header)) return std::nullopt;
  // Tables with more than SHN_LORESERVE sections keep the real count
  // elsewhere; ours never come near that, so such a file is not ours.
  if (header->e_shnum == 0 || header->e_shstrndx >= header->e_shnum) return std::nullopt;
  const auto section = [&](std::uint64_t i) {
    return read_at<Elf64_Shdr>(file, header->e_shoff + i * sizeof(Elf64_Shdr));
  };
  if (header->e_shoff > file.size()) return std::nullopt;

  const auto names_header = section(header->e_shstrndx);
  if (!names_header || names_header->sh_type != SHT_STRTAB) return std::nullopt;
  const auto names = range(file, names_header->sh_offset, names_header->sh_size);
  if (!names) return std::nullopt;

  for (std::uint64_t i = 0; i < header->e_shnum; ++i) {
    const auto s = section(i);
    if (!s) return std::nullopt;
    if (s->sh_type != SHT_PROGBITS || name_in(*names, s->sh_name) != name) continue;
    return range(file, s->sh_offset, s->sh_size);
  }
  return std::nullopt;
}

}  // namespace valdrenhof
