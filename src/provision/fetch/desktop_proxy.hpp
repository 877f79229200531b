#pragma once
// The proxy the desktop is set to use, for players who set it in their
// desktop's network settings rather than in the environment. Asks GIO's
// proxy resolver: GNOME's settings (org.gnome.system.proxy) and, where
// glib-networking can, a PAC file; other desktops through libproxy.

#include <optional>
#include <string>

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

// Makes GIO's proxy resolver on the calling thread, unless a proxy variable
// is set: a program with a GTK main thread makes it there, so that GIO's
// modules are never loaded by a run's thread and the main one at once.
void ready_desktop_proxy();

}  // namespace valdrenhof::http
