#pragma once
// The window start's answers about the desktop's proxy, made before GTK
// starts (see http::DesktopProxy for why).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "provision/fetch/desktop_proxy.hpp"

namespace valdrenhof {

// Asks GIO's resolver about `urls` on the main thread, while nothing else
// runs yet, iterating the main context until every answer is in or `bound`
// has passed; an answer that comes later is dropped, and its address waits
// for the gate's opening. Returns the object the run's requests ask through
// (http::Options::desktop_proxy), its gate closed until open() is called
// once GTK and WebKit are up. Nothing is asked while a proxy variable is
// set: the environment decides then.
std::shared_ptr<http::DesktopProxy> desktop_proxy_answered_early(const std::vector<std::string>& urls,
                                                                 std::chrono::milliseconds bound);

}  // namespace valdrenhof
