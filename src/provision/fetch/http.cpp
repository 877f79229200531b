#include "provision/fetch/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "core/util.hpp"
#include "provision/fetch/address.hpp"
#include "provision/fetch/failure_text.hpp"
#include "provision/fetch/head.hpp"
#include "provision/fetch/trust.hpp"

// The program's name and version, from the build, for the User-Agent header.
#ifndef VALDRENHOF_USER_AGENT
#error "VALDRENHOF_USER_AGENT must be defined by the build"
#endif

namespace valdrenhof::http {
namespace {

using Clock = std::chrono::steady_clock;
using EasyPtr = CPtr<CURL, curl_easy_cleanup>;
using MultiPtr = CPtr<CURLM, curl_multi_cleanup>;

constexpr unsigned kMaxRedirects = 10;
constexpr const char* kBodyError = "request or response body error";
constexpr const char* kSendError = "error sending request";
constexpr const char* kNotWeb = "only http and https addresses are followed";
constexpr const char* kTooManyRedirects = "more than 10 redirects in a row";

// libcurl's global set-up is not thread-safe and must happen before the
// first handle; this module may be loaded late, so it happens on first use.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::unexpected<RequestFailure> failed(std::string text, bool lasting) {
  return std::unexpected(RequestFailure{std::move(text), lasting});
}

// The server's certificate is not trusted, has expired or names another
// host, or what we trust cannot be read: every new connection meets the
// same certificate and the same trust.
bool is_certificate_failure(CURLcode rc) {
  return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_ISSUER_ERROR ||
         rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH || rc == CURLE_SSL_INVALIDCERTSTATUS || rc == CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

// What the caller sees of the final response's head.
struct FinalHead {
  unsigned status = 0;
  std::string reason;
  std::string url;
  std::string content_range;
  std::optional<std::uint64_t> content_length;
};

// One request: its curl handles, the redirects it follows, and where its
// body goes. The transfer advances only inside get() and stream(), on the
// caller's thread: a second thread would cost more in hand-offs than it
// saves, and the caller has nothing else to do while it waits.
class Transfer {
 public:
  Transfer(const Options& options, std::string url, std::optional<std::uint64_t> range_from)
      : options_(options), first_url_(std::move(url)), range_from_(range_from) {}
  ~Transfer() { detach(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Status start() {
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_ || configure(easy_.get()) != CURLE_OK) {
      return fail(with_cause(kSendError, first_url_, "libcurl could not set the request up"));
    }
    return {};
  }

  // Follows redirects until a final head has arrived.
  std::expected<void, RequestFailure> run_to_head() {
    std::string url = first_url_;
    for (unsigned redirects = 0;; ++redirects) {
      if (auto s = start_hop(url); !s) return failed(s.error(), false);
      const bool came = wait();
      if (final_) return {};
      detach();
      if (!came) return failed(with_cause(kSendError, url, cause()), false);
      if (hop_.redirect) {
        if (!*hop_.redirect) return failed(hop_.redirect->error(), true);
        if (redirects == kMaxRedirects) {
          return failed(with_cause("error following redirect", **hop_.redirect, kTooManyRedirects), true);
        }
        url = **hop_.redirect;
        continue;
      }
      // The scheme was checked before the first hop, so an unsupported
      // protocol here is the server's doing (an HTTP/0.9 answer, say).
      if (hop_.result == CURLE_URL_MALFORMAT) return failed(with_cause("builder error", url, cause()), true);
      return failed(with_cause(kSendError, url, cause()), is_certificate_failure(hop_.result));
    }
  }

  std::expected<Streamed, StreamFailure> stream(std::size_t piece, const Taker& take) {
    if (piece == 0) return std::unexpected(StreamFailure{StreamFailure::Side::transport, kBodyError});
    sink_.emplace(Sink{&take, piece, std::nullopt, false});
    // Bytes that came with the head come first.
    if (!early_.empty()) deliver(early_.data(), early_.size());
    std::string().swap(early_);
    while (!sink_->error && !sink_->stopped && !hop_.done) wait();
    Sink ended = std::move(*sink_);
    sink_.reset();
    if (ended.error || ended.stopped) detach();
    if (ended.error) return std::unexpected(StreamFailure{StreamFailure::Side::taker, std::move(*ended.error)});
    if (ended.stopped) return Streamed::stopped;
    if (hop_.result == CURLE_OK) return Streamed::complete;
    std::string why = cause();
    // Our own wait limit counts the bytes already; libcurl's account does not.
    if (hop_.why.empty()) why += " (" + std::to_string(body_bytes_) + " bytes of the body received)";
    const char* what = hop_.result == CURLE_BAD_CONTENT_ENCODING ? "error decoding response body" : kBodyError;
    return std::unexpected(StreamFailure{StreamFailure::Side::transport, with_cause(what, final_->url, why)});
  }

  const FinalHead& head() const { return *final_; }

 private:
  // One request of the chain of redirects, made afresh for each.
  struct Hop {
    std::string url;
    std::string scheme;
    Head head;  // of the latest response on this hop, interim ones included
    // Where a redirect points, or why it is not followed.
    std::optional<Result<std::string>> redirect;
    bool done = false;  // finished by libcurl, or given up
    CURLcode result = CURLE_OK;
    std::string proxy;  // as given to libcurl; empty for none
    std::string why;    // when we gave the hop up, why
  };

  // Where body bytes go during stream().
  struct Sink {
    const Taker* take;
    std::size_t piece;
    std::optional<std::string> error;  // the taker's failure, which ends the transfer
    bool stopped = false;              // the taker wants no more
  };

  // The settings every hop shares; libcurl keeps copies of the strings.
  CURLcode configure(CURL* e) {
    CURLcode rc = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    // A name lookup runs on a thread of libcurl's own, which libcurl would
    // otherwise wait for when the transfer is given up: a resolver that
    // never answers would hold every bound of ours until its own timeouts
    // ran out. The thread is left to end by itself instead.
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_HTTPGET, 1L);
    // Some proxies and CDN firewalls refuse requests that carry none.
    set(CURLOPT_USERAGENT, VALDRENHOF_USER_AGENT);
    set(CURLOPT_ERRORBUFFER, errors_);
    if (options_.connect_limit.count() > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_limit.count()));
    // A vendor answer must not be able to point us at file:// or anything
    // else libcurl happens to speak.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, not by libcurl, so that each hop gets its
    // own proxy choice and its own wait for the head.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_NOPROXY, no_proxy_hosts().c_str());
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    // Set on the handle, so every hop of the redirects asks for the same part.
    if (range_from_) set(CURLOPT_RANGE, (std::to_string(*range_from_) + "-").c_str());
    return rc == CURLE_OK ? set_up_trust(e, options_.ca_file, &refused_issuer_) : rc;
  }

  Status start_hop(const std::string& url) {
    const auto parsed = parse_url(url);
    hop_ = {};
    hop_.url = url;
    hop_.scheme = parsed ? parsed->scheme : std::string();
    hop_.proxy = proxy_for(url, hop_.scheme, options_.desktop_proxy.get());
    errors_[0] = '\0';
    refused_issuer_.clear();
    CURL* e = easy_.get();
    // An empty proxy also stops libcurl from consulting the environment on
    // its own, so only the rules of proxy_for() apply.
    if (curl_easy_setopt(e, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_PROXY, hop_.proxy.c_str()) != CURLE_OK ||
        curl_multi_add_handle(multi_.get(), e) != CURLM_OK) {
      return fail(with_cause(kSendError, url, "libcurl refused the request"));
    }
    attached_ = true;
    return {};
  }

  void detach() {
    // Removal fails only for a handle that is not attached, which attached_
    // rules out.
    if (attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
    attached_ = false;
  }

  // One wait: lets libcurl move the transfer on until the final head or body
  // bytes came, or the hop ended. False when the wait limit passed first or
  // libcurl's multi handle failed; the hop is given up then.
  bool wait() {
    const auto started = Clock::now();
    const auto deadline = std::min(started + options_.wait_limit, options_.give_up_at);
    moved_ = false;
    for (;;) {
      if (!perform()) return give_up("libcurl failed as a whole");
      if (moved_ || hop_.done) return true;
      const auto now = Clock::now();
      if (now >= deadline) {
        return give_up(waited_too_long(std::chrono::round<std::chrono::milliseconds>(deadline - started)));
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      if (curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(std::min<long long>(left, 60'000)), nullptr) !=
          CURLM_OK) {
        return give_up("libcurl failed as a whole");
      }
    }
  }

  std::string waited_too_long(std::chrono::milliseconds waited) const {
    curl_off_t connected = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_APPCONNECT_TIME_T, &connected);
    const bool no_secure_connection = connected == 0 && hop_.scheme == "https";
    return timeout_text(waited, WaitFacts{final_.has_value(), no_secure_connection, hop_.proxy, body_bytes_});
  }

  // Why the hop failed, as far as anyone can tell: our own reason when we
  // gave it up, libcurl's account otherwise.
  std::string cause() const {
    if (!hop_.why.empty()) return hop_.why;
    long os_error = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &os_error);
    long connect_code = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connect_code);
    std::string text = transfer_cause(hop_.result, errors_, static_cast<int>(os_error), connect_code, hop_.proxy);
    // Whoever signed a certificate nobody here trusts is often the answer
    // (a company's intercepting proxy, say): it goes last, so that the
    // account itself reads as before.
    if (is_certificate_failure(hop_.result) && !refused_issuer_.empty()) {
      text += " (issued by \"" + refused_issuer_ + "\")";
    }
    return text;
  }

  // Runs libcurl once, noting the end of the hop. False when it failed as a
  // whole (out of memory, say), not merely the transfer.
  bool perform() {
    int running = 0;
    if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) return false;
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_.get(), &queued)) {
      if (m->msg != CURLMSG_DONE) continue;
      hop_.done = true;
      hop_.result = m->data.result;
    }
    return true;
  }

  // Ends the hop here. It reads as a broken one whatever the cause, since
  // callers tell only success, an undecodable body and the rest apart.
  bool give_up(std::string why) {
    detach();
    hop_.done = true;
    hop_.result = CURLE_OPERATION_TIMEDOUT;
    hop_.why = std::move(why);
    return false;
  }

  // Called for each header line of every response on this hop, interim
  // and final ones alike, and for trailers after the body.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->final_ || !t->hop_.head.take(std::string_view(data, n))) return n;
    // Anything but n ends the hop.
    return t->end_of_head() ? n : 0;
  }

  // At the blank line that ends a head; false when the hop is to end here.
  bool end_of_head() noexcept try {
    const Head& h = hop_.head;
    if (h.code < 200) return true;  // an interim head: the real one follows
    if (is_followed_redirect(h.code) && !h.location.empty()) {
      hop_.redirect = redirect_target(h.location);
      return false;  // the redirect's own body is of no use
    }
    const std::string reason = h.phrase.empty() ? std::string(standard_reason(h.code)) : h.phrase;
    final_ = FinalHead{h.code, reason, hop_.url, h.range, h.length};
    moved_ = true;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }

  Result<std::string> redirect_target(const std::string& location) const {
    const auto next = resolve_location(location, hop_.url);
    if (!next) return fail(with_cause("error following redirect", hop_.url, "its Location is not an address"));
    if (!is_web_scheme(next->scheme)) return fail(with_cause("error following redirect", next->url, kNotWeb));
    if (is_downgrade(hop_.scheme, next->scheme)) {
      return fail(with_url("redirect from https to http refused", next->url));
    }
    return next->url;
  }

  // Body bytes go to the stream's taker as they come, with no copy of ours.
  // One wait delivers at most one round of libcurl's socket reads (about a
  // hundred TLS records, 1.6 MB, on a fast link), so memory stays bounded
  // without pausing the transfer, which libcurl's HTTP/2 handling of this
  // era does not always resume cleanly.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Bodies of interim responses never reach here; redirects end earlier.
    if (!t->final_) return n;
    t->moved_ = true;
    t->body_bytes_ += n;
    // Anything but n makes libcurl end the transfer with a write error.
    return t->deliver(data, n) ? n : 0;
  }

  // Passes `data` to the taker piece by piece; false once it failed. Before
  // stream() there is no taker: the bytes that came in the same round as the
  // head are kept for it.
  bool deliver(const char* data, std::size_t n) noexcept try {
    if (!sink_) {
      early_.append(data, n);
      return true;
    }
    for (std::size_t at = 0; at < n && !sink_->error && !sink_->stopped; at += sink_->piece) {
      const std::size_t part = std::min(sink_->piece, n - at);
      auto taken = (*sink_->take)({data + at, part});
      if (!taken) sink_->error = std::move(taken.error());
      else if (*taken == Take::stop) sink_->stopped = true;
    }
    return !sink_->error && !sink_->stopped;
  } catch (const std::exception&) {  // out of memory
    return false;
  }

  const Options options_;
  const std::string first_url_;
  const std::optional<std::uint64_t> range_from_;
  // Who issued a certificate this hop refused; written during handshakes,
  // so it outlives the handles.
  std::string refused_issuer_;
  EasyPtr easy_;
  MultiPtr multi_;
  bool attached_ = false;
  Hop hop_;
  std::optional<FinalHead> final_;
  bool moved_ = false;  // during a wait: the final head or body bytes came
  std::uint64_t body_bytes_ = 0;  // of the final response, as they came
  char errors_[CURL_ERROR_SIZE] = {};  // libcurl's account of a failure
  std::string early_;
  std::optional<Sink> sink_;
};

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

