#include "provision/extract/paths.hpp"

#include "core/paths.hpp"

namespace valdrenhof {
namespace {

// Calls `fn` for every non-empty piece between separators.
template <class IsSep, class Fn>
void for_each_piece(std::string_view text, IsSep is_sep, Fn fn) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_sep(text[end])) ++end;
    if (end > start) fn(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

EntryPath map_tar_path(std::string_view recorded) {
  // Components as a path reader sees them: the root of an absolute path and
  // a leading "." are components of their own; later "." and empty pieces
  // are not.
  std::vector<std::string_view> parts;
  bool leading = true;
  if (!recorded.empty() && recorded.front() == '/') {
    parts.push_back("/");
    leading = false;
  }
  for_each_piece(recorded, [](char c) { return c == '/'; }, [&](std::string_view piece) {
    if (piece == "." && !leading) return;
    leading = false;
    parts.push_back(piece);
  });

  EntryPath out;
  if (parts.empty()) return out;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == "..") return {};
    out.names.emplace_back(parts[i]);
  }
  out.kind = out.names.empty() ? EntryPath::Kind::root : EntryPath::Kind::inside;
  return out;
}

std::vector<std::string> map_zip_name(std::string_view recorded) {
  if (auto nul = recorded.find('\0'); nul != std::string_view::npos) recorded = recorded.substr(0, nul);
  std::vector<std::string> names;
  for_each_piece(recorded, [](char c) { return c == '/' || c == '\\'; }, [&](std::string_view piece) {
    if (piece == "." || piece == "..") return;
    names.emplace_back(piece);
  });
  if (names.size() >= 2) names.erase(names.begin());
  return names;
}

std::string destination_text(const std::string& runtime_folder, std::span<const std::string> names) {
  std::string out = runtime_folder;
  for (const auto& n : names) out = join_path(out, n);
  return out;
}

}  // namespace valdrenhof
