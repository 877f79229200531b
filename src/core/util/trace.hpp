#pragma once
// One line on standard error for each decision the program makes on its
// own (the fallback release, the proxy, a split of the download, a host
// left, the window), for whoever must find out why a start went as it
// did. Off unless VALDRENHOF_TRACE is set and not empty; off, nothing is
// written and nothing is built: callers test tracing() first.
//
//   if (tracing()) trace("proxy", url + ": none (" + why + ")");
//
// The quick start makes no call here, so it never reads the variable.

#include <string_view>

namespace valdrenhof {

inline constexpr const char* kTraceVariable = "VALDRENHOF_TRACE";

// Whether lines are written; the variable is read once, at the first call.
bool tracing() noexcept;

// "valdrenhof: <topic>: <line>" and a newline, made whole before it is
// written, so that lines from several threads do not interleave. Nothing
// when tracing is off.
void trace(std::string_view topic, std::string_view line) noexcept;

}  // namespace valdrenhof
