/*
 * Turns a failure text into a kind and a subject by plain substring search. classify_failure walks
 * kRules from the top, stops at the first marker that occurs and has subject_of pull the host,
 * path, proxy, status or process id out of the text near it; emit_failure sends the result as JSON
 * ahead of the text itself. Markers and phrases such as "(process " are matched to the letter, so
 * rewording a message elsewhere can change its kind or lose its subject. No state is kept between
 * calls.
 */
#include "provision/failure_kind.hpp"

#include <cctype>

#include "core/util.hpp"

namespace valdrenhof {
namespace {

// Where the subject of a kind stands in the text, around the marker found.
enum class Subject { none, host, after, proxy, path, status, process };

// The order of the rules matters where one text holds several markers. "SSL certificate problem:
// certificate has expired" matches both clock and certificate and becomes clock, because that rule
// stands higher; likewise proxy_auth has to stay above the bare "through the proxy ".
struct Rule {
  FailureKind kind;
  std::string_view marker;
  Subject subject;
};

// In order of what a player can do most about: the first rule whose marker
// occurs anywhere in the text decides, whatever the other hosts met.
constexpr Rule kRules[] = {
    {FailureKind::store_busy, "Another copy of the program", Subject::process},
    {FailureKind::disk_full, "No space left on device", Subject::path},
    {FailureKind::disk_full, "Disk quota exceeded", Subject::path},
    {FailureKind::not_writable, "Read-only file system", Subject::path},
    {FailureKind::not_writable, "Permission denied", Subject::path},
    {FailureKind::not_writable, "Operation not permitted", Subject::path},
    {FailureKind::proxy_auth, "(the proxy wants credentials)", Subject::proxy},
    {FailureKind::proxy_auth, "(the proxy refused the credentials given)", Subject::proxy},
    {FailureKind::clock, "certificate has expired", Subject::host},
    {FailureKind::clock, "certificate is not yet valid", Subject::host},
    {FailureKind::certificate, "SSL certificate problem", Subject::host},
    {FailureKind::certificate, "certificate subject name", Subject::host},
    {FailureKind::certificate, "SSL peer certificate", Subject::host},
    {FailureKind::proxy, "Could not resolve proxy: ", Subject::after},
    {FailureKind::proxy, "through the proxy ", Subject::proxy},
    {FailureKind::login_page, "HTML page", Subject::host},
    {FailureKind::http_status, "HTTP status ", Subject::status},
    {FailureKind::offline, "Network is unreachable", Subject::none},
    {FailureKind::dns, "Could not resolve host: ", Subject::after},
    {FailureKind::timeout, "timed out", Subject::host},
    {FailureKind::timeout, "Timeout was reached", Subject::host},
    {FailureKind::timeout, "the body ended", Subject::host},
    {FailureKind::unreachable, "Connection refused", Subject::host},
    {FailureKind::unreachable, "No route to host", Subject::host},
    {FailureKind::unreachable, "Failed to connect to ", Subject::host},
};

// What an intercepting proxy's certificate was issued by, where the text
// names it.
constexpr std::string_view kIssuedBy = "issued by ";

// Colons and full stops do not end a word, since they occur inside host names and before ports;
// word_at trims them from the end, so "cache:3128:" gives "cache:3128". The cast is needed because
// isspace is undefined for negative char values, which UTF-8 bytes can be.
bool ends_word(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == ';' || c == ')' || c == '(' || c == ',' ||
         c == '"';
}

// The text from `from` to the first character that ends a word.
std::string word_at(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && !ends_word(text[end])) ++end;
  std::string_view word = text.substr(from, end - from);
  while (!word.empty() && (word.back() == ':' || word.back() == '.')) word.remove_suffix(1);
  return std::string(word);
}

// The host of the last address before `at`.
std::string host_before(std::string_view text, std::size_t at) {
  // Searching backwards from the marker picks the nearest address when the text joins several
  // hosts. With "://" at 5 the host starts at 8; with no address before the marker the subject is
  // empty.
  const auto scheme = text.substr(0, at).rfind("://");
  if (scheme == std::string_view::npos) return {};
  const std::size_t from = scheme + 3;
  std::size_t end = from;
  while (end < text.size() && text[end] != '/' && text[end] != ':' && text[end] != '?' && !ends_word(text[end])) {
    ++end;
  }
  std::string_view host = text.substr(from, end - from);
  if (const auto user = host.rfind('@'); user != std::string_view::npos) host.remove_prefix(user + 1);
  return std::string(host);
}

// The path a file failure names: the last one before the system's words, as
// in "<path>: No space left on device", else the first after them.
std::string path_near(std::string_view text, std::size_t at) {
  auto starts_path = [&](std::size_t i) {
    return text[i] == '/' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '(');
  };
  // Slashes inside a path do not count as its start, so the walk goes on to the leading one. In
  // "Cannot write /srv/a b/x: No space left on device" it stops at "/srv", finds the ": " before
  // the marker and returns "/srv/a b/x", space included. Without such a colon the path ends with
  // its first word.
  for (std::size_t i = at; i-- > 0;) {
    if (!starts_path(i)) continue;
    const auto colon = text.find(": ", i);
    if (colon != std::string_view::npos && colon < at) return std::string(text.substr(i, colon - i));
    return word_at(text, i);
  }
  for (std::size_t i = at; i < text.size(); ++i) {
    if (starts_path(i)) return word_at(text, i);
  }
  return {};
}

