#pragma once
// The proxy the desktop is set to use, for players who set it in their
// desktop's network settings rather than in the environment. Asks GIO's
// proxy resolver: GNOME's settings (org.gnome.system.proxy) and, where
// glib-networking can, a PAC file; other desktops through libproxy.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace valdrenhof::http {

// True when any of http_proxy, https_proxy, all_proxy (either case) is set
// and not empty: then the environment alone decides, as for every other
// program started from that shell.
bool proxy_variables_set();

// The proxy for an address as libcurl takes it ("http://[user:password@]
// host:port", "socks5h://host:port", ...), credentials passed on as the
// desktop gave them; none for a direct connection. A failure reads "cannot
// ask the desktop for a proxy: ..." (the resolver failed, or offered
// nothing libcurl can speak).
using ProxyAnswer = Result<std::optional<std::string>>;

// GIO's answer (the NULL-terminated list of g_proxy_resolver_lookup and its
// error message) as a ProxyAnswer.
ProxyAnswer proxy_from_gio(char** proxies, const char* error_message);

// Asks GIO on this thread, blocking while the resolver works (a PAC file
// may be fetched and run); none whenever a proxy variable is set.
ProxyAnswer ask_desktop_proxy(const std::string& url);

// The desktop's proxy for a program whose main thread starts GTK and WebKit
// while a run goes on on another: GIO's lookups on the run's thread while
// they were starting now and then left the main thread waiting for ever.
// The window's start answers the run's first addresses on the main thread
// before GTK starts (answer_early) and opens the gate once GTK and WebKit
// are up (open); the run reaches this object through http::Options.
class DesktopProxy {
 public:
  // How long a lookup that has no early answer waits for the opening.
  static constexpr std::chrono::milliseconds kGateBound{std::chrono::seconds(10)};

  explicit DesktopProxy(std::chrono::milliseconds gate_bound = kGateBound) : gate_bound_(gate_bound) {}

  // Before the opening: `answer` serves any address of `url`'s scheme, host
  // and port.
  void answer_early(const std::string& url, ProxyAnswer answer);
  // From now on every lookup asks GIO on the thread that needs the answer.
  void open();
  // Any thread. Before the opening, the early answer for the address's
  // origin; without one it waits for the opening, at most the gate's bound,
  // and then fails: the address is reached without the desktop's proxy
  // rather than never.
  ProxyAnswer for_url(const std::string& url);

 private:
  const std::chrono::milliseconds gate_bound_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::map<std::string, ProxyAnswer> early_;  // by origin
};

}  // namespace valdrenhof::http
