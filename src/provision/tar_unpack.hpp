#pragma once
// The tar.gz method with the inflation strategy chosen by the caller, for
// the tests and the benchmark to hold both ways to the same results.

#include <string>

#include "core/result.hpp"
#include "provision/events.hpp"
#include "provision/gzip_stream.hpp"

namespace valdrenhof {

Status unpack_tar_gz_with(const std::string& archive_path, const std::string& runtime_folder, EventSink& events,
                          Inflation how);

}  // namespace valdrenhof
