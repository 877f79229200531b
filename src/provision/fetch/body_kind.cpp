/*
 * Describes a body by its first bytes and supplies the leading bytes that an archive of a given
 * type is compared against.
 */
#include "provision/fetch/body_kind.hpp"

#include <algorithm>

#include "core/util.hpp"

namespace valdrenhof::fetch {

std::string body_kind(std::string_view head) {
  if (head.empty()) return "an empty answer";
  const auto start = head.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && head[start] == '<') {
    const std::string lower = ascii_lower(head.substr(0, 4096));
    const bool html = lower.find("<html") != std::string::npos || lower.find("<!doctype html") != std::string::npos;
    return html ? "an HTML page" : "markup";
  }
  if (start != std::string_view::npos && (head[start] == '[' || head[start] == '{')) return "malformed JSON";
  // Taken as unsigned, bytes from 0x80 up, as in UTF-8 text, are not below 0x20; as negative
  // signed values they would make the text count as binary.
  const bool binary = std::any_of(head.begin(), head.end(), [](unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\r' && c != '\n';
  });
  return binary ? "binary data" : "text";
}

std::string_view archive_magic(std::string_view package_type) {
  using namespace std::string_view_literals;
  if (package_type.empty()) return {};
  if (package_type == "tar.gz") return "\x1f\x8b"sv;
  return "PK\x03\x04"sv;
}

}  // namespace valdrenhof::fetch
