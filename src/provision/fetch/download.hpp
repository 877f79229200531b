#pragma once
// Streams a runtime archive into the store and reports how far it got.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "provision/arrival.hpp"
#include "provision/events.hpp"
#include "provision/fetch/http.hpp"

namespace valdrenhof {

// How long a download puts up with a bad connection, and when it splits a
// slow one. Parameters so that tests can make them short.
struct DownloadBounds {
  // A connection that brings fewer than `floor_bytes` in `stall_limit`
  // (the head too, connecting included) is given up: a frozen or trickling
  // connection never recovers on its own, while another host or a new
  // connection often gets through.
  std::chrono::milliseconds stall_limit{std::chrono::seconds(8)};
  std::uint64_t floor_bytes = 16 * 1024;
  // Rounds over all hosts; between rounds a pause that starts at
  // `first_pause` and doubles.
  unsigned rounds = 4;
  std::chrono::milliseconds first_pause{std::chrono::seconds(2)};
  // A download whose file has not grown by this moment asks no further
  // host and starts no further round: a caller with a runtime to fall back
  // on stops waiting for one that brings nothing. The attempt under way
  // still ends by the stall rule.
  std::chrono::steady_clock::time_point nothing_by = std::chrono::steady_clock::time_point::max();
  // A connection slower than `split_below` bytes per second over its first
  // `probe` is joined by a ranged connection for the archive's last bytes;
  // when the two bring a third more than the first alone, the rest is
  // fetched over up to `max_parts` ranged connections. Only when the rest
  // is at least `split_min` bytes.
  std::chrono::milliseconds probe{std::chrono::seconds(1)};
  std::uint64_t split_below = 8 * 1024 * 1024;
  std::uint64_t split_min = 4 * 1024 * 1024;
  unsigned max_parts = 4;
  // A connection whose rest would take longer than this at its rate over
  // the probe is left for another host whose speed is not known yet, or
  // known to be at least `faster_by` times its own; the rest is continued
  // there. Each host is left so at most once in a download, so the faster
  // of two is kept. Five minutes leave a host that brings the 117 MB
  // archive at under about 390 KB/s, a crawl (2 KiB/s: 16 hours) after the
  // first probe; on a link that slow by itself the mirror is tried once and
  // kept, no slower than the host it replaced.
  std::chrono::milliseconds slow_rest{std::chrono::minutes(5)};
  unsigned faster_by = 2;
};

// What to fetch, and what vouches for it.
struct ArchiveSource {
  std::string url;
  std::string archive_path;
  std::uint64_t size = 0;
  // 40 hex digits, either case; empty when unknown.
  std::string sha1;
  // 64 hex digits, either case; used when there is no SHA-1.
  std::string sha256;
  // Base URLs of hosts that serve the same paths as `url`'s host; used only
  // when a digest is known, since only the digest can tell their bytes good.
  std::vector<std::string> mirrors;
  // The release's packaging ("tar.gz", "zip"): a body that does not begin
  // as such an archive does is no archive. Empty: not checked.
  std::string package_type{};
};

// Fetches the archive into its path (created or truncated, 0666 before the
// umask), 8192 bytes at a time, each piece written before the next is read.
// Sends "download-progress" with `size` as the total (bytes on disk), at most
// one per 300 ms on the monotonic clock, the first piece always. A failure
// leaves the partial file where it is.
//
// `size` bounds the body: a Content-Length beyond what is missing fails
// before anything is written, and a body that runs past it fails at once.
//
// With a digest the archive must match it, or the attempt fails naming the
// file and both digests and removes the file. Because the whole file is
// checked then, a shorter file left by an earlier attempt is continued with
// a range request instead of fetched again (progress then counts from what
// was already there), a slow connection may be split into ranged parts,
// and the mirrors are tried after the release's own host. A server that
// ignores or garbles the range gets the file from the start.
//
// A body whose first bytes are not those of the listed package type's
// archives (a network's login page, say) fails at once with what it is, and
// nothing of it is kept; a partial file that does not begin so is never
// continued.
//
// Hosts are tried in order, each attempt continuing what is on disk, for
// `bounds.rounds` rounds with growing pauses between. A host whose failure
// would come again is not asked again: an untrusted certificate, a client
// error other than 408 and 429, a body that is no archive, other bytes than
// the digest's (a continued file that fails it is fetched from that host's
// start once, to tell whose bytes were wrong). A slow host is left for a
// faster one, as `bounds` says. A failure on this side (the file) ends the
// download at once. Every switch to another host and every pause is told
// with "retrying" first. When every host failed, the text is the release
// host's last failure, followed by the mirrors' when there were any.
//
// With `arrival`, every change to the file is told there before it is made,
// and how far its beginning is complete as it grows, so that a reader can
// follow the download; finishing it is the caller's.
Status download_archive(const ArchiveSource& source, EventSink& events, const http::Options& options,
                        const DownloadBounds& bounds = {}, Arrival* arrival = nullptr);

// The mirrors fixed at build time (VENDOR_DOWNLOAD_MIRRORS), in order.
std::vector<std::string> build_download_mirrors();

// `mirror_base` with the path (and query) of `url` appended.
std::string mirror_url(std::string_view mirror_base, std::string_view url);

}  // namespace valdrenhof
