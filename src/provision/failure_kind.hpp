#pragma once
// What kind of trouble a run's failure text describes, so that the windows
// can put one sentence a player can act on above the technical text. The
// text itself is made where the failure happens; this only reads it.

#include <string>
#include <string_view>

#include "provision/events.hpp"

namespace valdrenhof {

namespace event {
// Sent right before "error": the kind of the failure and its subject.
inline constexpr std::string_view failure = "failure";
}  // namespace event

enum class FailureKind {
  offline,       // no network at all
  dns,           // subject: the host name nobody could find
  unreachable,   // subject: the host that refused the connection
  timeout,       // subject: the host that stopped answering or crawled
  intercepted,   // subject: the issuer of the certificate a proxy presented
  clock,         // subject: the host whose certificate is out of its dates
  certificate,   // subject: the host whose certificate is not trusted
  proxy_auth,    // subject: the proxy that wants (other) credentials
  proxy,         // subject: the proxy that refused or never answered
  login_page,    // subject: the host that answered with a web page instead
  http_status,   // subject: the status, such as "404"
  disk_full,     // subject: the path being written
  not_writable,  // subject: the path being written
  store_busy,    // subject: the other copy's process id, or empty
  other,
};

struct FailureCause {
  FailureKind kind = FailureKind::other;
  std::string subject;
  bool operator==(const FailureCause&) const = default;
};

// The kind's name in the "failure" event: "dns", "proxy-auth", ...
std::string_view failure_kind_name(FailureKind kind);

// Reads a failure text, which may join the causes of several hosts. The
// cause a player can do most about wins: the store and the disk before the
// proxy, a certificate before the network at large. `store_root` names the
// path for a disk or permission failure whose text names none.
FailureCause classify_failure(std::string_view text, std::string_view store_root = {});

// {"kind":"...","subject":"..."}.
std::string to_json(const FailureCause& cause);

// The "failure" event with the text's kind, then the "error" event with the
// text itself, unchanged.
void emit_failure(EventSink& sink, std::string_view text, std::string_view store_root = {}) noexcept;

}  // namespace valdrenhof
