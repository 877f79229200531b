// The executable and every program and module it carries are built
// hardened: position independent, relocations resolved at load and then
// made read-only (full RELRO), stack canaries, and fortified libc calls.
// The executable itself is linked statically: its libc calls are its own
// symbols rather than imports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/elf.hpp"
#include "support/fs.hpp"

namespace {

using testing_support::ElfFile;

TEST(Hardening, ExecutableAndModulesHaveFullRelroCanariesAndFortifiedCalls) {
  const std::string file = testing_support::read_file(EXECUTABLE);
  const auto executable = ElfFile::parse(file);
  ASSERT_TRUE(executable) << EXECUTABLE;
  const auto modules = testing_support::embedded_shared_objects(file);
  // The full program, and the window and web view modules beside it.
  ASSERT_EQ(modules.size(), 3u) << "inside " << EXECUTABLE;

  std::vector<std::pair<std::string, ElfFile>> binaries = {{"the executable", *executable}};
  for (std::size_t i = 0; i < modules.size(); ++i) {
    binaries.emplace_back("embedded object " + std::to_string(i + 1), modules[i]);
  }
  for (const auto& [name, elf] : binaries) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(elf.has_segment(PT_GNU_RELRO));
    EXPECT_TRUE(elf.dynamic(DT_FLAGS).value_or(0) & DF_BIND_NOW);
    EXPECT_TRUE(elf.dynamic(DT_FLAGS_1).value_or(0) & DF_1_NOW);
    EXPECT_EQ(elf.type(), ET_DYN);
    auto imports = elf.imported_symbols();
    if (!elf.has_segment(PT_INTERP) && elf.type() == ET_DYN && elf.dynamic(DT_NEEDED) == std::nullopt) {
      imports = elf.defined_symbols();  // static: libc is inside
    }
    EXPECT_TRUE(imports.contains("__stack_chk_fail"));
    std::vector<std::string> fortified;
    for (const auto& symbol : imports) {
      if (symbol.starts_with("__") && symbol.ends_with("_chk") && symbol != "__stack_chk_fail") {
        fortified.push_back(symbol);
      }
    }
    EXPECT_FALSE(fortified.empty()) << "no fortified call";
  }
}

}  // namespace
