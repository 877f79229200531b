// Build tool: writes the C++ source that tells a program what one carried
// part is (its section, digest and the name it runs under), from the very
// bytes that go into the section.
//   carry_part FILE FUNCTION SECTION RUN_NAME OUT_CPP

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/util/digest.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s FILE FUNCTION SECTION RUN_NAME OUT_CPP\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (!in || bytes.empty()) {
    std::fprintf(stderr, "carry_part: cannot read %s\n", argv[1]);
    return 1;
  }
  char digest[32];
  std::snprintf(digest, sizeof digest, "0x%016" PRIx64 "ULL", valdrenhof::carry_digest(bytes));
  const std::string text = std::string("// Generated from ") + argv[1] + ".\n" +
                           "#include \"app/carried.hpp\"\n\n"
                           "namespace valdrenhof::carried {\n"
                           "CarriedPart " + argv[2] + "() { return {\"" + argv[3] + "\", " + digest +
                           ", \"" + argv[4] + "\"}; }\n"
                           "}  // namespace valdrenhof::carried\n";
  std::ofstream out(argv[5], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "carry_part: cannot write %s\n", argv[5]);
    return 1;
  }
  return 0;
}
