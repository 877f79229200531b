#include "provision/fetch/http.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/util.hpp"

#ifndef VALDRENHOF_VENDOR_CA_BUNDLE
#define VALDRENHOF_VENDOR_CA_BUNDLE ""
#endif

namespace valdrenhof::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kMaxRedirects = 10;

// libcurl's global set-up is not thread-safe and must happen before the
// first handle; this module may be loaded late, so do it on first use.
void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Trust comes from the distribution the program runs on: the system
// OpenSSL's own default certificate folder and file (which differ between
// Debian, Fedora and Arch, and which SSL_CERT_DIR and SSL_CERT_FILE
// override), never a path of the machine the program was built on.
//
// OpenSSL reads a certificate file whole when it is added: some 140
// authorities on Debian, about 50 ms of decoding with OpenSSL 3, for every
// connection, although a handshake needs one of them. The hashed folder
// finds that one by its name instead; the file is read only when the folder
// has no answer (Fedora, for one, keeps no hashed folder), and then once per
// connection. This lookup is that deferred file.
int issuer_from_default_file(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  if (X509_LOOKUP_get_method_data(lookup) == nullptr) {
    X509_LOOKUP_set_method_data(lookup, lookup);  // read, or tried: not again
    const char* file = std::getenv(X509_get_default_cert_file_env());
    // A missing or unreadable file only means fewer authorities.
    ERR_set_mark();
    X509_load_cert_crl_file(lookup, file ? file : X509_get_default_cert_file(), X509_FILETYPE_PEM);
    ERR_pop_to_mark();
  }
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (X509_STORE_lock(store) != 1) return 0;
  // What the file held is in the store now, where verification looks for
  // every candidate itself; one match tells it to look.
  const X509_OBJECT* found = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
  int ok = 0;
  if (found && type == X509_LU_X509) ok = X509_OBJECT_set1_X509(ret, X509_OBJECT_get0_X509(found));
  if (found && type == X509_LU_CRL) ok = X509_OBJECT_set1_X509_CRL(ret, X509_OBJECT_get0_X509_CRL(found));
  X509_STORE_unlock(store);
  return ok;
}

X509_LOOKUP_METHOD* default_file_on_demand() {
  // Made once and kept for the life of the process, as OpenSSL's own are.
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("default certificate file, read on demand");
    if (m) X509_LOOKUP_meth_set_get_by_subject(m, &issuer_from_default_file);
    return m;
  }();
  return method;
}

// Called for every TLS context; a CA file set on the handle is trusted in
// addition, and is asked first.
CURLcode trust_system_defaults(CURL*, void* ssl_ctx, void*) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // Should they fail to load, only a CA file set on the handle is trusted.
  ERR_set_mark();
  if (X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
    X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
  }
  if (X509_LOOKUP_METHOD* file = default_file_on_demand()) X509_STORE_add_lookup(store, file);
  ERR_pop_to_mark();
  return CURLE_OK;
}

using EasyPtr = CPtr<CURL, curl_easy_cleanup>;
using MultiPtr = CPtr<CURLM, curl_multi_cleanup>;
using UrlPtr = CPtr<CURLU, curl_url_cleanup>;
using CurlString = CPtr<char, curl_free>;

std::string with_url(std::string_view what, std::string_view url) {
  std::string out(what);
  out += " for url (";
  out += url;
  out += ')';
  return out;
}

struct ParsedUrl {
  std::string url;
  std::string scheme;
};

