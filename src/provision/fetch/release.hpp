#pragma once
// Which Java runtime to install: the vendor's latest JRE 25 for Linux on
// x86-64, or a fixed release when the vendor's API cannot be used.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "core/result.hpp"
#include "provision/fetch/http.hpp"

namespace valdrenhof {

// One release as the vendor's API lists it. The keys keep the API's own
// spelling.
struct JavaRelease {
  std::string downloadUrl;
  std::uint32_t featureVersion = 0;
  std::string packageType;
  std::string version;
  // Joined to the store root; always a plain file name, and never one of
  // the store's own.
  std::string filename;
  std::uint64_t size = 0;
  std::string sha1;  // empty when absent or not 40 hex digits; lower case otherwise
  // Not in the API's answer: pinned at build time for the fallback, empty
  // otherwise; lower case.
  std::string sha256;

  bool operator==(const JavaRelease&) const = default;
};

// The path and query of the release request, after the API base.
inline constexpr std::string_view kReleaseQuery =
    "/v1/liberica/releases?version-modifier=latest&version-feature=25&bitness=64"
    "&os=linux&arch=x86&package-type=tar.gz&bundle-type=jre-full";

// The vendor's answer runs to a few kilobytes; one larger than this is
// refused without reading further.
inline constexpr std::size_t kReleaseAnswerLimit = 1024 * 1024;
// How long discovery may take as a whole, however slowly the answer comes.
inline constexpr std::chrono::milliseconds kDiscoveryTimeLimit = std::chrono::seconds(60);
// How long connecting to the API may take, a proxy's tunnel and the TLS
// handshake included: a proxy or a network that silently drops packets
// costs this, not a whole wait, before the fixed release is taken.
inline constexpr std::chrono::milliseconds kDiscoveryConnectLimit = std::chrono::seconds(5);

// An empty `api_base` below stands for the vendor's API fixed at build
// time.
//
// Asks the vendor's API at `api_base` (e.g. "https://127.0.0.1:8443") and
// returns the first release it lists. Gives up after `time_limit`, and after
// kDiscoveryConnectLimit when no connection is made by then (or the
// options' own connect limit, when shorter).
Result<JavaRelease> fetch_latest_release(std::string_view api_base, const http::Options& options,
                                         std::chrono::milliseconds time_limit = kDiscoveryTimeLimit);

// Liberica JRE 25+37 on the vendor's download host fixed at build time.
JavaRelease fallback_release();

// What discovery decided, and why it took the fallback when it did.
struct Discovery {
  JavaRelease release;
  // Empty when the release list was read; else the failure that made the
  // fixed release the choice.
  std::string fallback_cause;
};

// The latest release, or the fallback when asking fails for any reason,
// with that reason. Never fails. An empty `api_base` is the build's own
// API; `options` are the run's own (its trust, its desktop proxy), bounded
// further for discovery.
Discovery discover_release(std::string_view api_base, const http::Options& options,
                           std::chrono::milliseconds time_limit = kDiscoveryTimeLimit);

// A failure of the download of `discovery`'s release, saying, when that
// release is the fixed one, why the list could not be read: a player behind
// a broken proxy sees both failures, the first one's cause often the real
// one.
std::string with_fallback_cause(const std::string& error, const Discovery& discovery);

// The addresses a run asks first: the release list at `api_base` and the
// fixed release's download.
std::vector<std::string> first_addresses(std::string_view api_base);

// The release alone.
JavaRelease resolve_release(std::string_view api_base, const http::Options& options,
                            std::chrono::milliseconds time_limit = kDiscoveryTimeLimit);

// The API's answer, taken as it arrives. What cannot be the vendor's is
// refused at once, without reading further: more than kReleaseAnswerLimit
// bytes, a NUL byte (nlohmann reads one as the end of the input, so anything
// could follow the list), a leading byte-order mark (nlohmann skips one).
class ReleaseAnswer {
 public:
  Status add(std::span<const char> piece);
  // The answer must be one JSON array of release objects and nothing but
  // white space after it. Every element must be usable, and the array must
  // not be empty; returns the first element.
  Result<JavaRelease> first_release() const;

 private:
  std::string text_;
};

// A whole answer through ReleaseAnswer.
Result<JavaRelease> read_release_list(std::string_view answer);

}  // namespace valdrenhof
