#pragma once
// Whether WebKit's helper processes can be started at all. WebKitGTK ends
// the whole program when it cannot spawn one (a fatal g_error, seen as
// SIGTRAP), so this is asked before any web view exists.

#include "core/result.hpp"

namespace valdrenhof::shell {

// Fails when the web or network process of the loaded WebKitGTK is there
// but is not an executable file. Where they live is WebKit's build
// setting: the library's own folder's "webkit2gtk-4.1" (Debian and
// Ubuntu), or "libexec/webkit2gtk-4.1" beside the library folder (Fedora,
// Arch); a layout where neither holds them is not judged.
Status helper_processes_startable();

}  // namespace valdrenhof::shell
