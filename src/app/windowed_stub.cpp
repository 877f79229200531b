#include <unistd.h>

#include <string_view>

#include "core/startup.hpp"

namespace valdrenhof {

// Stand-in until the window half is carried by the executable.
int run_windowed() {
  constexpr std::string_view text =
      "Valdrenhof: no recent Java runtime is installed, and this build cannot open the "
      "installer window.\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size());
  return 2;
}

}  // namespace valdrenhof