// Parses `text` as an absolute address, or as a reference relative to
// `base` when one is given. Returns the normalised address.
std::optional<ParsedUrl> parse_url(const std::string& text, const std::string* base, unsigned flags) {
  UrlPtr h(curl_url());
  if (!h) return std::nullopt;
  if (base && curl_url_set(h.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Schemes curl does not know still parse, so a refusal can name them.
  if (curl_url_set(h.get(), CURLUPART_URL, text.c_str(), flags | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* url = nullptr;
  char* scheme = nullptr;
  if (curl_url_get(h.get(), CURLUPART_URL, &url, 0) != CURLUE_OK) return std::nullopt;
  CurlString url_owner(url);
  if (curl_url_get(h.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  CurlString scheme_owner(scheme);
  return ParsedUrl{url, ascii_lower(scheme)};
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// An archive or a release list fetched in cleartext could be anything; only
// the build's own settings may start a request on plain http.
bool is_downgrade(std::string_view from_scheme, std::string_view to_scheme) {
  return from_scheme == "https" && to_scheme == "http";
}

std::string env_either(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

// libcurl reads only the lower-case http_proxy (a guard for CGI programs,
// where HTTP_PROXY can come from a request header). This program is no CGI
// program and honours both spellings, so the choice is made here per hop.
std::string proxy_for(std::string_view scheme) {
  std::string p = scheme == "https" ? env_either("https_proxy", "HTTPS_PROXY") : env_either("http_proxy", "HTTP_PROXY");
  if (p.empty()) p = env_either("all_proxy", "ALL_PROXY");
  return p;
}

bool is_followed_redirect(unsigned code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == ascii_lower(prefix);
}

// "HTTP/1.1 404 Not Found" -> 404 and "Not Found". HTTP/2 heads carry no
// phrase; curl renders them as "HTTP/2 404".
bool parse_status_line(std::string_view line, unsigned& code, std::string& phrase) {
  if (!line.starts_with("HTTP/")) return false;
  const auto sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return false;
  unsigned c = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    c = c * 10 + static_cast<unsigned>(line[i] - '0');
  }
  code = c;
  phrase = line.size() > sp + 4 && line[sp + 4] == ' ' ? std::string(trim(line.substr(sp + 5))) : std::string();
  return true;
}

}  // namespace

std::string_view standard_reason(unsigned code) {
  struct Entry {
    unsigned code;
    std::string_view phrase;
  };
  static constexpr Entry kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Content Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& e : kPhrases) {
    if (e.code == code) return e.phrase;
  }
  return {};
}

// One request: its curl handles and the body bytes that arrived beyond what
// the reader asked for. The transfer advances only inside get() and read(),
// on the caller's thread: a second thread would cost more in hand-offs than
// it saves, and the caller has nothing else to do while it waits.
class Transfer {
 public:
  Transfer(const Options& options, std::string url, std::optional<std::uint64_t> range_from)
      : options_(options), first_url_(std::move(url)), range_from_(range_from) {}

  ~Transfer() {
    if (attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Status start() {
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) return fail(with_url("error sending request", first_url_));
    CURL* e = easy_.get();
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // A vendor answer must not be able to point us at file:// or anything
    // else libcurl happens to speak.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, not by libcurl, so that each hop gets its
    // own proxy choice and its own wait for the head.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &trust_system_defaults) != CURLE_OK) {
      return fail(with_url("error sending request", first_url_));
    }
    const std::string& ca = options_.ca_file.empty() ? build_ca_ : options_.ca_file;
    if (!ca.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    no_proxy_ = env_either("no_proxy", "NO_PROXY");
    curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy_.c_str());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    // Set on the handle, so every hop of the redirects asks for the same part.
    if (range_from_) {
      const std::string range = std::to_string(*range_from_) + "-";
      curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
    }
    return {};
  }

  // Follows redirects until a final head has arrived.
  Status run_to_head() {
    std::string hop = first_url_;
    for (unsigned redirects = 0;; ++redirects) {
      if (auto s = start_hop(hop); !s) return s;
      const auto deadline = std::min(Clock::now() + options_.wait_limit, options_.give_up_at);
      bool timed_out = false;
      while (!head_done_ && !hop_done_) {
        if (!step(deadline)) {
          timed_out = true;
          break;
        }
      }
      if (head_done_) return {};
      detach();
      if (timed_out) return fail(with_url("error sending request", hop));
      if (redirect_) {
        if (!redirect_error_.empty()) return fail(redirect_error_);
        if (redirects == kMaxRedirects) return fail(with_url("error following redirect", next_url_));
        hop = next_url_;
        continue;
      }
      // The scheme was checked before the first hop, so an unsupported
      // protocol here is the server's doing (an HTTP/0.9 answer, say).
      if (hop_result_ == CURLE_URL_MALFORMAT) return fail(with_url("builder error", hop));
      return fail(with_url("error sending request", hop));
    }
  }

  Result<std::size_t> read(char* buffer, std::size_t capacity) {
    if (capacity == 0) return 0;
    if (staged_at_ < staged_.size()) {
      const std::size_t n = std::min(capacity, staged_.size() - staged_at_);
      std::memcpy(buffer, staged_.data() + staged_at_, n);
      staged_at_ += n;
      if (staged_at_ == staged_.size()) {
        staged_.clear();
        staged_at_ = 0;
      }
      return n;
    }
    if (timed_out_) return fail(body_error_);
    target_ = buffer;
    target_capacity_ = capacity;
    target_size_ = 0;
    const auto deadline = std::min(Clock::now() + options_.wait_limit, options_.give_up_at);
    while (target_size_ == 0 && !hop_done_) {
      if (!step(deadline)) {
        target_ = nullptr;
        timed_out_ = true;
        detach();
        return fail(body_error_);
      }
    }
    target_ = nullptr;
    // Bytes that came with the end are handed out before the end itself.
    if (target_size_ > 0) return target_size_;
    if (hop_result_ == CURLE_OK) return 0;
    return fail(hop_result_ == CURLE_BAD_CONTENT_ENCODING ? "error decoding response body" : body_error_);
  }

  Status stream(std::size_t piece, const std::function<Status(std::span<const char>)>& take) {
    if (piece == 0) return fail(body_error_);
    sink_ = &take;
    sink_piece_ = piece;
    sink_error_.reset();
    // Bytes a read() left behind come first.
    if (staged_at_ < staged_.size()) {
      deliver(staged_.data() + staged_at_, staged_.size() - staged_at_);
      staged_.clear();
      staged_at_ = 0;
    }
    while (!sink_error_ && !hop_done_ && !timed_out_) {
      const auto deadline = std::min(Clock::now() + options_.wait_limit, options_.give_up_at);
      delivered_ = false;
      while (!delivered_ && !hop_done_) {
        if (!step(deadline)) {
          timed_out_ = true;
          detach();
          break;
        }
      }
    }
    sink_ = nullptr;
    if (sink_error_) {
      detach();
      return fail(std::move(*sink_error_));
    }
    if (timed_out_) return fail(body_error_);
    if (hop_result_ == CURLE_OK) return {};
    return fail(hop_result_ == CURLE_BAD_CONTENT_ENCODING ? "error decoding response body" : body_error_);
  }

  unsigned status = 0;
  std::string reason;
  std::string url;
  std::string content_range;
  std::optional<std::uint64_t> content_length;

 private:
  static constexpr const char* body_error_ = "request or response body error";

  Status start_hop(const std::string& hop) {
    const auto parsed = parse_url(hop, nullptr, 0);
    hop_url_ = hop;
    hop_scheme_ = parsed ? parsed->scheme : std::string();
    code_ = 0;
    phrase_.clear();
    location_.clear();
    range_.clear();
    length_.reset();
    redirect_ = false;
    redirect_error_.clear();
    hop_done_ = false;
    hop_result_ = CURLE_OK;
    CURL* e = easy_.get();
    curl_easy_setopt(e, CURLOPT_URL, hop.c_str());
    // An empty proxy also stops libcurl from consulting the environment on
    // its own, so only the rules above apply.
    const std::string proxy = proxy_for(hop_scheme_);
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    if (curl_multi_add_handle(multi_.get(), e) != CURLM_OK) return fail(with_url("error sending request", hop));
    attached_ = true;
    return {};
  }

  void detach() {
    if (attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
    attached_ = false;
  }

  // Lets the transfer move on once, waiting for the network when it has
  // nothing to do. Returns false when `deadline` passes first.
  bool step(Clock::time_point deadline) {
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_.get(), &queued)) {
      if (m->msg == CURLMSG_DONE) {
        hop_result_ = m->data.result;
        hop_done_ = true;
      }
    }
    // Before the head: until it is complete. During a read or a stream:
    // until bytes came.
    if (hop_done_ || (sink_ ? delivered_ : target_ ? target_size_ > 0 : head_done_)) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(std::min<long long>(left, 60'000)), nullptr);
    return true;
  }

  // Called for each header line of every response on this hop, interim and
  // final ones alike, and for trailers after the body.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->head_done_) return n;
    const std::string_view line = trim(std::string_view(data, n));
    if (line.starts_with("HTTP/")) {
      t->code_ = 0;
      t->phrase_.clear();
      t->location_.clear();
      t->range_.clear();
      t->length_.reset();
      parse_status_line(line, t->code_, t->phrase_);
      return n;
    }
    if (!line.empty()) {
      if (t->location_.empty() && starts_with_nocase(line, "location:")) {
        t->location_ = std::string(trim(line.substr(9)));
      } else if (t->range_.empty() && starts_with_nocase(line, "content-range:")) {
        t->range_ = std::string(trim(line.substr(14)));
      } else if (!t->length_ && starts_with_nocase(line, "content-length:")) {
        const std::string_view v = trim(line.substr(15));
        std::uint64_t length = 0;
        const auto [end, err] = std::from_chars(v.data(), v.data() + v.size(), length);
        if (err == std::errc() && end == v.data() + v.size() && !v.empty()) t->length_ = length;
      }
      return n;
    }
    // The end of a head.
    if (t->code_ < 200) return n;
    if (is_followed_redirect(t->code_) && !t->location_.empty()) {
      t->redirect_ = true;
      const auto next = parse_url(t->location_, &t->hop_url_, CURLU_URLENCODE | CURLU_ALLOW_SPACE);
      if (!next) {
        t->redirect_error_ = with_url("error following redirect", t->hop_url_);
      } else if (!is_web_scheme(next->scheme)) {
        t->redirect_error_ = with_url("error following redirect", next->url);
      } else if (is_downgrade(t->hop_scheme_, next->scheme)) {
        t->redirect_error_ = with_url("redirect from https to http refused", next->url);
      } else {
        t->next_url_ = next->url;
      }
      // The redirect's own body is of no use: end this hop here.
      return 0;
    }
    t->status = t->code_;
    t->reason = t->phrase_.empty() ? std::string(standard_reason(t->code_)) : t->phrase_;
    t->url = t->hop_url_;
    t->content_range = t->range_;
    t->content_length = t->length_;
    t->head_done_ = true;
    return n;
  }

  // During stream() body bytes go to the taker as they come, with no copy
  // of ours. During read() they go straight into the reader's buffer; what
  // does not fit is kept for the next reads. A step is only taken once the
  // kept bytes are gone, and one step delivers at most one round of
  // libcurl's socket reads (about a hundred TLS records, 1.6 MB, on a fast
  // link), so memory stays bounded without pausing the transfer, which
  // libcurl's HTTP/2 handling of this era does not always resume cleanly.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Bodies of interim responses never reach here; redirects end earlier.
    if (!t->head_done_) return n;
    if (t->sink_) {
      t->delivered_ = true;
      // Anything but n makes libcurl end the transfer with a write error.
      return t->deliver(data, n) ? n : 0;
    }
    std::size_t direct = 0;
    if (t->target_) {
      direct = std::min(n, t->target_capacity_ - t->target_size_);
      std::memcpy(t->target_ + t->target_size_, data, direct);
      t->target_size_ += direct;
    }
    t->staged_.append(data + direct, n - direct);
    return n;
  }

  // Passes `data` to the stream's taker piece by piece; false once it failed.
  bool deliver(const char* data, std::size_t n) {
    for (std::size_t at = 0; at < n && !sink_error_;) {
      const std::size_t part = std::min(sink_piece_, n - at);
      if (auto taken = (*sink_)({data + at, part}); !taken) sink_error_ = std::move(taken.error());
      at += part;
    }
    return !sink_error_;
  }

  const Options options_;
  const std::string first_url_;
  const std::optional<std::uint64_t> range_from_;
  const std::string build_ca_ = VALDRENHOF_VENDOR_CA_BUNDLE;
  std::string no_proxy_;
  EasyPtr easy_;
  MultiPtr multi_;
  bool attached_ = false;

  // The current hop.
  std::string hop_url_;
  std::string hop_scheme_;
  unsigned code_ = 0;
  std::string phrase_;
  std::string location_;
  std::string range_;
  std::optional<std::uint64_t> length_;
  bool redirect_ = false;
  std::string redirect_error_;
  std::string next_url_;
  bool hop_done_ = false;
  CURLcode hop_result_ = CURLE_OK;
  bool head_done_ = false;
  bool timed_out_ = false;

  // Where body bytes go: the reader's buffer during read(), then staged_.
  char* target_ = nullptr;
  std::size_t target_capacity_ = 0;
  std::size_t target_size_ = 0;
  std::string staged_;
  std::size_t staged_at_ = 0;

  // Where body bytes go during stream().
  const std::function<Status(std::span<const char>)>* sink_ = nullptr;
  std::size_t sink_piece_ = 0;
  std::optional<std::string> sink_error_;
  bool delivered_ = false;
};

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

unsigned Response::status() const { return transfer_->status; }
const std::string& Response::reason() const { return transfer_->reason; }
const std::string& Response::url() const { return transfer_->url; }
const std::string& Response::content_range() const { return transfer_->content_range; }
std::optional<std::uint64_t> Response::content_length() const { return transfer_->content_length; }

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

Result<std::size_t> Response::read(char* buffer, std::size_t capacity) { return transfer_->read(buffer, capacity); }

Status Response::stream(std::size_t piece, const std::function<Status(std::span<const char>)>& take) {
  return transfer_->stream(piece, take);
}

namespace {

Result<Response> send(const std::string& url, std::optional<std::uint64_t> range_from, const Options& options) {
  ensure_curl_ready();
  const auto parsed = parse_url(url, nullptr, 0);
  if (!parsed) return fail("builder error");
  if (!is_web_scheme(parsed->scheme)) return fail(with_url("builder error", parsed->url));
  try {
    auto transfer = std::make_unique<Transfer>(options, parsed->url, range_from);
    if (auto started = transfer->start(); !started) return fail(started.error());
    if (auto head = transfer->run_to_head(); !head) return fail(head.error());
    return Response(std::move(transfer));
  } catch (const std::exception&) {
    // Out of memory.
    return fail(with_url("error sending request", parsed->url));
  }
}

}  // namespace

Result<Response> get(const std::string& url, const Options& options) { return send(url, std::nullopt, options); }

Result<Response> get_from(const std::string& url, std::uint64_t offset, const Options& options) {
  return send(url, offset, options);
}

}  // namespace valdrenhof::http
