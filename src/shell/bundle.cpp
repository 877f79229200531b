/*
 * Answers page requests from a table of Brotli-compressed files held in memory. A URI is reduced
 * to a key, the key is hashed to the one slot it could occupy, and the entry found there is
 * decompressed into a fresh string for each request. No state is kept between calls.
 */
#include "shell/bundle.hpp"

#include <brotli/decode.h>

#include <memory>

#include "core/util.hpp"
#include "shell/bundle_hash.hpp"

namespace valdrenhof::bundle {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%5F" -> "_"; a "%" not followed by two hex digits is kept as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own step passes the "%". Output is not decoded again,
        // so "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

const Entry* find(const Table& table, std::string_view key) {
  if (table.slots == nullptr) return nullptr;
  // One probe is enough because the seed gives each stored key its own slot. An unknown key can
  // still hit a filled slot, hence the comparison below. With mask 7, hash 29 picks slot 5.
  const Entry& slot = table.slots[key_hash(key, table.seed) & table.slot_mask];
  if (slot.data == nullptr || slot.key != key) return nullptr;
  return &slot;
}

Result<std::string> decompress(const Entry& entry) {
  // The stored size is only the compressed one, so the output grows as the
  // stream says; files are small enough that doubling costs little.
  CPtr<BrotliDecoderState, BrotliDecoderDestroyInstance> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return fail("out of memory");
  std::string out;
  // 1000 compressed bytes start with 5024 of output; the constant keeps the size above zero, so
  // doubling always gains room.
  out.resize(entry.size * 4 + 1024);
  std::size_t avail_in = entry.size;
  const std::uint8_t* next_in = entry.data;
  std::size_t produced = 0;
  for (;;) {
    std::size_t avail_out = out.size() - produced;
    // Recomputed each round, since growing the string may move its buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
    const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                      &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes left after the stream's end also count as corruption.
      if (avail_in != 0) return fail("corrupt bundle entry " + std::string(entry.key));
      out.resize(produced);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // Error, or input ended inside the stream.
    return fail("corrupt bundle entry " + std::string(entry.key));
  }
}

std::string key_for_uri(std::string_view uri) {
  // Cut before decoding, so an escaped "%3F" stays part of the path.
  if (const auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) {
    uri = uri.substr(0, cut);
  }
  // The path starts at the first "/" after the authority.
  std::string_view path;
  if (const auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    const auto path_start = uri.find('/', scheme_end + 3);
    if (path_start != std::string_view::npos) path = uri.substr(path_start);
  } else {
    path = uri;
  }
  // "/" becomes empty here and so maps to the entry document.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = percent_decode(path);
  if (key.empty()) return std::string(kEntryDocument);
  return key;
}

Result<Response> serve(const Table& table, std::string_view uri) {
  const Entry* entry = find(table, key_for_uri(uri));
  // An unknown path gets the entry document with status 200, not an error.
  if (entry == nullptr) entry = find(table, kEntryDocument);
  if (entry == nullptr) return fail("the page bundle has no " + std::string(kEntryDocument));
  auto body = decompress(*entry);
  if (!body) return fail(body.error());
  return Response{200, entry->content_type, std::move(*body)};
}

}  // namespace valdrenhof::bundle
