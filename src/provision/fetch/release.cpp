#include "provision/fetch/release.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <set>

#include "core/store.hpp"
#include "core/util.hpp"
#include "provision/fetch/body_kind.hpp"

// Set from the build's VENDOR_API_BASE and VENDOR_DOWNLOAD_BASE; there are
// no defaults here, so that the build settings stay the one place that
// decides.
#if !defined(VALDRENHOF_VENDOR_API_BASE) || !defined(VALDRENHOF_VENDOR_DOWNLOAD_BASE)
#error "VALDRENHOF_VENDOR_API_BASE and VALDRENHOF_VENDOR_DOWNLOAD_BASE must be defined by the build"
#endif
// The fallback archive's SHA-256 from VENDOR_FALLBACK_SHA256, empty for none.
#ifndef VALDRENHOF_VENDOR_FALLBACK_SHA256
#error "VALDRENHOF_VENDOR_FALLBACK_SHA256 must be defined by the build"
#endif

namespace valdrenhof {
namespace {

constexpr std::string_view kOs = "linux";
constexpr std::string_view kFallbackArch = "amd64";
constexpr std::string_view kPackageType = "tar.gz";
constexpr std::string_view kFallbackVersion = "25+37";
constexpr std::uint32_t kFallbackFeature = 25;
constexpr std::uint64_t kFallbackSize = 117540219;

constexpr std::string_view kDecodeError = "error decoding response body";

using json = nlohmann::json;

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_https(std::string_view url) { return ascii_lower(url.substr(0, 8)) == "https://"; }

bool is_sha1(std::string_view v) {
  return v.size() == 40 &&
         std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// One element of the list as a release: the six keys, each with its type,
// and a file name that stays a plain name of its own in the store root.
Result<JavaRelease> release_of(const json& element) {
  const auto text = [&](const char* key) {
    const auto it = element.find(key);
    return it == element.end() ? nullptr : it->get_ptr<const json::string_t*>();
  };
  // Only numbers without sign, fraction or exponent are number_unsigned.
  const auto whole = [&](const char* key) {
    const auto it = element.find(key);
    return it == element.end() ? nullptr : it->get_ptr<const json::number_unsigned_t*>();
  };
  const auto *url = text("downloadUrl"), *type = text("packageType"), *version = text("version"),
             *filename = text("filename");
  const auto *feature = whole("featureVersion"), *size = whole("size");
  if (!url || !type || !version || !filename || !feature || !size ||
      *feature > std::numeric_limits<std::uint32_t>::max()) {
    return fail("release without all six keys of their types");
  }
  if (!is_plain_name(*filename) || is_store_name(*filename)) return fail("unusable file name");
  JavaRelease r{*url, static_cast<std::uint32_t>(*feature), *type, *version, *filename, *size, {}, {}};
  if (const auto* sha1 = text("sha1"); sha1 && is_sha1(*sha1)) r.sha1 = ascii_lower(*sha1);
  return r;
}

// Follows the parser through the answer and checks each release as soon as
// it is complete; only the first is kept, and nothing below the releases'
// own keys is built at all. Depths as the parser counts them: 0 the list,
// 1 a release, 2 a release's keys and values.
class ListCheck {
 public:
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    if (!error_.empty()) return false;
    switch (event) {
      case Event::array_start:
        return depth == 0 || (depth == 1 ? reject("release is not an object") : false);
      case Event::object_start:
        if (depth == 0) return reject("answer is not an array");
        if (depth > 1) return false;
        keys_.clear();
        return true;
      case Event::key: {
        const auto& key = parsed.get_ref<const json::string_t&>();
        if (depth != 2 || keys_.insert(key).second) return true;
        if (key == "sha1") return false;  // the first checksum stays
        return !kReleaseKeys.contains(key) || reject("repeated key \"" + key + "\"");
      }
      case Event::object_end:
        if (depth == 1) {
          auto release = release_of(parsed);
          if (!release) return reject(release.error());
          if (count_++ == 0) first_ = std::move(*release);
        }
        return false;  // checked: nothing more to keep
      case Event::value:
        return depth >= 2 || reject(depth == 0 ? "answer is not an array" : "release is not an object");
      case Event::array_end:
        return true;
    }
    return false;
  }

  // `text` as a whole, which the parser read as one value or not: what
  // came is named before an empty list is, so that a login page is not
  // taken for the vendor's empty answer.
  Result<JavaRelease> result(std::string_view text, bool parsed) const {
    if (!error_.empty()) return fail(std::string(kDecodeError) + ": " + error_);
    if (!parsed) return fail(std::string(kDecodeError) + ": not JSON (" + fetch::body_kind(text) +
                               (text.empty() ? "" : ", " + std::to_string(text.size()) + " bytes") + ")");
    if (count_ == 0) return fail("the release list is empty");
    return first_;
  }

 private:
  static inline const std::set<std::string, std::less<>> kReleaseKeys = {
      "downloadUrl", "featureVersion", "packageType", "version", "filename", "size"};

  bool reject(std::string why) {
    error_ = std::move(why);
    return false;
  }

  std::set<std::string, std::less<>> keys_;  // of the release being read
  JavaRelease first_;
  std::size_t count_ = 0;
  std::string error_;
};

// Pieces of the answer as the HTTP client hands them over.
constexpr std::size_t kAnswerPiece = 16 * 1024;

// The API a run asks: `api_base`, or when empty the vendor's as fixed at
// build time.
std::string_view api_base_or_default(std::string_view api_base) {
  return api_base.empty() ? std::string_view(VALDRENHOF_VENDOR_API_BASE) : api_base;
}

std::string release_url(std::string_view api_base) {
  api_base = api_base_or_default(api_base);
  if (api_base.ends_with('/')) api_base.remove_suffix(1);
  std::string url(api_base);
  url += kReleaseQuery;
  return url;
}

}  // namespace

Status ReleaseAnswer::add(std::span<const char> piece) {
  const std::string_view bytes(piece.data(), piece.size());
  if (text_.empty() && bytes.starts_with('\xEF')) return fail(std::string(kDecodeError) + ": byte-order mark");
  if (bytes.size() > kReleaseAnswerLimit - text_.size()) return fail(std::string(kDecodeError) + ": answer too large");
  if (bytes.find('\0') != std::string_view::npos) return fail(std::string(kDecodeError) + ": NUL byte");
  try {
    text_.append(bytes);
  } catch (const std::exception& e) {  // out of memory
    return fail(std::string(kDecodeError) + ": " + e.what());
  }
  return {};
}

Result<JavaRelease> ReleaseAnswer::first_release() const {
  try {
    ListCheck check;
    // strict: one value and nothing but white space after it.
    const json parsed = json::parse(text_, std::ref(check), /*allow_exceptions=*/false);
    return check.result(text_, !parsed.is_discarded());
  } catch (const std::exception& e) {  // out of memory
    return fail(std::string(kDecodeError) + ": " + e.what());
  }
}

Result<JavaRelease> read_release_list(std::string_view answer) {
  ReleaseAnswer list;
  if (auto added = list.add(answer); !added) return fail(added.error());
  return list.first_release();
}

Result<JavaRelease> fetch_latest_release(std::string_view api_base, const http::Options& options,
                                         std::chrono::milliseconds time_limit) {
  http::Options bounded = options;
  bounded.give_up_at = std::min(options.give_up_at, std::chrono::steady_clock::now() + time_limit);
  if (bounded.connect_limit.count() <= 0 || bounded.connect_limit > kDiscoveryConnectLimit) {
    bounded.connect_limit = kDiscoveryConnectLimit;
  }
  auto response = http::get(release_url(api_base), bounded);
  if (!response) return fail(response.error());
  if (auto status = response->error_for_status(); !status) return fail(status.error());
  ReleaseAnswer answer;
  const auto add = [&answer](std::span<const char> piece) -> Result<http::Take> {
    if (auto added = answer.add(piece); !added) return fail(std::move(added.error()));
    return http::Take::more;
  };
  if (auto streamed = response->stream(kAnswerPiece, add); !streamed) return fail(std::move(streamed.error().text));
  auto release = answer.first_release();
  // What came over HTTPS does not send the download to cleartext: the
  // fallback, fixed at build time, is the better choice then.
  if (release && is_https(api_base_or_default(api_base)) && !is_https(release->downloadUrl)) {
    return fail("download address is not https: " + release->downloadUrl);
  }
  return release;
}

JavaRelease fallback_release() {
  JavaRelease r;
  r.filename = "bellsoft-jre" + std::string(kFallbackVersion) + "-" + std::string(kOs) + "-" +
               std::string(kFallbackArch) + "-full." + std::string(kPackageType);
  r.downloadUrl = std::string(VALDRENHOF_VENDOR_DOWNLOAD_BASE) + "/bell-sw/Liberica/releases/download/" +
                  std::string(kFallbackVersion) + "/" + r.filename;
  r.packageType = kPackageType;
  r.version = kFallbackVersion;
  r.featureVersion = kFallbackFeature;
  r.size = kFallbackSize;
  r.sha256 = ascii_lower(VALDRENHOF_VENDOR_FALLBACK_SHA256);
  return r;
}

Discovery discover_release(std::string_view api_base, const http::Options& options,
                           std::chrono::milliseconds time_limit) {
  auto latest = fetch_latest_release(api_base, options, time_limit);
  if (latest) {
    if (tracing()) trace("release", latest->version + " as listed at " + release_url(api_base));
    return {std::move(*latest), {}};
  }
  Discovery fallback{fallback_release(), std::move(latest.error())};
  if (tracing()) {
    trace("release", "the fixed release " + fallback.release.version + ", since the list could not be read: " +
                         fallback.fallback_cause);
  }
  return fallback;
}

std::vector<std::string> first_addresses(std::string_view api_base) {
  return {release_url(api_base), fallback_release().downloadUrl};
}

std::string with_fallback_cause(const std::string& error, const Discovery& discovery) {
  if (discovery.fallback_cause.empty()) return error;
  return error + " (the release list could not be read: " + discovery.fallback_cause +
         "; the fixed release was used)";
}

JavaRelease resolve_release(std::string_view api_base, const http::Options& options,
                            std::chrono::milliseconds time_limit) {
  return discover_release(api_base, options, time_limit).release;
}

}  // namespace valdrenhof
