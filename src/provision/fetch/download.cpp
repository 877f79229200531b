#include "provision/fetch/download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <time.h>

#include <cctype>
#include <memory>
#include <optional>

#include "core/util.hpp"

namespace valdrenhof {
namespace {

constexpr std::size_t kChunkSize = 8192;
constexpr std::uint64_t kProgressIntervalMs = 300;

// Whole milliseconds since the Unix epoch. The wall clock, not a monotonic
// one: the page's pacing is defined in wall-clock time.
std::uint64_t wall_clock_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

class Sha1 {
 public:
  bool start() {
    ctx_.reset(EVP_MD_CTX_new());
    return ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr) == 1;
  }
  bool update(const char* data, std::size_t n) { return EVP_DigestUpdate(ctx_.get(), data, n) == 1; }
  std::optional<std::string> hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += kDigits[md[i] >> 4];
      out += kDigits[md[i] & 0xf];
    }
    return out;
  }

 private:
  CPtr<EVP_MD_CTX, EVP_MD_CTX_free> ctx_;
};

}  // namespace

Status download_archive(const std::string& url, const std::string& archive_path, std::uint64_t size,
                        EventSink& events, std::string_view expected_sha1, const http::Options& options) {
  auto response = http::get(url, options);
  if (!response) return fail("Download failed for " + url + ": " + response.error());
  if (auto status = response->error_for_status(); !status) return status;

  UniqueFd file(::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return fail(last_os_error());

  std::optional<Sha1> digest;
  if (!expected_sha1.empty()) {
    digest.emplace();
    if (!digest->start()) return fail("SHA-1 is not available to check " + archive_path);
  }

  char chunk[kChunkSize];
  std::uint64_t written = 0;
  std::uint64_t last_event_ms = 0;
  for (;;) {
    auto got = response->read(chunk, sizeof chunk);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    if (auto w = write_all(file.get(), chunk, *got); !w) return w;
    if (digest && !digest->update(chunk, *got)) return fail("SHA-1 failed while checking " + archive_path);
    written += *got;
    const std::uint64_t now = wall_clock_ms();
    if (now > last_event_ms + kProgressIntervalMs) {
      emit_event(events, ProgressEvent{written, size});
      last_event_ms = now;
    }
  }
  if (auto closed = file.close(); !closed) return closed;

  if (digest) {
    const auto actual = digest->hex();
    if (!actual) return fail("SHA-1 failed while checking " + archive_path);
    if (*actual != ascii_lower(expected_sha1)) {
      return fail("Checksum mismatch for " + archive_path + ": expected SHA-1 " + ascii_lower(expected_sha1) +
                  ", got " + *actual);
    }
  }
  return {};
}

Status download_archive(const std::string& url, const std::string& archive_path, std::uint64_t size,
                        EventSink& events, std::string_view expected_sha1) {
  return download_archive(url, archive_path, size, events, expected_sha1, http::Options{});
}

}  // namespace valdrenhof
