// Finding a carried file's section in an executable's bytes (or a file's,
// read piece by piece), and refusing every table that points outside them.

#include <gtest/gtest.h>
#include <elf.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/elf_section.hpp"
#include "core/util.hpp"

using namespace valdrenhof;

namespace {

// A minimal ELF file: header, the payload, the name table, then three
// section headers (the null one, the names, the payload's), and `tail`
// after it all, as a jar rides after our executable.
struct TinyElf {
  std::vector<unsigned char> bytes;
  std::size_t payload_at = 0;

  Elf64_Ehdr& header() { return *reinterpret_cast<Elf64_Ehdr*>(bytes.data()); }
  Elf64_Shdr& section(std::size_t i) {
    return *reinterpret_cast<Elf64_Shdr*>(bytes.data() + header().e_shoff + i * sizeof(Elf64_Shdr));
  }
};

TinyElf tiny_elf(const std::string& payload, const std::string& name, const std::string& tail = "") {
  const std::string names = std::string("\0.shstrtab\0", 11) + name + '\0';
  TinyElf f;
  f.payload_at = sizeof(Elf64_Ehdr);
  const std::size_t names_at = f.payload_at + payload.size();
  const std::size_t table_at = (names_at + names.size() + 7) / 8 * 8;
  f.bytes.assign(table_at + 3 * sizeof(Elf64_Shdr), 0);
  std::memcpy(f.bytes.data() + f.payload_at, payload.data(), payload.size());
  std::memcpy(f.bytes.data() + names_at, names.data(), names.size());

  auto& h = f.header();
  std::memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = ELFCLASS64;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_type = ET_DYN;
  h.e_machine = EM_X86_64;
  h.e_ehsize = sizeof(Elf64_Ehdr);
  h.e_shoff = table_at;
  h.e_shentsize = sizeof(Elf64_Shdr);
  h.e_shnum = 3;
  h.e_shstrndx = 1;
  auto& strtab = f.section(1);
  strtab.sh_name = 1;
  strtab.sh_type = SHT_STRTAB;
  strtab.sh_offset = names_at;
  strtab.sh_size = names.size();
  auto& carried = f.section(2);
  carried.sh_name = 11;
  carried.sh_type = SHT_PROGBITS;
  carried.sh_offset = f.payload_at;
  carried.sh_size = payload.size();
  f.bytes.insert(f.bytes.end(), tail.begin(), tail.end());
  return f;
}

// What both finders give: in the bytes, and in the same bytes as a file read
// piece by piece, which must agree.
std::optional<std::string> found(const TinyElf& f, std::string_view name) {
  const auto bytes = elf_section(f.bytes, name);
  std::optional<std::string> in_memory;
  if (bytes) in_memory = std::string(bytes->begin(), bytes->end());
  UniqueFd file(::memfd_create("elf", MFD_CLOEXEC));
  EXPECT_TRUE(file && write_all(file.get(), f.bytes.data(), f.bytes.size()));
  EXPECT_EQ(read_elf_section(file.get(), name, 1 << 20), in_memory) << "read from a file";
  return in_memory;
}

TEST(ElfSection, FindsTheNamedSectionAndNothingElse) {
  const auto f = tiny_elf("the module", ".valdrenhof.window_module", "PK\x05\x06 a jar after us");
  EXPECT_EQ(found(f, ".valdrenhof.window_module"), "the module");
  EXPECT_EQ(found(f, ".valdrenhof.webview_module"), std::nullopt);
  EXPECT_EQ(found(f, ".valdrenhof"), std::nullopt);  // a prefix of the name is not the name
  EXPECT_EQ(found(f, ".shstrtab"), std::nullopt);    // the name table is not a carried file
  EXPECT_EQ(found(tiny_elf("", ".x"), ".x"), "");
  // More than the reader may take is not read.
  const auto big = tiny_elf(std::string(100, 'x'), ".x");
  UniqueFd file(::memfd_create("elf", MFD_CLOEXEC));
  ASSERT_TRUE(file && write_all(file.get(), big.bytes.data(), big.bytes.size()));
  EXPECT_EQ(read_elf_section(file.get(), ".x", 99), std::nullopt);
  EXPECT_EQ(read_elf_section(file.get(), ".x", 100), std::string(100, 'x'));
}

TEST(ElfSection, RefusesTablesThatPointOutsideTheFile) {
  const std::string name = ".valdrenhof.full_program";
  struct Case {
    const char* name;
    std::function<void(TinyElf&)> spoil;
  } cases[] = {
      {"not ELF", [](TinyElf& f) { f.bytes[1] = 'X'; }},
      {"32-bit", [](TinyElf& f) { f.header().e_ident[EI_CLASS] = ELFCLASS32; }},
      {"big-endian", [](TinyElf& f) { f.header().e_ident[EI_DATA] = ELFDATA2MSB; }},
      {"odd section header size", [](TinyElf& f) { f.header().e_shentsize = 32; }},
      {"no sections", [](TinyElf& f) { f.header().e_shnum = 0; }},
      {"name table index past the table", [](TinyElf& f) { f.header().e_shstrndx = 3; }},
      {"name table is not one", [](TinyElf& f) { f.section(1).sh_type = SHT_PROGBITS; }},
      {"section table past the end", [](TinyElf& f) { f.bytes.resize(f.bytes.size() - 1); }},
      {"section table far past the end", [](TinyElf& f) { f.header().e_shoff = ~0ULL - 8; }},
      {"name table past the end", [](TinyElf& f) { f.section(1).sh_size = f.bytes.size(); }},
      {"name past the name table", [](TinyElf& f) { f.section(2).sh_name = 1000; }},
      {"name without its end", [](TinyElf& f) { f.section(1).sh_size -= 1; }},
      {"contents past the end", [](TinyElf& f) { f.section(2).sh_size = f.bytes.size(); }},
      {"contents wrapping around", [](TinyElf& f) { f.section(2).sh_size = ~0ULL; }},
      {"contents far past the end", [](TinyElf& f) { f.section(2).sh_offset = ~0ULL - 2; }},
      {"file shorter than a header", [](TinyElf& f) { f.bytes.resize(sizeof(Elf64_Ehdr) - 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = tiny_elf("payload", name);
    ASSERT_EQ(found(f, name), "payload");
    c.spoil(f);
    EXPECT_EQ(found(f, name), std::nullopt);
  }
}

}  // namespace
