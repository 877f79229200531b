#pragma once
// The tar.gz method: gzip inflated by our own decoder, tar read by
// libarchive, every entry written by our own code.

#include <string>

#include "core/result.hpp"
#include "provision/events.hpp"
#include "provision/extract/gzip_stream.hpp"

namespace valdrenhof {

// Progress counts archive bytes read from the file out of the file's size,
// one event after every read of up to 32768 bytes (a read at the end of the
// file that returns nothing included). The tar reading ends at the first
// all-zero header block; what follows it is decoded and dropped, only to
// check the gzip trailer's CRC-32 and length.
Status unpack_tar_gz(const std::string& archive_path, const std::string& runtime_folder, EventSink& events);

// The same with the inflation strategy chosen by the caller, for the tests
// and the benchmark to hold both ways to the same results.
Status unpack_tar_gz_with(const std::string& archive_path, const std::string& runtime_folder, EventSink& events,
                          Inflation how);

}  // namespace valdrenhof
