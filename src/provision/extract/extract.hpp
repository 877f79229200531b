#pragma once
// Unpacking the downloaded runtime archive into the runtime folder, with
// "extract-progress" events on the way.
//
// The first component of every path is dropped, so the runtime's bin/java
// lands directly in the runtime folder. Nothing is ever created, changed or
// linked outside the runtime folder, whatever the archive holds: entries
// whose folder lies outside are skipped. A failure stops the extraction and
// leaves what was written so far; the archive file stays.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "provision/events.hpp"

namespace valdrenhof {

// "tar.gz" (exactly, byte for byte) unpacks a gzip-compressed tar; any
// other package type is read as a zip archive.
Status extract_archive(const std::string& archive_path, const std::string& runtime_folder,
                       std::string_view package_type, EventSink& events);

}  // namespace valdrenhof
