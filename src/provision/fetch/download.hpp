#pragma once
// Streams a runtime archive into the store and reports how far it got.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "provision/events.hpp"
#include "provision/fetch/http.hpp"

namespace valdrenhof {

// Fetches `url` into `archive_path` (created or truncated, 0666 before the
// umask), 8192 bytes at a time, each piece written before the next is read.
// Sends "download-progress" with `size` as the total, at most one per 300 ms
// on the monotonic clock, the first piece always. A failure leaves the partial
// file where it is.
//
// `size` bounds the body: a Content-Length beyond what is missing fails
// before anything is written, and a body that runs past it fails at once.
//
// With `expected_sha1` (40 hex digits, either case) the archive must have
// that SHA-1 digest, or the download fails naming the file and both digests
// and removes the file. Because the whole file is checked then, a shorter
// file left by an earlier attempt is continued with a range request instead
// of fetched again; progress then counts from what was already there. A
// server that ignores or garbles the range gets the file from the start.
Status download_archive(const std::string& url, const std::string& archive_path, std::uint64_t size,
                        EventSink& events, std::string_view expected_sha1 = {});
Status download_archive(const std::string& url, const std::string& archive_path, std::uint64_t size,
                        EventSink& events, std::string_view expected_sha1, const http::Options& options);

}  // namespace valdrenhof
