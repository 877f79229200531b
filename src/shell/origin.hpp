#pragma once
// The application's private origin: a custom scheme with host "localhost".

#include <string>
#include <string_view>

namespace valdrenhof::shell {

inline constexpr std::string_view kScheme = "valdrenhof";
inline constexpr std::string_view kOrigin = "valdrenhof://localhost";

// Whether `uri` is a document or resource of the private origin. The host
// must end exactly where the path, query or fragment begins, so that
// "valdrenhof://localhost.example/" or "valdrenhof://localhost@x/" do not pass.
constexpr bool is_private_origin(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const auto rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

inline std::string private_url(std::string_view path) {
  std::string url(kOrigin);
  url += '/';
  url += path;
  return url;
}

}  // namespace valdrenhof::shell
