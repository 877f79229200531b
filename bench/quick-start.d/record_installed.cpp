// Writes the list of installed files into a runtime folder, as a run does
// when it has unpacked one, so that the benchmark's store is checked the
// way a player's is.
#include <cstdio>

#include "core/installed.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: record_installed RUNTIME_FOLDER\n", stderr);
    return 2;
  }
  if (auto recorded = valdrenhof::record_installed(argv[1]); !recorded) {
    std::fprintf(stderr, "%s\n", recorded.error().c_str());
    return 1;
  }
  return 0;
}
