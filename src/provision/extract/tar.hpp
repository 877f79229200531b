#pragma once
// The tar.gz method: gzip inflated by our own decoder, tar read by
// libarchive, every entry written by our own code.

#include <string>

#include "core/result.hpp"
#include "provision/events.hpp"
#include "provision/arrival.hpp"
#include "provision/extract/gzip_stream.hpp"
#include "provision/extract/progress_reader.hpp"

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

// The same while the download is still writing the archive: reads as far as
// `arrival` says the file is complete, waiting for more, and stops with a
// failure as soon as the file is being written anew (the caller then starts
// over on an empty runtime folder). `size` is the archive's listed size, the
// progress's total. Progress goes to `on_progress`, which decides what the
// page hears of it while the download still runs.
Status unpack_tar_gz_arriving(const std::string& archive_path, std::uint64_t size, const std::string& runtime_folder,
                              const Arrival& arrival, ProgressReader::OnProgress on_progress);

}  // namespace valdrenhof
