/*
 * Parses a response head one line at a time. A status line clears what an earlier response left,
 * and later header lines fill a field only while it is unset. The helpers work on views into the
 * caller's line; what Head keeps is copied.
 */
#include "provision/fetch/head.hpp"

#include <charconv>

#include "core/util.hpp"

namespace valdrenhof::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The value of `line` when it is the header `name` (given with its colon).
std::optional<std::string_view> field(std::string_view line, std::string_view name) {
  // Only the line is lowered, so `name` must already be lower case.
  if (line.size() < name.size() || ascii_lower(line.substr(0, name.size())) != name) return std::nullopt;
  return trim(line.substr(name.size()));
}

// "HTTP/1.1 404 Not Found" -> 404 and "Not Found". HTTP/2 heads carry no
// phrase; curl renders them as "HTTP/2 404".
void read_status_line(std::string_view line, Head& head) {
  const auto sp = line.find(' ');
  // Needs three characters after the space; otherwise the code stays 0, as it does when one is not
  // a digit.
  if (sp == std::string_view::npos || line.size() < sp + 4) return;
  unsigned code = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return;
    code = code * 10 + static_cast<unsigned>(line[i] - '0');
  }
  head.code = code;
  if (line.size() > sp + 4 && line[sp + 4] == ' ') head.phrase = trim(line.substr(sp + 5));
}

}  // namespace

bool Head::take(std::string_view raw) {
  const std::string_view line = trim(raw);
  if (line.empty()) return true;
  if (line.starts_with("HTTP/")) {
    *this = {};
    read_status_line(line, *this);
  } else if (const auto v = field(line, "location:"); v && location.empty()) {
    location = *v;
  } else if (const auto v = field(line, "content-range:"); v && range.empty()) {
    range = *v;
  } else if (const auto v = field(line, "content-length:"); v && !length && !v->empty()) {
    std::uint64_t n = 0;
    const auto [end, err] = std::from_chars(v->data(), v->data() + v->size(), n);
    // The whole value must be digits that fit 64 bits. "12, 12" or an overflowing number leaves
    // the length unset, and a later header may still supply it.
    if (err == std::errc() && end == v->data() + v->size()) length = n;
  }
  return false;
}

}  // namespace valdrenhof::http
