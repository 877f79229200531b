#pragma once
// Archives made on the spot for the tests of unpacking: tar through
// libarchive's writer (or the system's tar where a real tool's encoding is
// the point), gzip and raw deflate through zlib, and zip bytes laid out by
// hand so that broken and unusual archives can be made too.

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

struct TarEntry {
  enum class Kind { file, dir, symlink, hardlink };
  std::string path;
  Kind kind = Kind::file;
  std::string body;  // file content, or the link's target
  mode_t perm = 0644;
  time_t mtime = 1700000000;
};

inline TarEntry dir(std::string path, mode_t perm = 0755) {
  return {std::move(path), TarEntry::Kind::dir, "", perm};
}
inline TarEntry file(std::string path, std::string content, mode_t perm = 0644) {
  return {std::move(path), TarEntry::Kind::file, std::move(content), perm};
}
inline TarEntry symlink_to(std::string path, std::string target) {
  return {std::move(path), TarEntry::Kind::symlink, std::move(target), 0777};
}
inline TarEntry hardlink_to(std::string path, std::string source) {
  return {std::move(path), TarEntry::Kind::hardlink, std::move(source), 0644};
}

enum class TarFormat { pax, gnu, ustar };

inline la_ssize_t append_to_string(archive*, void* out, const void* buf, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// A tar stream. Without `end_marker` the two zero blocks at the end are left
// off, so a reader has to look past the last entry.
inline std::string make_tar(const std::vector<TarEntry>& entries, TarFormat format = TarFormat::pax,
                            bool end_marker = true) {
  std::string out;
  archive* a = archive_write_new();
  if (format == TarFormat::pax) archive_write_set_format_pax_restricted(a);
  if (format == TarFormat::gnu) archive_write_set_format_gnutar(a);
  if (format == TarFormat::ustar) archive_write_set_format_ustar(a);
  archive_write_set_bytes_per_block(a, 0);
  archive_write_open2(a, &out, nullptr, append_to_string, nullptr, nullptr);
  for (const auto& t : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.path.c_str());
    archive_entry_set_mtime(e, t.mtime, 0);
    switch (t.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(t.body.size()));
        break;
      case TarEntry::Kind::dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.body.c_str());
        break;
      case TarEntry::Kind::hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.body.c_str());
        archive_entry_set_size(e, 0);
        break;
    }
    archive_entry_set_perm(e, t.perm);
    if (archive_write_header(a, e) < ARCHIVE_WARN) std::abort();
    if (t.kind == TarEntry::Kind::file && !t.body.empty()) archive_write_data(a, t.body.data(), t.body.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  if (!end_marker) {
    // bytes_per_block 0: the stream ends in exactly two zero blocks.
    out.resize(out.size() - 1024);
  }
  return out;
}

// zlib's deflate with the given window bits: 15 + 16 wraps it as gzip,
// -15 leaves it raw.
inline std::string deflate_with(const std::string& data, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string gzip(const std::string& data) { return deflate_with(data, 15 + 16); }
inline std::string raw_deflate(const std::string& data) { return deflate_with(data, -15); }

inline std::uint32_t crc32_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Bytes that do not compress, so that a small tree makes a gzip file of
// many 32 KiB pieces.
inline std::string noise(std::size_t n, std::uint32_t seed = 1) {
  std::string out(n, '\0');
  for (auto& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

struct ZipEntry {
  std::string name;  // raw bytes, NULs included
  std::string data;
  std::uint16_t method = 8;  // 0 stored, 8 deflate, anything else as given
  bool encrypted = false;
  bool wrong_crc = false;
  bool broken_deflate = false;
};

inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}

// A zip archive laid out by hand. With `zip64_end` the entry count and the
// directory's place are given only in the ZIP64 end records.
inline std::string make_zip(const std::vector<ZipEntry>& entries, bool zip64_end = false) {
  std::string out, central;
  for (const auto& e : entries) {
    std::string payload = e.method == 8 ? raw_deflate(e.data) : e.data;
    if (e.broken_deflate) payload = std::string("\xff\xff\xff\xff", 4) + payload;  // block type 3: invalid
    std::uint32_t crc = crc32_of(e.data);
    if (e.wrong_crc) crc ^= 0x5a5a5a5a;
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint16_t flags = e.encrypted ? 1 : 0;

    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, e.method);
    put16(out, 0);       // time
    put16(out, 0x21);    // date: 1980-01-01
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(payload.size()));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += payload;

    put32(central, 0x02014b50);
    put16(central, 0x031e);  // made by: Unix, 3.0
    put16(central, 20);
    put16(central, flags);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(payload.size()));
    put32(central, static_cast<std::uint32_t>(e.data.size()));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += e.name;
  }
  const std::uint64_t cd_offset = out.size();
  out += central;
  const std::uint64_t count = entries.size();
  if (zip64_end) {
    const std::uint64_t record_offset = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, central.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64_end ? 0xffff : static_cast<std::uint32_t>(count));
  put16(out, zip64_end ? 0xffff : static_cast<std::uint32_t>(count));
  put32(out, zip64_end ? 0xffffffff : static_cast<std::uint32_t>(central.size()));
  put32(out, zip64_end ? 0xffffffff : static_cast<std::uint32_t>(cd_offset));
  put16(out, 0);
  return out;
}

// Runs a command line through the shell (the system's tar, say); its exit
// status.
inline int shell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace testing_support
