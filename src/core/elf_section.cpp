/*
 * Finds a section by name in an ELF image and hands back its contents, either as a view into bytes
 * already in memory or as a copy read from a descriptor. Both public functions wrap their input in
 * a source, SpanSource or FdSource, and share find_section, which reads the file header, then the
 * section name table, then the section headers in turn. A source checks a range against the file's
 * size before it touches a byte. A missing section and an unreadable header both come back as
 * nullopt, with no reason given.
 */
#include "elf_section.hpp"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace valdrenhof {
namespace {

// Subtracting after the first test cannot wrap, while offset + size could near 2^64. In a file of
// 100 bytes, offset 90 with size 20 is refused because 10 bytes are left.
bool within(std::uint64_t file_size, std::uint64_t offset, std::uint64_t size) {
  return offset <= file_size && file_size - offset >= size;
}

// An image in memory.
struct SpanSource {
  std::span<const unsigned char> file;

  std::uint64_t size() const { return file.size(); }
  bool copy(std::uint64_t offset, void* out, std::size_t size) const {
    if (!within(file.size(), offset, size)) return false;
    std::memcpy(out, file.data() + offset, size);
    return true;
  }
  std::optional<std::span<const unsigned char>> bytes(std::uint64_t offset, std::uint64_t size) const {
    if (!within(file.size(), offset, size)) return std::nullopt;
    return file.subspan(offset, size);
  }
};

// A file read piece by piece; what bytes() returns lives as long as this.
struct FdSource {
  int fd;
  std::uint64_t file_size;
  std::string buffer;

  std::uint64_t size() const { return file_size; }
  bool copy(std::uint64_t offset, void* out, std::size_t size) const {
    if (!within(file_size, offset, size)) return false;
    auto* to = static_cast<char*>(out);
    while (size > 0) {
      // May return fewer bytes than asked, so the loop goes on from where it stopped. A return of
      // 0 means the file is now shorter than file_size says.
      const ssize_t got = ::pread(fd, to, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      to += got;
      offset += static_cast<std::uint64_t>(got);
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }
  std::optional<std::span<const unsigned char>> bytes(std::uint64_t offset, std::uint64_t size) {
    if (!within(file_size, offset, size)) return std::nullopt;
    // The range check bounds this allocation by the file's size. A second call overwrites the
    // buffer, and with it the span the first one returned.
    buffer.resize(size);
    if (!copy(offset, buffer.data(), size)) return std::nullopt;
    return std::span(reinterpret_cast<const unsigned char*>(buffer.data()), buffer.size());
  }
};

// Copies a header out of the image, so that no field is read unaligned or
// past the end.
template <class T, class Source>
std::optional<T> read_at(const Source& source, std::uint64_t offset) {
  T out;
  if (!source.copy(offset, &out, sizeof(T))) return std::nullopt;
  return out;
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

// The header of the section called `name`, whose contents lie within the file.
template <class Source>
std::optional<Elf64_Shdr> find_section(Source& source, std::string_view name) {
  const auto header = read_at<Elf64_Ehdr>(source, 0);
  if (!header || !is_elf64_le(*header)) return std::nullopt;
  // Tables with more than SHN_LORESERVE sections keep the real count
  // elsewhere; ours never come near that, so such a file is not ours.
  if (header->e_shnum == 0 || header->e_shstrndx >= header->e_shnum) return std::nullopt;
  const auto section = [&](std::uint64_t i) {
    return read_at<Elf64_Shdr>(source, header->e_shoff + i * sizeof(Elf64_Shdr));
  };
  // With e_shoff within the file and a 16-bit index, the sum in `section` cannot wrap round to a
  // small offset that would pass the range check.
  if (header->e_shoff > source.size()) return std::nullopt;

  const auto names_header = section(header->e_shstrndx);
  if (!names_header || names_header->sh_type != SHT_STRTAB) return std::nullopt;
  const auto names = source.bytes(names_header->sh_offset, names_header->sh_size);
  if (!names) return std::nullopt;

  for (std::uint64_t i = 0; i < header->e_shnum; ++i) {
    const auto s = section(i);
    if (!s) return std::nullopt;
    // An unreadable name gives nullopt, which differs from `name`, so that section is passed over
    // and the search goes on.
    if (s->sh_type != SHT_PROGBITS || name_in(*names, s->sh_name) != name) continue;
    if (!within(source.size(), s->sh_offset, s->sh_size)) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::span<const unsigned char>> elf_section(std::span<const unsigned char> file,
                                                          std::string_view name) {
  SpanSource source{file};
  const auto s = find_section(source, name);
  if (!s) return std::nullopt;
  return source.bytes(s->sh_offset, s->sh_size);
}

std::optional<std::string> read_elf_section(int fd, std::string_view name, std::uint64_t limit) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FdSource source{fd, static_cast<std::uint64_t>(st.st_size), {}};
  const auto s = find_section(source, name);
  // Tested before the string below is allocated, so `limit` also bounds the memory used.
  if (!s || s->sh_size > limit) return std::nullopt;
  std::string out(s->sh_size, '\0');
  if (!source.copy(s->sh_offset, out.data(), out.size())) return std::nullopt;
  return out;
}

}  // namespace valdrenhof
