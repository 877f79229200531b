#include "provision/extract/tar.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include "core/util.hpp"
#include "provision/extract/gzip_decoder.hpp"
#include "provision/extract/paths.hpp"
#include "provision/extract/progress_reader.hpp"
#include "provision/extract/writer.hpp"

namespace valdrenhof {
namespace {

using ArchivePtr = CPtr<archive, archive_read_free>;

// What libarchive reads from: our decoded stream, never its own decoders.
struct Feed {
  DecodedStream* stream = nullptr;
  const std::string& archive_path;
  std::string error;  // the decoder's text when a read failed
};

la_ssize_t feed_read(archive* a, void* data, const void** buf) {
  auto* feed = static_cast<Feed*>(data);
  auto piece = feed->stream->next();
  if (!piece) {
    feed->error = piece.error();
    archive_set_error(a, EIO, "%s", feed->error.c_str());
    return -1;
  }
  *buf = piece->data();
  return static_cast<la_ssize_t>(piece->size());
}

const char* text_or(const char* mbs, const char* utf8) { return mbs ? mbs : (utf8 ? utf8 : nullptr); }

// "Cannot read <step> in <archive>: <why>": a damaged archive is found by
// what came before the damage, so the step names the entry it was at. The
// archive is named once: a failure to read its file names it already.
std::string read_failure(std::string_view step, const std::string& archive_path, const std::string& why) {
  std::string where(step);
  if (why.find(archive_path) == std::string::npos) where += " in " + archive_path;
  return failure_text("Cannot read", where, why);
}

std::string reader_error(std::string_view step, archive* a, const Feed& feed) {
  std::string why = feed.error;
  if (why.empty()) {
    const char* text = archive_error_string(a);
    why = text ? text : "damaged tar archive";
  }
  return read_failure(step, feed.archive_path, why);
}

std::string header_step(const std::string& last) {
  return last.empty() ? "the first tar header" : "the tar header after " + quoted(last);
}

struct timespec mtime_of(archive_entry* ae) {
  struct timespec ts{};
  ts.tv_sec = archive_entry_mtime(ae);
  ts.tv_nsec = archive_entry_mtime_nsec(ae);
  // A stamp of 0 would read as "unknown" to some tools; it becomes 1 s.
  if (ts.tv_sec == 0 && ts.tv_nsec == 0) ts.tv_sec = 1;
  return ts;
}

// A regular file's data as libarchive hands it out, block by block at the
// block's place in the file.
Status write_file(EntryWriter& writer, Entry& e, archive* a, archive_entry* ae, const Feed& feed) {
  const la_int64_t length = archive_entry_size(ae);
  if (archive_entry_size_is_set(ae) && length > 0) e.size = static_cast<std::uint64_t>(length);
  return writer.file(e, [&]() -> Result<std::optional<DataPiece>> {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return std::nullopt;
    if ((r != ARCHIVE_OK && r != ARCHIVE_WARN) || offset < 0) {
      return fail(reader_error("the data of " + quoted(e.recorded), a, feed));
    }
    return DataPiece{block, size, static_cast<std::uint64_t>(offset)};
  });
}

// One entry: its path mapped, skipped when the mapping says so, otherwise
// handed to the writer with what the archive records about it.
Status write_entry(EntryWriter& writer, archive* a, archive_entry* ae, const Feed& feed) {
  const char* raw = text_or(archive_entry_pathname(ae), archive_entry_pathname_utf8(ae));
  const EntryPath path = map_tar_path(raw ? raw : "");
  if (path.kind == EntryPath::Kind::skip) return {};

  Entry e;
  e.recorded = raw ? raw : "";
  e.names = path.names;
  e.permissions = archive_entry_perm(ae) & 0777;
  e.mtime = mtime_of(ae);
  EntryPath source;
  if (const char* link = text_or(archive_entry_hardlink(ae), archive_entry_hardlink_utf8(ae))) {
    source = map_tar_path(link);
    // A hard link must not reach for files by way of "..".
    if (source.kind == EntryPath::Kind::skip) return {};
    e.kind = Entry::Kind::hardlink;
    e.source = source.names;
  } else if (archive_entry_filetype(ae) == AE_IFDIR) {
    e.kind = Entry::Kind::folder;
  } else if (archive_entry_filetype(ae) == AE_IFLNK) {
    e.kind = Entry::Kind::symlink;
    const char* t = text_or(archive_entry_symlink(ae), archive_entry_symlink_utf8(ae));
    e.link = t ? t : "";
  } else {
    return write_file(writer, e, a, ae, feed);
  }
  return writer.write(e);
}

// Everything after the file is open: decoding, reading the tar, writing.
Status unpack_from(ProgressReader& reader, const std::string& archive_path, const std::string& runtime_folder,
                   Inflation how) {
  GzipDecoder decoder(reader);
  // Declared after what it reads from, so it is stopped first on every way out.
  const std::unique_ptr<DecodedStream> stream = open_decoded_stream(decoder, how);

  Feed feed{stream.get(), archive_path, {}};
  ArchivePtr a(archive_read_new());
  if (!a) return fail("out of memory");
  // Only tar: the data arrives decoded, libarchive must not guess filters.
  archive_read_support_format_tar(a.get());
  archive_read_support_format_empty(a.get());
  if (archive_read_open(a.get(), &feed, nullptr, feed_read, nullptr) != ARCHIVE_OK) {
    return fail(reader_error("the start of the tar data", a.get(), feed));
  }

  EntryWriter writer(runtime_folder, kTarRules);
  std::string last;  // the entry read last, as the archive records it
  for (;;) {
    archive_entry* ae = nullptr;
    const int r = archive_read_next_header(a.get(), &ae);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(reader_error(header_step(last), a.get(), feed));
    const char* raw = text_or(archive_entry_pathname(ae), archive_entry_pathname_utf8(ae));
    last = raw ? raw : "";
    if (auto s = write_entry(writer, a.get(), ae, feed); !s) return s;
  }
  // The end marker sits a few blocks before the end of the compressed data.
  // Decoding that rest reaches the gzip trailer, so a runtime whose bytes
  // were damaged in a way deflate itself cannot notice still fails on its
  // CRC-32 instead of being installed.
  for (;;) {
    auto rest = stream->next();
    if (!rest) {
      return fail(read_failure("the end after the tar's end marker (last entry " + quoted(last) + ")", archive_path,
                               rest.error()));
    }
    if (rest->empty()) break;
  }
  return {};
}

}  // namespace

Status unpack_tar_gz_with(const std::string& archive_path, const std::string& runtime_folder, EventSink& events,
                          Inflation how) {
  UniqueFd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(failure_text("Cannot open the archive", archive_path, errno));
  auto size = file_size(file.get());
  if (!size) return fail(failure_text("Cannot read the size of the archive", archive_path, size.error()));
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  ProgressReader reader(file.get(), archive_path, *size, [&events](std::uint64_t processed, std::uint64_t total) {
    emit_event(events, ExtractEvent{processed, total});
  });
  return unpack_from(reader, archive_path, runtime_folder, how);
}

Status unpack_tar_gz_arriving(const std::string& archive_path, std::uint64_t size, const std::string& runtime_folder,
                              const Arrival& arrival, ProgressReader::OnProgress on_progress) {
  ProgressReader reader(arrival, archive_path, size, std::move(on_progress));
  return unpack_from(reader, archive_path, runtime_folder, Inflation::ahead);
}

Status unpack_tar_gz(const std::string& archive_path, const std::string& runtime_folder, EventSink& events) {
  return unpack_tar_gz_with(archive_path, runtime_folder, events, Inflation::ahead);
}

}  // namespace valdrenhof
