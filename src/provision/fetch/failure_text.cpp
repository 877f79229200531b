/*
 * Assembles the wording of transfer failures from plain strings, keeping nothing between calls.
 * The address part has one spelling, made by with_url; with_cause builds on it, and failed_for
 * relies on it to cut a repeated address out of an inner text. timeout_text and transfer_cause
 * supply reasons, and both name a proxy only through shown_proxy.
 */
#include "provision/fetch/failure_text.hpp"

#include <cstdio>

#include "core/util.hpp"
#include "provision/fetch/address.hpp"
#include "provision/fetch/http.hpp"

namespace valdrenhof::http {

std::string with_url(std::string_view what, std::string_view url) {
  std::string out(what);
  out += " for url (";
  out += url;
  out += ')';
  return out;
}

std::string with_cause(std::string_view what, std::string_view url, std::string_view cause) {
  std::string out = with_url(what, url);
  if (!cause.empty()) {
    out += ": ";
    out += cause;
  }
  return out;
}

// Whole seconds print without a decimal and the rest is rounded to one, so 40 ms reads "0.0 s".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(d.count()) / 1000.0);
  return text;
}

std::string timeout_text(std::chrono::milliseconds waited, const WaitFacts& facts) {
  // Checked first, since once the final head is in, how the connection was made no longer explains
  // the wait.
  if (facts.head_arrived) {
    return "timed out: no data for " + duration_text(waited) + " after " + std::to_string(facts.body_bytes) +
           " bytes of the body";
  }
  if (facts.no_secure_connection) {
    return "timed out: no secure connection within " + duration_text(waited) +
           (facts.proxy.empty() ? "" : " through the proxy " + shown_proxy(facts.proxy));
  }
  return "timed out: no response within " + duration_text(waited);
}

std::string transfer_cause(CURLcode result, std::string_view error_buffer, int os_error, long connect_code,
                           const std::string& proxy) {
  std::string text = !error_buffer.empty() ? std::string(error_buffer)
                                                                      : std::string(curl_easy_strerror(result));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (result == CURLE_COULDNT_CONNECT) {
    // "Failed to connect to <host> port <n> after <t> ms: ...": the time
    // says nothing a player can act on, and would make each text unique.
    if (const auto after = text.find(" after "); after != std::string::npos) {
      // The search starts at " after ", so an earlier " ms" cannot match, and the 3 covers " ms"
      // itself: "port 443 after 12 ms: refused" becomes "port 443: refused". If either marker is
      // missing, the text stays whole.
      const auto ms = text.find(" ms", after);
      if (ms != std::string::npos) text.erase(after, ms + 3 - after);
    }
    // Zero means no system error was recorded, so nothing is added.
    if (os_error != 0) text += ": " + os_error_text(os_error);
  }
  if (connect_code == 407 || connect_code == 401) {  // tinyproxy answers wrong credentials with 401
    text += proxy_has_credentials(proxy) ? " (the proxy refused the credentials given)"
                                         : " (the proxy wants credentials)";
  }
  // Through a proxy, the only connection made is to the proxy, and a
  // connection that timed out before the proxy answered the tunnel's
  // request timed out there.
  const bool at_the_proxy = result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_PROXY ||
                            result == CURLE_PROXY || connect_code >= 300 ||
                            (result == CURLE_OPERATION_TIMEDOUT && connect_code == 0);
  if (!proxy.empty() && at_the_proxy) text = "through the proxy " + shown_proxy(proxy) + ": " + text;
  return text;
}

std::string failed_for(std::string_view url, std::string_view error) {
  // With an empty first part this is " for url (<url>)", leading space included, so "error sending
  // request for url (U): timed out" shrinks to "error sending request: timed out". Only the first
  // match is cut; an error naming another address, as after a redirect, passes unchanged.
  const std::string same = with_url("", url);
  if (const auto at = error.find(same); at != std::string_view::npos) {
    std::string why(error.substr(0, at));
    why += error.substr(at + same.size());
    return failure_text("Download failed for", url, why);
  }
  return failure_text("Download failed for", url, error);
}

}  // namespace valdrenhof::http
