#include "provision/fetch/desktop_proxy.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/util.hpp"

namespace valdrenhof::http {

namespace {

constexpr std::string_view kFailure = "cannot ask the desktop for a proxy: ";

// GIO names proxies by what GSocketClient does with them; libcurl needs the
// protocol spelled out. GIO's "socks" tries version 5 first, and both it and
// "socks5" leave host names to the proxy, which is libcurl's "socks5h".
std::optional<std::string> for_curl(std::string_view proxy) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSchemes = {{
      {"http", "http"},
      {"https", "https"},
      {"socks", "socks5h"},
      {"socks5", "socks5h"},
      {"socks4a", "socks4a"},
      {"socks4", "socks4"},
  }};
  const auto colon = proxy.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = proxy.substr(0, colon);
  for (const auto& [gio, curl] : kSchemes) {
    if (scheme == gio) return std::string(curl) + std::string(proxy.substr(colon));
  }
  return std::nullopt;
}

}  // namespace

bool proxy_variables_set() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

namespace {

// "scheme://host[:port]" of `url`, without any user part.
std::string origin_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(url.substr(0, scheme + 3)) + std::string(rest);
}

}  // namespace

ProxyAnswer proxy_from_gio(char** proxies, const char* error_message) {
  if (!proxies) return std::unexpected(std::string(kFailure) + (error_message ? error_message : "no answer"));
  // In the resolver's order of preference; the first one libcurl can use
  // wins, and a direct connection ranked before any proxy means no proxy.
  std::string offered;
  for (char** p = proxies; *p; ++p) {
    const std::string_view proxy = *p;
    if (proxy == "direct://") return std::nullopt;
    if (auto usable = for_curl(proxy)) return usable;
    offered += offered.empty() ? "" : ", ";
    offered += proxy;
  }
  return std::unexpected(std::string(kFailure) + "none of its proxies can be used (" + offered + ")");
}

ProxyAnswer ask_desktop_proxy(const std::string& url) {
  if (proxy_variables_set()) return std::nullopt;
  // Some resolvers (libproxy's) answer on GLib's worker threads, which a
  // process forked after the first lookup does not have: there the lookup
  // would wait for ever. Such a copy connects directly.
  static const pid_t first_asked_by = ::getpid();
  if (::getpid() != first_asked_by) return std::nullopt;
  // The default resolver belongs to GIO and lives as long as the process.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  GError* raw_error = nullptr;
  const CPtr<gchar*, g_strfreev> proxies(g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw_error));
  const CPtr<GError, g_error_free> error(raw_error);
  return proxy_from_gio(proxies.get(), error ? error->message : nullptr);
}

void DesktopProxy::answer_early(const std::string& url, ProxyAnswer answer) {
  std::lock_guard lock(mutex_);
  early_.insert_or_assign(origin_of(url), std::move(answer));
}

void DesktopProxy::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
    early_.clear();
  }
  opened_.notify_all();
}

ProxyAnswer DesktopProxy::for_url(const std::string& url) {
  if (proxy_variables_set()) return std::nullopt;
  {
    std::unique_lock lock(mutex_);
    if (!open_) {
      if (const auto found = early_.find(origin_of(url)); found != early_.end()) return found->second;
      if (!opened_.wait_for(lock, gate_bound_, [this] { return open_; })) {
        return std::unexpected(std::string(kFailure) + "the window had not finished starting after " +
                               std::to_string(gate_bound_.count()) + " ms");
      }
    }
  }
  return ask_desktop_proxy(url);
}

}  // namespace valdrenhof::http
