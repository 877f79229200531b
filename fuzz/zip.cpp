// The zip unpacker on fuzzed archives: whatever the central directory and
// the entries say, nothing outside the runtime folder changes.

#include <cstdint>
#include <string>

#include "provision/extract/zip.hpp"
#include "unpack_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::check_unpack(std::string(reinterpret_cast<const char*>(data), size), [](const fuzzing::Workspace& w) {
    testing_support::RecordingSink events;
    (void)valdrenhof::unpack_zip(w.archive.string(), w.runtime.string(), events);
  });
  return 0;
}
