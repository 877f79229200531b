// The tar.gz unpacker on fuzzed tar streams (gzip-compressed here first, so
// that the mutations reach the tar layer; the gzip layer has its own
// target): whatever the entries say, nothing outside the runtime folder
// changes.

#include <cstdint>
#include <string>

#include "provision/extract/tar.hpp"
#include "support/archives.hpp"
#include "unpack_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string tar(reinterpret_cast<const char*>(data), size);
  fuzzing::check_unpack(testing_support::gzip(tar), [](const fuzzing::Workspace& w) {
    testing_support::RecordingSink events;
    (void)valdrenhof::unpack_tar_gz_with(w.archive.string(), w.runtime.string(), events,
                                         valdrenhof::Inflation::in_line);
  });
  return 0;
}
