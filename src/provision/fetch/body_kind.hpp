#pragma once
// What a body that is not what was asked for looks like, in a few words: a
// network's login or block page reads "an HTML page".

#include <string>
#include <string_view>

namespace valdrenhof::fetch {

// "an HTML page", "markup", "malformed JSON", "binary data" or "text", from
// the body's first bytes (a few kilobytes are plenty); "an empty answer" for
// none.
std::string body_kind(std::string_view head);

// The first bytes every archive of `package_type` begins with: gzip's for
// "tar.gz", a zip's local header for anything else, as the unpacking
// decides; none when there is no type to go by.
std::string_view archive_magic(std::string_view package_type);

}  // namespace valdrenhof::fetch
