#pragma once
// Reading our own x86-64 ELF files: the shared objects an executable carries
// inside itself, and what the dynamic linker is told about each (needed
// libraries, binding flags, segments, imported symbols).

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/fs.hpp"

namespace testing_support {

class ElfFile {
 public:
  // nullopt unless `bytes` starts with a complete 64-bit little-endian
  // x86-64 ELF header whose tables lie inside `bytes`.
  static std::optional<ElfFile> parse(std::string_view bytes) {
    Elf64_Ehdr eh;
    if (bytes.size() < sizeof eh) return std::nullopt;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_X86_64 || eh.e_ehsize != sizeof(Elf64_Ehdr) ||
        eh.e_phentsize != sizeof(Elf64_Phdr) || (eh.e_shnum != 0 && eh.e_shentsize != sizeof(Elf64_Shdr))) {
      return std::nullopt;
    }
    const std::uint64_t ph_end = eh.e_phoff + std::uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr);
    const std::uint64_t sh_end = eh.e_shoff + std::uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr);
    if (ph_end > bytes.size() || sh_end > bytes.size()) return std::nullopt;
    ElfFile f;
    f.header_ = eh;
    f.bytes_ = bytes;
    std::uint64_t size = std::max(ph_end, sh_end);
    for (const auto& ph : f.segments()) size = std::max(size, ph.p_offset + ph.p_filesz);
    for (const auto& sh : f.sections()) {
      if (sh.sh_type != SHT_NOBITS) size = std::max(size, sh.sh_offset + sh.sh_size);
    }
    if (size > bytes.size()) return std::nullopt;
    f.bytes_ = bytes.substr(0, size);
    return f;
  }

  std::string_view bytes() const { return bytes_; }
  std::uint16_t type() const { return header_.e_type; }

  std::vector<Elf64_Phdr> segments() const { return table<Elf64_Phdr>(header_.e_phoff, header_.e_phnum); }
  std::vector<Elf64_Shdr> sections() const { return table<Elf64_Shdr>(header_.e_shoff, header_.e_shnum); }

  bool has_segment(std::uint32_t type) const {
    for (const auto& ph : segments()) {
      if (ph.p_type == type) return true;
    }
    return false;
  }

  // The value of the first dynamic entry with this tag.
  std::optional<std::uint64_t> dynamic(std::int64_t tag) const {
    for (const auto& d : dynamic_entries()) {
      if (d.d_tag == tag) return d.d_un.d_val;
    }
    return std::nullopt;
  }

  std::vector<std::string> needed() const {
    std::vector<std::string> out;
    const auto strtab = linked_strings(SHT_DYNAMIC);
    for (const auto& d : dynamic_entries()) {
      if (d.d_tag == DT_NEEDED) out.push_back(string_at(strtab, d.d_un.d_val));
    }
    return out;
  }

  // Names of the functions and objects the file defines, from its full
  // symbol table (empty once stripped): where a static executable's libc
  // calls are found.
  std::set<std::string> defined_symbols() const {
    std::set<std::string> out;
    for (const auto& sh : sections()) {
      if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= sections().size()) continue;
      const auto strtab = section_bytes(sections().at(sh.sh_link));
      for (const auto& sym : table<Elf64_Sym>(sh.sh_offset, sh.sh_size / sizeof(Elf64_Sym))) {
        if (sym.st_shndx != SHN_UNDEF && sym.st_name != 0) out.insert(string_at(strtab, sym.st_name));
      }
    }
    return out;
  }

  // Names of the dynamic symbols the file takes from elsewhere.
  std::set<std::string> imported_symbols() const {
    std::set<std::string> out;
    for (const auto& sh : sections()) {
      if (sh.sh_type != SHT_DYNSYM) continue;
      const auto strtab = section_bytes(sections().at(sh.sh_link));
      for (const auto& sym : table<Elf64_Sym>(sh.sh_offset, sh.sh_size / sizeof(Elf64_Sym))) {
        if (sym.st_shndx == SHN_UNDEF && sym.st_name != 0) out.insert(string_at(strtab, sym.st_name));
      }
    }
    return out;
  }

 private:
  template <typename T>
  std::vector<T> table(std::uint64_t offset, std::uint64_t count) const {
    std::vector<T> out(count);
    if (count == 0 || offset + count * sizeof(T) > bytes_.size()) return {};
    std::memcpy(out.data(), bytes_.data() + offset, count * sizeof(T));
    return out;
  }

  std::string_view section_bytes(const Elf64_Shdr& sh) const {
    if (sh.sh_type == SHT_NOBITS || sh.sh_offset + sh.sh_size > bytes_.size()) return {};
    return bytes_.substr(sh.sh_offset, sh.sh_size);
  }

  std::vector<Elf64_Dyn> dynamic_entries() const {
    for (const auto& ph : segments()) {
      if (ph.p_type == PT_DYNAMIC) return table<Elf64_Dyn>(ph.p_offset, ph.p_filesz / sizeof(Elf64_Dyn));
    }
    return {};
  }

  // The string table that the first section of this type links to.
  std::string_view linked_strings(std::uint32_t type) const {
    const auto all = sections();
    for (const auto& sh : all) {
      if (sh.sh_type == type && sh.sh_link < all.size()) return section_bytes(all[sh.sh_link]);
    }
    return {};
  }

  static std::string string_at(std::string_view strtab, std::uint64_t at) {
    if (at >= strtab.size()) return {};
    const auto rest = strtab.substr(at);
    return std::string(rest.substr(0, rest.find('\0')));
  }

  Elf64_Ehdr header_{};
  std::string_view bytes_;
};

// The shared objects and programs embedded in `file` (an executable
// carrying them), in the order they appear, each followed by those it
// carries itself; the file's own header at offset 0 is not one.
inline std::vector<ElfFile> embedded_shared_objects(std::string_view file) {
  std::vector<ElfFile> out;
  for (std::size_t at = file.find(ELFMAG, 1); at != std::string_view::npos; at = file.find(ELFMAG, at + 1)) {
    auto elf = ElfFile::parse(file.substr(at));
    if (!elf || elf->type() != ET_DYN || elf->segments().empty()) continue;
    out.push_back(*elf);
    for (auto& inner : embedded_shared_objects(elf->bytes())) out.push_back(inner);
    at += elf->bytes().size() - 1;
  }
  return out;
}

}  // namespace testing_support