std::string digits_at(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
  return std::string(text.substr(from, end - from));
}

std::string subject_of(const Rule& rule, std::string_view text, std::size_t at) {
  const std::size_t after = at + rule.marker.size();
  switch (rule.subject) {
    case Subject::none: return {};
    case Subject::host: return host_before(text, at);
    case Subject::after: return word_at(text, after);
    case Subject::proxy: {
      constexpr std::string_view through = "through the proxy ";
      // The credential markers are expected after the proxy's address, so the phrase is searched
      // for in front of them. When the phrase is itself the marker, that search would stop short
      // of it, and `at` is used directly.
      const auto from = rule.marker == through ? at : text.substr(0, at).rfind(through);
      return from == std::string_view::npos ? std::string() : word_at(text, from + through.size());
    }
    case Subject::path: return path_near(text, at);
    case Subject::status: {
      // The number is taken from the first parenthesis after the marker, so "HTTP status Not Found
      // (404)" would give "404"; a parenthesis that does not start with a digit gives an empty
      // subject.
      const auto open = text.find('(', after);
      return open == std::string_view::npos ? std::string() : digits_at(text, open + 1);
    }
    case Subject::process: {
      constexpr std::string_view process = "(process ";
      const auto from = text.find(process, at);
      return from == std::string_view::npos ? std::string() : digits_at(text, from + process.size());
    }
  }
  return {};
}

}  // namespace

std::string_view failure_kind_name(FailureKind kind) {
  // There is no default case, so a compiler can warn about a kind added without a name; the last
  // return covers values outside the enumeration.
  switch (kind) {
    case FailureKind::offline: return "offline";
    case FailureKind::dns: return "dns";
    case FailureKind::unreachable: return "unreachable";
    case FailureKind::timeout: return "timeout";
    case FailureKind::intercepted: return "intercepted";
    case FailureKind::clock: return "clock";
    case FailureKind::certificate: return "certificate";
    case FailureKind::proxy_auth: return "proxy-auth";
    case FailureKind::proxy: return "proxy";
    case FailureKind::login_page: return "login-page";
    case FailureKind::http_status: return "http-status";
    case FailureKind::disk_full: return "disk-full";
    case FailureKind::not_writable: return "not-writable";
    case FailureKind::store_busy: return "store-busy";
    case FailureKind::other: return "other";
  }
  return "other";
}

FailureCause classify_failure(std::string_view text, std::string_view store_root) {
  for (const Rule& rule : kRules) {
    const auto at = text.find(rule.marker);
    if (at == std::string_view::npos) continue;
    FailureCause cause{rule.kind, subject_of(rule, text, at)};
    const bool untrusted = rule.kind == FailureKind::certificate;
    // The clock rules come earlier in the table, so an expired certificate stays clock even when
    // the text names an issuer.
    if (const auto issuer = text.find(kIssuedBy); untrusted && issuer != std::string_view::npos) {
      // A certificate the system does not know, from an issuer the text
      // names: something between us and the host signs its own.
      const auto from = issuer + kIssuedBy.size();
      // Issuer names can hold spaces and commas, so only ';', ')' or the end of the text closes
      // one: issued by "Example CA") gives Example CA. The size test below keeps a lone quote from
      // counting as both the opening and the closing one.
      const auto end = text.find_first_of(";)", from);
      std::string_view name = text.substr(from, end == std::string_view::npos ? end : end - from);
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      cause = {FailureKind::intercepted, std::string(name)};
    }
    const bool on_disk = rule.kind == FailureKind::disk_full || rule.kind == FailureKind::not_writable;
    if (on_disk && cause.subject.empty()) cause.subject = std::string(store_root);
    return cause;
  }
  // No marker occurs, as with an empty text: the kind is other and the subject empty.
  return {};
}

std::string to_json(const FailureCause& cause) {
  return "{\"kind\":" + json_string(failure_kind_name(cause.kind)) + ",\"subject\":" + json_string(cause.subject) +
         "}";
}

void emit_failure(EventSink& sink, std::string_view text, std::string_view store_root) noexcept {
  // Building the strings can throw, and an exception leaving a noexcept function would end the
  // process. The "error" event stands outside the try, so a failed classification does not hold it
  // back.
  try {
    sink.emit(event::failure, to_json(classify_failure(text, store_root)));
  } catch (...) {
    // Without its kind the failure still shows, as its text.
  }
  emit_error(sink, text);
}

}  // namespace valdrenhof
