#pragma once
// Shared bits of the network tests: a clean proxy environment, and reading a
// whole response body.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "provision/fetch/http.hpp"
#include "support/fs.hpp"

namespace testing_support {

inline constexpr std::array<const char*, 8> kProxyVariables = {
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

// Unsets every proxy variable for the scope, so that a proxy configured on
// the machine running the tests cannot take loopback traffic elsewhere.
class NoProxyEnv {
 public:
  NoProxyEnv() {
    for (std::size_t i = 0; i < kProxyVariables.size(); ++i) {
      vars_[i] = std::make_unique<ScopedEnv>(kProxyVariables[i], std::nullopt);
    }
  }

 private:
  std::array<std::unique_ptr<ScopedEnv>, kProxyVariables.size()> vars_;
};

struct Body {
  std::string bytes;
  std::string error;  // empty when the body ended normally
  // Whose failure it was, when there was one.
  valdrenhof::http::StreamFailure::Side side = valdrenhof::http::StreamFailure::Side::transport;
};

// The whole body through stream(), checking that no piece is empty or
// larger than asked for.
inline Body stream_body(valdrenhof::http::Response& response, std::size_t piece = 8192) {
  Body body;
  bool sizes_ok = true;
  auto streamed = response.stream(piece, [&](std::span<const char> chunk) -> valdrenhof::Result<valdrenhof::http::Take> {
    if (chunk.empty() || chunk.size() > piece) sizes_ok = false;
    body.bytes.append(chunk.data(), chunk.size());
    return valdrenhof::http::Take::more;
  });
  if (!streamed) {
    body.error = streamed.error().text;
    body.side = streamed.error().side;
  }
  if (!sizes_ok) body.error += " (a piece of a wrong size)";
  return body;
}

}  // namespace testing_support
