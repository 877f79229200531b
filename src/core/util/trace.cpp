#include "core/util/trace.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/util/io.hpp"

namespace valdrenhof {

bool tracing() noexcept {
  static const bool on = [] {
    const char* v = std::getenv(kTraceVariable);
    return v != nullptr && *v != '\0';
  }();
  return on;
}

void trace(std::string_view topic, std::string_view line) noexcept try {
  if (!tracing()) return;
  std::string text = "valdrenhof: ";
  text.append(topic).append(": ").append(line).push_back('\n');
  // Whole, retrying what the system cuts short; a failed write is the
  // reader's loss only.
  (void)write_all(STDERR_FILENO, text.data(), text.size());
} catch (...) {
  // Out of memory: the line is lost, the run goes on.
}

}  // namespace valdrenhof
