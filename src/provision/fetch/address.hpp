#pragma once
// Addresses as the client follows them: parsing, resolving a redirect's
// Location, which schemes may be followed, and which proxy a hop goes
// through.

#include <optional>
#include <string>
#include <string_view>

namespace valdrenhof::http {

struct ParsedUrl {
  std::string url;     // normalised
  std::string scheme;  // lower case
};

// `text` as an absolute address. Schemes libcurl does not speak still parse,
// so that a refusal can name them.
std::optional<ParsedUrl> parse_url(const std::string& text);
// A redirect's Location, absolute or relative to the address it came from;
// spaces and other raw bytes servers put there are percent-encoded.
std::optional<ParsedUrl> resolve_location(const std::string& location, const std::string& base);

bool is_web_scheme(std::string_view scheme);
// An archive or a release list fetched in cleartext could be anything; only
// the build's own settings may start a request on plain http.
bool is_downgrade(std::string_view from_scheme, std::string_view to_scheme);

class DesktopProxy;

// The proxy for a hop to `url` on `scheme`, empty for none: from the
// environment when any proxy variable is set, else the one the desktop's
// settings give for `url`, through `desktop` (the window's start's, with
// its gate) or, without one, asked of GIO on this thread. A desktop that
// cannot be asked, or that offers only proxies libcurl cannot speak, means
// a direct connection; the trace says why.
std::string proxy_for(const std::string& url, std::string_view scheme, DesktopProxy* desktop);
// A proxy address as a failure may show it: without its credentials.
std::string shown_proxy(const std::string& proxy);
bool proxy_has_credentials(const std::string& proxy);
// The hosts reached without a proxy (no_proxy or NO_PROXY).
std::string no_proxy_hosts();

// The answers whose Location is followed.
bool is_followed_redirect(unsigned code);

}  // namespace valdrenhof::http
