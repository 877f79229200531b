// The failure reader: whatever a failure text holds (its causes quote what
// servers and proxies sent), classify_failure ends, and its subject is a
// piece of the text or the store path it was given.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "provision/failure_kind.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrenhof;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kRoot = "/store/root";
  const FailureCause cause = classify_failure(text, kRoot);
  if (!cause.subject.empty() && cause.subject != kRoot && text.find(cause.subject) == std::string_view::npos) {
    std::abort();
  }
  if (cause.kind == FailureKind::other && !cause.subject.empty()) std::abort();
  return 0;
}
