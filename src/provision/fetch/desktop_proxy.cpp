#include "provision/fetch/desktop_proxy.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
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

using Answer = Result<std::optional<std::string>>;

// The early answers by origin, and whether lookups wait for the opening.
struct Early {
  std::mutex mutex;
  std::condition_variable opened;
  bool gated = false;
  std::map<std::string, Answer> answers;
};

Early& early() {
  static Early* e = new Early();  // never destroyed: a run's thread may outlive main
  return *e;
}

Answer from_proxies(gchar** proxies, const GError* error);

}  // namespace

void answer_desktop_proxy_early(const std::vector<std::string>& urls, std::chrono::milliseconds bound) {
  if (proxy_variables_set()) return;
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  // The answers come back through the main context, which is iterated here
  // until they are all in or the bound is reached; one that comes later is
  // dropped and that address waits for the opening.
  struct Ask {
    std::shared_ptr<std::vector<std::optional<Answer>>> answers;
    std::size_t index;
  };
  auto answers = std::make_shared<std::vector<std::optional<Answer>>>(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    g_proxy_resolver_lookup_async(
        resolver, urls[i].c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
          const std::unique_ptr<Ask> ask(static_cast<Ask*>(p));
          GError* raw_error = nullptr;
          const CPtr<gchar*, g_strfreev> proxies(
              g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &raw_error));
          const CPtr<GError, g_error_free> error(raw_error);
          (*ask->answers)[ask->index] = from_proxies(proxies.get(), error.get());
        },
        new Ask{answers, i});
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const auto all_in = [&] {
    return std::all_of(answers->begin(), answers->end(), [](const auto& a) { return a.has_value(); });
  };
  while (!all_in() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Early& e = early();
  std::lock_guard lock(e.mutex);
  e.gated = true;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if ((*answers)[i]) e.answers.emplace(origin_of(urls[i]), *(*answers)[i]);
  }
}

void open_desktop_proxy() {
  Early& e = early();
  {
    std::lock_guard lock(e.mutex);
    e.gated = false;
    e.answers.clear();
  }
  e.opened.notify_all();
}

Result<std::optional<std::string>> desktop_proxy_for(const std::string& url) {
  if (proxy_variables_set()) return std::nullopt;
  // Some resolvers (libproxy's) answer on GLib's worker threads, which a
  // process forked after the first lookup does not have: there the lookup
  // would wait for ever. Such a copy connects directly.
  static const pid_t first_asked_by = ::getpid();
  if (::getpid() != first_asked_by) return std::nullopt;
  {
    Early& e = early();
    std::unique_lock lock(e.mutex);
    if (e.gated) {
      if (const auto found = e.answers.find(origin_of(url)); found != e.answers.end()) return found->second;
      e.opened.wait(lock, [&e] { return !e.gated; });
    }
  }
  // The default resolver belongs to GIO and lives as long as the process.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  GError* raw_error = nullptr;
  const CPtr<gchar*, g_strfreev> proxies(g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw_error));
  const CPtr<GError, g_error_free> error(raw_error);
  return from_proxies(proxies.get(), error.get());
}

namespace {

Answer from_proxies(gchar** proxies, const GError* error) {
  if (!proxies) return std::unexpected(std::string(kFailure) + (error ? error->message : "no answer"));
  // In the resolver's order of preference; the first one libcurl can use
  // wins, and a direct connection ranked before any proxy means no proxy.
  std::string offered;
  for (gchar** p = proxies; *p; ++p) {
    const std::string_view proxy = *p;
    if (proxy == "direct://") return std::nullopt;
    if (auto usable = for_curl(proxy)) return usable;
    offered += offered.empty() ? "" : ", ";
    offered += proxy;
  }
  return std::unexpected(std::string(kFailure) + "none of its proxies can be used (" + offered + ")");
}

}  // namespace

}  // namespace valdrenhof::http
