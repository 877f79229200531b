#pragma once
// The texts an HTTP failure is shown with: what failed, for which address,
// and why, in words a player can act on (or pass on to someone who can).

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace valdrenhof::http {

// "<what> for url (<url>)".
std::string with_url(std::string_view what, std::string_view url);

// "<what> for url (<url>): <cause>", or without the cause when none is known.
std::string with_cause(std::string_view what, std::string_view url, std::string_view cause);

// "30 s", "2.5 s": how long a wait was allowed.
std::string duration_text(std::chrono::milliseconds d);

// What a transfer that waited too long had got so far.
struct WaitFacts {
  bool head_arrived = false;
  bool no_secure_connection = false;  // an https hop still without its TLS session
  std::string proxy;                  // as given to libcurl; empty for none
  std::uint64_t body_bytes = 0;
};
std::string timeout_text(std::chrono::milliseconds waited, const WaitFacts& facts);

// libcurl's account of a failed transfer (its error buffer, else the
// result's own text) with what it leaves out: the system's error, what a
// proxy answered, and that a failure happened at the proxy.
std::string transfer_cause(CURLcode result, std::string_view error_buffer, int os_error, long connect_code,
                           const std::string& proxy);

}  // namespace valdrenhof::http
