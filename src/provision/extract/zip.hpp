#pragma once
// The zip method: every entry listed in the central directory, written by
// our own code below the runtime folder.

#include <string>

#include "core/result.hpp"
#include "provision/events.hpp"

namespace valdrenhof {

// Progress counts finished entries out of the entries in the central
// directory, one event after each.
Status unpack_zip(const std::string& archive_path, const std::string& runtime_folder, EventSink& events);

}  // namespace valdrenhof
