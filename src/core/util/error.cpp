/*
 * Turns errno values into the text players read, each longer form built on a shorter one: the
 * system's description with its number, then a path or an action put before it.
 */
#include "core/util/error.hpp"

#include <cerrno>
#include <cstring>

namespace valdrenhof {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string out(text);
  out += " (os error ";
  out += std::to_string(err);
  out += ')';
  return out;
}

// errno is read as the argument, before any string is built that could change it.
std::string last_os_error() { return os_error_text(errno); }

std::string path_error_text(std::string_view path, int err) {
  std::string out(path);
  out += ": ";
  out += os_error_text(err);
  return out;
}

std::string failure_text(std::string_view doing, std::string_view where, std::string_view why) {
  std::string out(doing);
  out += ' ';
  out += where;
  out += ": ";
  out += why;
  return out;
}

std::string failure_text(std::string_view doing, std::string_view where, int err) {
  return failure_text(doing, where, os_error_text(err));
}

}  // namespace valdrenhof
