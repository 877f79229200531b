#include "provision/fetch/release.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <limits>
#include <streambuf>

#ifndef VALDRENHOF_VENDOR_API_BASE
#define VALDRENHOF_VENDOR_API_BASE "https://api.bell-sw.com"
#endif
#ifndef VALDRENHOF_VENDOR_DOWNLOAD_BASE
#define VALDRENHOF_VENDOR_DOWNLOAD_BASE "https://github.com"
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

// The API's answer, checked event by event so that nothing but the current
// element is ever held.
class ReleaseListReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 2) {
      if (field_ == Field::featureVersion && v <= std::numeric_limits<std::uint32_t>::max()) {
        current_.featureVersion = static_cast<std::uint32_t>(v);
        return true;
      }
      if (field_ == Field::size) {
        current_.size = v;
        return true;
      }
    }
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& v) override {
    if (depth_ == 2) {
      switch (field_) {
        case Field::downloadUrl: current_.downloadUrl = std::move(v); return true;
        case Field::packageType: current_.packageType = std::move(v); return true;
        case Field::version: current_.version = std::move(v); return true;
        case Field::filename: current_.filename = std::move(v); return true;
        case Field::sha1:
          if (is_sha1(v)) {
            for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            current_.sha1 = std::move(v);
          }
          return true;
        default: break;
      }
    }
    return scalar();
  }
  bool binary(binary_t&) override { return reject("unexpected binary value"); }

  bool start_object(std::size_t) override {
    if (depth_ == 1) {
      current_ = {};
      seen_ = 0;
      sha1_seen_ = false;
      depth_ = 2;
      return true;
    }
    return open_nested();
  }
  bool key(string_t& k) override {
    if (depth_ != 2) return true;
    field_ = field_of(k);
    if (field_ == Field::other) return true;
    if (field_ == Field::sha1) {
      // A repeated checksum key keeps the first value, like any reader that
      // stops at the first match would.
      if (sha1_seen_) field_ = Field::other;
      sha1_seen_ = true;
      return true;
    }
    const unsigned bit = 1u << static_cast<unsigned>(field_);
    if (seen_ & bit) return reject("repeated key \"" + k + "\"");
    seen_ |= bit;
    return true;
  }
  bool end_object() override {
    if (depth_ > 2) return close_nested();
    // The end of one release.
    if (seen_ != kAllFields) return reject("release without all six keys");
    const std::string& f = current_.filename;
    if (f.empty() || f == "." || f == ".." || f.find('/') != std::string::npos ||
        f.find('\0') != std::string::npos) {
      return reject("file name is not a plain name");
    }
    if (count_++ == 0) first_ = std::move(current_);
    depth_ = 1;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0 && !top_seen_) {
      top_seen_ = true;
      depth_ = 1;
      return true;
    }
    return open_nested();
  }
  bool end_array() override {
    if (depth_ == 1) {
      depth_ = 0;
      return true;
    }
    return close_nested();
  }
  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception&) override {
    return reject("not JSON near \"" + token + "\"");
  }

  Result<JavaRelease> result() {
    if (!error_.empty()) return fail(std::string(kDecodeError) + ": " + error_);
    if (count_ == 0) return fail("the release list is empty");
    return first_;
  }

 private:
  enum class Field : unsigned { downloadUrl, featureVersion, packageType, version, filename, size, sha1, other };
  static constexpr unsigned kAllFields = (1u << 6) - 1;

  static Field field_of(std::string_view k) {
    if (k == "downloadUrl") return Field::downloadUrl;
    if (k == "featureVersion") return Field::featureVersion;
    if (k == "packageType") return Field::packageType;
    if (k == "version") return Field::version;
    if (k == "filename") return Field::filename;
    if (k == "size") return Field::size;
    if (k == "sha1") return Field::sha1;
    return Field::other;
  }

  static bool is_sha1(std::string_view v) {
    if (v.size() != 40) return false;
    for (char c : v) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }

  // A scalar that none of the handlers above took: fine inside an ignored
  // key's value, wrong anywhere else.
  bool scalar() {
    if (depth_ > 2) return true;
    if (depth_ == 2 && (field_ == Field::other || field_ == Field::sha1)) return true;
    if (depth_ == 2) return reject("wrong type or range for a release key");
    return reject(depth_ == 0 ? "answer is not an array" : "release is not an object");
  }

  bool open_nested() {
    if (depth_ == 0) return reject("more than one top-level value");
    if (depth_ == 1) return reject("release is not an object");
    if (depth_ == 2 && field_ != Field::other && field_ != Field::sha1) {
      return reject("wrong type for a release key");
    }
    ++depth_;
    return true;
  }
  bool close_nested() {
    --depth_;
    return true;
  }

  bool reject(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  unsigned depth_ = 0;  // 1: in the list, 2: in a release, more: in an ignored value
  bool top_seen_ = false;
  Field field_ = Field::other;
  unsigned seen_ = 0;
  bool sha1_seen_ = false;
  JavaRelease current_;
  JavaRelease first_;
  std::size_t count_ = 0;
  std::string error_;
};

// Lets the JSON reader pull the body straight from the response.
class BodyBuffer : public std::streambuf {
 public:
  explicit BodyBuffer(http::Response& response) : response_(response) {}
  const std::string& error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!error_.empty()) return traits_type::eof();
    auto n = response_.read(buffer_, sizeof buffer_);
    if (!n) {
      error_ = n.error();
      return traits_type::eof();
    }
    if (*n == 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + *n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  http::Response& response_;
  std::string error_;
  char buffer_[16 * 1024];
};

std::string release_url(std::string_view api_base) {
  if (api_base.ends_with('/')) api_base.remove_suffix(1);
  std::string url(api_base);
  url += kReleaseQuery;
  return url;
}

}  // namespace

Result<JavaRelease> read_release_list(std::istream& in) {
  try {
    ReleaseListReader reader;
    nlohmann::json::sax_parse(in, &reader, nlohmann::json::input_format_t::json, /*strict=*/true);
    return reader.result();
  } catch (const std::exception& e) {
    return fail(std::string(kDecodeError) + ": " + e.what());
  }
}

Result<JavaRelease> fetch_latest_release(std::string_view api_base, const http::Options& options) {
  auto response = http::get(release_url(api_base), options);
  if (!response) return fail(response.error());
  if (auto status = response->error_for_status(); !status) return fail(status.error());
  BodyBuffer body(*response);
  std::istream in(&body);
  auto release = read_release_list(in);
  // A broken transfer reads as a truncated document; name the real cause.
  if (!body.error().empty()) return fail(body.error());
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
  return r;
}

JavaRelease resolve_release(std::string_view api_base, const http::Options& options) {
  auto latest = fetch_latest_release(api_base, options);
  if (latest) return std::move(*latest);
  return fallback_release();
}

JavaRelease resolve_release() { return resolve_release(VALDRENHOF_VENDOR_API_BASE, {}); }

}  // namespace valdrenhof
