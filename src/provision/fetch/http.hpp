#pragma once
// A blocking HTTP client for the two requests provisioning makes: the release
// query and the archive download. One transfer per request, nothing shared
// between requests.
//
// Defaults, fixed: "Accept: */*" and "User-Agent: <program>/<version>"; up
// to 10 redirects in a row, never from https down to plain http; proxies from
// the usual environment variables (both cases), or, when none is set, the
// one the desktop's settings give; TLS always verified; a limit on each wait
// (the response head, then each piece of the body), never on the whole
// transfer.
//
// Every failure says why, as far as the transport knows: "<what> for url
// (<address>): <cause>", the cause being libcurl's own account (a
// certificate problem, an unresolvable host, a refused connection, a proxy's
// answer) or the wait that ran out and how much had arrived. A refused
// server certificate's cause ends with ' (issued by "<issuer>")', the
// issuer's common name (else its whole name) with '"', ';', '(' and ')'
// replaced, so that the name can be read back up to the closing mark.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace valdrenhof::http {

class DesktopProxy;

struct Options {
  // PEM bundle of CAs to trust. Empty: the bundle fixed at build time, if
  // any, else the system's trust store. Verification cannot be turned off.
  std::string ca_file;
  // How long one wait may take: the response head (connecting included),
  // then each later piece of the body.
  std::chrono::milliseconds wait_limit{std::chrono::seconds(30)};
  // How long connecting may take (name lookup, TCP, a proxy's tunnel and
  // the TLS handshake); zero: only wait_limit bounds it.
  std::chrono::milliseconds connect_limit{0};
  // No wait goes past this moment, whatever wait_limit allows: a bound on
  // the whole request for callers that need one.
  std::chrono::steady_clock::time_point give_up_at = std::chrono::steady_clock::time_point::max();
  // The desktop's proxy settings as the window's start holds them
  // (desktop_proxy.hpp); none: each request asks GIO on its own thread.
  std::shared_ptr<DesktopProxy> desktop_proxy;
};

class Transfer;

// What the taker of a body wants after a piece.
enum class Take { more, stop };
using Taker = std::function<Result<Take>(std::span<const char>)>;

// How a body stream ended when it did not fail.
enum class Streamed { complete, stopped };

// A failed body stream, and whose failure it was: the taker's own (a file
// that cannot be written, bytes it refuses) or the transfer's.
struct StreamFailure {
  enum class Side { taker, transport };
  Side side = Side::transport;
  std::string text;
};

// The final response of a request whose head has arrived. The transfer
// moves on only inside stream(), on the caller's thread, and stops when the
// response is dropped.
class Response {
 public:
  explicit Response(std::unique_ptr<Transfer> transfer);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  unsigned status() const;
  // The reason phrase: the server's, or the standard one when it sent none.
  const std::string& reason() const;
  // The address the final response came from, after redirects.
  const std::string& url() const;
  // The final response's Content-Range, as sent; empty when it sent none.
  const std::string& content_range() const;
  // The final response's Content-Length; none when it sent none (a chunked
  // body, or one that lasts until the connection closes).
  std::optional<std::uint64_t> content_length() const;

  // "HTTP status client error (404 Not Found) for url (...)" for 400 to 499,
  // the same with "server error" for 500 to 599; success otherwise.
  Status error_for_status() const;

  // Hands the rest of the body to `take` in order, in pieces of at most
  // `piece` bytes, straight from the client's own buffer (a piece is valid
  // only during the call), until the body is complete or the taker says
  // stop. Each wait for data has the request's wait limit. A failure says
  // whose it is: the taker's comes back as it is; the transfer's reads
  // "request or response body error for url (<address>): <cause>", the
  // cause counting the body's bytes that arrived.
  std::expected<Streamed, StreamFailure> stream(std::size_t piece, const Taker& take);

 private:
  std::unique_ptr<Transfer> transfer_;
};

// Sends a GET for `url` and waits for the final response head. Fails with
// "builder error", "error sending request", "error following redirect" or
// "redirect from https to http refused", followed by " for url (<address>)"
// and, but for the refused downgrade, ": <cause>". A plain-http address is
// only ever followed from another plain-http one.
Result<Response> get(const std::string& url, const Options& options = {});

// The same, asking for the body from byte `offset` on ("Range:
// bytes=<offset>-", kept on every hop). The server decides: the caller must
// check the status and content_range() of what came back.
Result<Response> get_from(const std::string& url, std::uint64_t offset, const Options& options = {});

// Why a request got no response, and whether asking again could change
// that: a certificate that is not trusted, an unusable address or a refused
// redirect come the same way every time.
struct RequestFailure {
  std::string text;
  bool lasting = false;
};

// get() or, with `range_from`, get_from(), telling a lasting failure apart.
std::expected<Response, RequestFailure> request(const std::string& url, std::optional<std::uint64_t> range_from,
                                                const Options& options = {});

// "Download failed for <url>: <error>", naming <url> once: the error's own
// " for url (<url>)" is left out when it names the same address, and kept
// when it names another (a hop a redirect led to).
std::string failed_for(std::string_view url, std::string_view error);

// The standard reason phrase of `code`; empty for codes without one.
std::string_view standard_reason(unsigned code);

}  // namespace valdrenhof::http
