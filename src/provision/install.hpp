#pragma once
// The runtime's download and its unpacking, together: a tar.gz is unpacked
// while it arrives, so that a first start takes about as long as the
// download alone.

#include <functional>
#include <string>

#include "core/result.hpp"
#include "provision/events.hpp"
#include "provision/fetch/download.hpp"
#include "provision/fetch/http.hpp"

namespace valdrenhof {

// Downloads `source` into its archive file, as download_archive does, and
// unpacks it into `runtime_folder`. A tar.gz is read back from the archive
// file as far as it is complete and unpacked meanwhile: the file stays the
// download's own (an interrupted run continues it by range), and the
// unpacking follows it from its start, starting over on an emptied folder
// whenever the download writes the file anew. Success means both ended
// well and the whole file matched its digest. When the download fails,
// whatever was unpacked from bytes nobody vouched for is removed with the
// folder; the download's failure is the one told.
//
// The page hears "download-progress" while the download runs, then
// "extract-progress" for whatever is left to unpack (at least once).
// Any other package type is unpacked after the download, as before.
//
// A download's failure reads as `download_failure` makes it of the
// download's own text.
using Retold = std::function<std::string(const std::string&)>;
Status download_and_unpack(const ArchiveSource& source, const std::string& runtime_folder, EventSink& events,
                           const http::Options& options, const DownloadBounds& bounds, const Retold& download_failure);

}  // namespace valdrenhof
