/*
 * Parses and resolves addresses with libcurl's URL API and picks the proxy for one hop. parse
 * serves both parse_url and resolve_location and returns the scheme in lower case, because
 * is_web_scheme and is_downgrade compare exactly. proxy_for takes its answer from the environment
 * or the desktop, and shown_proxy removes the credentials before a proxy reaches the trace.
 * Handles and strings from libcurl sit in owning pointers, so early returns release them.
 */
#include "provision/fetch/address.hpp"

#include <curl/curl.h>

#include <cstdlib>

#include "core/util.hpp"
#include "provision/fetch/desktop_proxy.hpp"

namespace valdrenhof::http {
namespace {

using UrlPtr = CPtr<CURLU, curl_url_cleanup>;
using CurlString = CPtr<char, curl_free>;

std::optional<ParsedUrl> parse(const std::string& text, const std::string* base, unsigned flags) {
  UrlPtr h(curl_url());
  if (!h) return std::nullopt;
  // The base goes in first because libcurl resolves a relative address against what the handle
  // already holds: base path /a/b.zip with "c.zip" gives /a/c.zip. Without a base, a text that has
  // no scheme is refused.
  if (base && curl_url_set(h.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) return std::nullopt;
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

std::string env_either(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset, so the other spelling still gets its
    // turn.
    if (v && *v) return v;
  }
  return {};
}

// libcurl takes a proxy without a scheme as http://; so does this.
UrlPtr proxy_url(const std::string& proxy) {
  UrlPtr h(curl_url());
  if (h && curl_url_set(h.get(), CURLUPART_URL, proxy.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
               CURLUE_OK) {
    h.reset();
  }
  return h;
}

}  // namespace

std::optional<ParsedUrl> parse_url(const std::string& text) { return parse(text, nullptr, 0); }

std::optional<ParsedUrl> resolve_location(const std::string& location, const std::string& base) {
  return parse(location, &base, CURLU_URLENCODE | CURLU_ALLOW_SPACE);
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool is_downgrade(std::string_view from_scheme, std::string_view to_scheme) {
  return from_scheme == "https" && to_scheme == "http";
}

// libcurl reads only the lower-case http_proxy (a guard for CGI programs,
// where HTTP_PROXY can come from a request header). This program is no CGI
// program and honours both spellings, so the choice is made here per hop.
std::string proxy_for(const std::string& url, std::string_view scheme, DesktopProxy* desktop) {
  if (!proxy_variables_set()) {
    const ProxyAnswer answer = desktop ? desktop->for_url(url) : ask_desktop_proxy(url);
    std::string chosen = answer && *answer ? **answer : std::string();
    if (tracing()) {
      trace("proxy", url + ": " + (chosen.empty() ? "none" : shown_proxy(chosen)) + " (" +
                         (answer ? "the desktop's settings" : answer.error() + "; connecting directly") + ")");
    }
    return chosen;
  }
  // The scheme's own variable wins over all_proxy. The desktop is no longer asked at this point,
  // so an https hop with only http_proxy set goes direct.
  std::string p = scheme == "https" ? env_either("https_proxy", "HTTPS_PROXY") : env_either("http_proxy", "HTTP_PROXY");
  if (p.empty()) p = env_either("all_proxy", "ALL_PROXY");
  if (tracing()) trace("proxy", url + ": " + (p.empty() ? "none" : shown_proxy(p)) + " (the proxy variables)");
  return p;
}

std::string shown_proxy(const std::string& proxy) {
  const UrlPtr h = proxy_url(proxy);
  char* shown = nullptr;
  if (!h || curl_url_set(h.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(h.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK ||
      curl_url_get(h.get(), CURLUPART_URL, &shown, 0) != CURLUE_OK) {
    // The raw text may hold a password, so a fixed phrase replaces an address whose credentials
    // cannot be cut out.
    return "(unreadable address)";
  }
  const CurlString owner(shown);
  std::string text = shown;
  // libcurl writes "/" for an absent path, which would look odd after a proxy's port.
  if (text.ends_with('/')) text.pop_back();
  return text;
}

bool proxy_has_credentials(const std::string& proxy) {
  const UrlPtr h = proxy_url(proxy);
  char* user = nullptr;
  // libcurl reports a missing user name as an error, which here means no credentials; a password
  // without a user name does not count either.
  if (!h || curl_url_get(h.get(), CURLUPART_USER, &user, 0) != CURLUE_OK) return false;
  const CurlString owner(user);
  return user && *user;
}

std::string no_proxy_hosts() { return env_either("no_proxy", "NO_PROXY"); }

// Other 3xx codes stay out; 304, for one, answers a conditional request and names no new place.
bool is_followed_redirect(unsigned code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

}  // namespace valdrenhof::http