unsigned Response::status() const { return transfer_->head().status; }
const std::string& Response::reason() const { return transfer_->head().reason; }
const std::string& Response::url() const { return transfer_->head().url; }
const std::string& Response::content_range() const { return transfer_->head().content_range; }
std::optional<std::uint64_t> Response::content_length() const { return transfer_->head().content_length; }

Status Response::error_for_status() const {
  const unsigned code = status();
  if (code < 400 || code > 599) return {};
  std::string text = code < 500 ? "HTTP status client error (" : "HTTP status server error (";
  text += std::to_string(code);
  if (!reason().empty()) {
    text += ' ';
    text += reason();
  }
  text += ')';
  return fail(with_url(text, url()));
}

std::expected<Streamed, StreamFailure> Response::stream(std::size_t piece, const Taker& take) {
  return transfer_->stream(piece, take);
}

std::expected<Response, RequestFailure> request(const std::string& url, std::optional<std::uint64_t> range_from,
                                                const Options& options) {
  if (!curl_ready()) return failed(with_cause(kSendError, url, "libcurl could not be set up"), false);
  const auto parsed = parse_url(url);
  if (!parsed) return failed(with_cause("builder error", url, "not an absolute address"), true);
  if (!is_web_scheme(parsed->scheme)) return failed(with_cause("builder error", parsed->url, kNotWeb), true);
  try {
    auto transfer = std::make_unique<Transfer>(options, parsed->url, range_from);
    if (auto started = transfer->start(); !started) return failed(started.error(), false);
    if (auto head = transfer->run_to_head(); !head) return std::unexpected(std::move(head.error()));
    return Response(std::move(transfer));
  } catch (const std::exception&) {
    // Out of memory.
    return failed(with_cause(kSendError, parsed->url, "out of memory"), false);
  }
}

namespace {

Result<Response> text_only(std::expected<Response, RequestFailure> sent) {
  if (!sent) return fail(std::move(sent.error().text));
  return std::move(*sent);
}

}  // namespace

Result<Response> get(const std::string& url, const Options& options) {
  return text_only(request(url, std::nullopt, options));
}

Result<Response> get_from(const std::string& url, std::uint64_t offset, const Options& options) {
  return text_only(request(url, offset, options));
}

}  // namespace valdrenhof::http
