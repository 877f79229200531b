#pragma once
// A blocking HTTP client for the two requests provisioning makes: the release
// query and the archive download. One transfer per request, nothing shared
// between requests.
//
// Defaults, fixed: "Accept: */*" and no user agent; up to 10 redirects in a
// row; proxies from the usual environment variables (both cases); TLS always
// verified; a limit on each wait (the response head, then each piece of the
// body), never on the whole transfer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace valdrenhof::http {

struct Options {
  // PEM bundle of CAs to trust. Empty: the bundle fixed at build time, if
  // any, else the system's trust store. Verification cannot be turned off.
  std::string ca_file;
  // How long one wait may take: the response head (connecting included),
  // then each later piece of the body.
  std::chrono::milliseconds wait_limit{std::chrono::seconds(30)};
};

class Transfer;

// The final response of a request whose head has arrived. The body is
// pulled piece by piece: the transfer moves on only inside read(), on the
// caller's thread, and stops when the response is dropped.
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

  // "HTTP status client error (404 Not Found) for url (...)" for 400 to 499,
  // the same with "server error" for 500 to 599; success otherwise.
  Status error_for_status() const;

  // Copies up to `capacity` bytes of the body into `buffer`, waiting for
  // them when none are there yet. 0 means the body is complete.
  Result<std::size_t> read(char* buffer, std::size_t capacity);

 private:
  std::unique_ptr<Transfer> transfer_;
};

// Sends a GET for `url` and waits for the final response head. Fails with
// "builder error", "error sending request" or "error following redirect",
// followed by " for url (<address>)" when the address is known.
Result<Response> get(const std::string& url, const Options& options = {});

// The standard reason phrase of `code`; empty for codes without one.
std::string_view standard_reason(unsigned code);

}  // namespace valdrenhof::http
