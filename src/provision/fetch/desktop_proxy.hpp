#pragma once
// The proxy the desktop is set to use, for players who set it in their
// desktop's network settings rather than in the environment. Asks GIO's
// proxy resolver: GNOME's settings (org.gnome.system.proxy) and, where
// glib-networking can, a PAC file; other desktops through libproxy.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace valdrenhof::http {

// True when any of http_proxy, https_proxy, all_proxy (either case) is set
// and not empty: then the environment alone decides, as for every other
// program started from that shell.
bool proxy_variables_set();

// The proxy for `url` as libcurl takes it ("http://[user:password@]host:port",
// "socks5h://host:port", ...), credentials passed on as the desktop gave
// them; none for a direct connection, and none whenever a proxy variable is
// set. Blocks while the resolver works (a PAC file may be fetched and run),
// so it belongs on a worker thread. Fails with "cannot ask the desktop for a
// proxy: ..." when the resolver fails or offers nothing libcurl can speak.
Result<std::optional<std::string>> desktop_proxy_for(const std::string& url);

// For a program whose main thread starts GTK and WebKit while a run goes on
// on another: GIO's proxy lookups on the run's thread while they were
// starting now and then left the main thread waiting for ever. Called on
// the main thread before GTK starts (nothing else runs yet), this makes
// GIO's resolver and asks it about `urls`, waiting at most `bound` for the
// answers (a PAC file may have to be fetched). Until open_desktop_proxy()
// is called, desktop_proxy_for() on any other thread answers from these
// alone, for any address of the same scheme, host and port, and waits for
// the opening for any other address. Without a call, nothing waits.
void answer_desktop_proxy_early(const std::vector<std::string>& urls, std::chrono::milliseconds bound);

// Called on the main thread once GTK and WebKit are up: from now on every
// lookup asks GIO on the thread that needs the answer, as without early
// answers.
void open_desktop_proxy();

}  // namespace valdrenhof::http
