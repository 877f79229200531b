#pragma once
// One attempt to fetch the archive from one host.

#include <string>

#include "provision/events.hpp"
#include "provision/fetch/digest.hpp"
#include "provision/fetch/download.hpp"
#include "provision/fetch/pace.hpp"
#include "provision/fetch/range.hpp"

namespace valdrenhof::fetch {

// Continues what is on disk (when `check` can vouch for the whole), writes
// the body (split into ranged parts when slow), and checks the whole file.
// A file that fails the check is removed. A connection whose rest would
// take longer than `bounds.slow_rest` at its rate over the probe is given up
// (Blame::slow, the rest kept to be continued) when `elsewhere` says another
// host is worth trying. Changes to the file are told to `arrival` first
// when there is one.
Attempt fetch_from(const std::string& url, const ArchiveSource& source, const Check& check, EventSink& events,
                   DownloadPace& pace, const http::Options& options, const DownloadBounds& bounds,
                   const Elsewhere& elsewhere, Arrival* arrival);

}  // namespace valdrenhof::fetch
