#include "provision/extract/tar.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "core/util.hpp"
#include "provision/extract/extract.hpp"
#include "provision/extract/paths.hpp"
#include "provision/extract/tree.hpp"
#include "provision/extract/gzip_decoder.hpp"
#include "provision/extract/progress_reader.hpp"

namespace valdrenhof {
namespace {

using ArchivePtr = CPtr<archive, archive_read_free>;

// What libarchive reads from: our decoded stream, never its own decoders.
struct Feed {
  DecodedStream* stream = nullptr;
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

std::string quoted(std::string_view s) {
  std::string out = "`";
  out += s;
  out += '`';
  return out;
}

const char* text_or(const char* mbs, const char* utf8) { return mbs ? mbs : (utf8 ? utf8 : nullptr); }

std::string dir_failure(int err, const std::string& dest) { return os_error_text(err) + " when creating dir " + dest; }

class TarWriter {
 public:
  TarWriter(archive* a, const Feed& feed, const std::string& runtime_folder)
      : a_(a), feed_(feed), tree_(runtime_folder) {}

  Status entry(archive_entry* e);

 private:
  enum class Type { directory, symlink, hardlink, file };

  // How the entry failed: for regular files the fixed text with both paths,
  // for the others the system's text and what was being done.
  static std::string failure_text(Type type, int err, const std::string& recorded, const std::string& target,
                                  const std::string& dest) {
    switch (type) {
      case Type::directory:
        return dir_failure(err, dest);
      case Type::symlink:
        return os_error_text(err) + " when symlinking " + target + " to " + dest;
      case Type::hardlink:
        return os_error_text(err) + " when hard linking " + target + " to " + dest;
      case Type::file:
        break;
    }
    return "failed to unpack " + quoted(recorded) + " into " + quoted(dest);
  }

  std::string reader_error() const {
    if (!feed_.error.empty()) return feed_.error;
    const char* text = archive_error_string(a_);
    return text ? text : "damaged tar archive";
  }

  // One entry as the archive describes it.
  struct Item {
    Type type = Type::file;
    std::string recorded;  // its path as the archive names it
    EntryPath path;
    std::string target;    // a symbolic link's text, or a hard link's source as a path
    EntryPath source;      // a hard link's source
    std::string dest;      // where it goes, for failure texts
  };

  // False when the entry is passed over.
  bool describe(archive_entry* e, Item& item) const;
  std::unexpected<std::string> fail_with(const Item& item, int err) const {
    return fail(failure_text(item.type, err, item.recorded, item.target, item.dest));
  }
  // The folder that receives the entry, or nullopt when it lies outside the
  // runtime folder and the entry is passed over.
  Result<std::optional<int>> parent_folder(const Item& item);

  // One call per kind of entry.
  Status onto_runtime_folder(Type type, archive_entry* e, const std::string& recorded, const std::string& target);
  Status directory(archive_entry* e, int parent, const std::string& name, const EntryPath& path,
                   const std::string& dest);
  Status file(archive_entry* e, int parent, const std::string& name, const std::string& recorded,
              const std::string& dest);
  Status symlink(archive_entry* e, const Item& item);
  Status hardlink(const Item& item);

  // Makes the link that `make(folder, name)` creates at the entry's place,
  // replacing a file or link in the way (a folder cannot be removed so and
  // makes the second attempt fail). The folder it was made in, or nullopt
  // when the entry was passed over.
  template <class Make>
  Result<std::optional<int>> place_link(const Item& item, Make make) {
    auto parent = parent_folder(item);
    if (!parent || !*parent) return parent;
    const int dir = **parent;
    const char* name = item.path.names.back().c_str();
    const int err = replacing(
        dir, name, EEXIST, [&] { return make(dir, name) == 0 ? 0 : errno; }, [&] { tree_.forget(); });
    if (err != 0) return fail_with(item, err);
    return parent;
  }

  archive* a_;
  const Feed& feed_;
  RuntimeTree tree_;
};

struct timespec mtime_of(archive_entry* e) {
  struct timespec ts{};
  ts.tv_sec = archive_entry_mtime(e);
  ts.tv_nsec = archive_entry_mtime_nsec(e);
  // A stamp of 0 would read as "unknown" to some tools; it becomes 1 s.
  if (ts.tv_sec == 0 && ts.tv_nsec == 0) ts.tv_sec = 1;
  return ts;
}

mode_t permissions_of(archive_entry* e) { return archive_entry_perm(e) & 0777; }

std::string permissions_failed(const std::string& dest) { return "failed to set permissions for " + quoted(dest); }

bool TarWriter::describe(archive_entry* e, Item& item) const {
  const char* raw = text_or(archive_entry_pathname(e), archive_entry_pathname_utf8(e));
  item.recorded = raw ? raw : "";
  item.path = map_tar_path(item.recorded);
  if (item.path.kind == EntryPath::Kind::skip) return false;

  if (const char* link = text_or(archive_entry_hardlink(e), archive_entry_hardlink_utf8(e))) {
    item.type = Type::hardlink;
    item.source = map_tar_path(link);
    // A hard link must not reach for files by way of "..".
    if (item.source.kind == EntryPath::Kind::skip) return false;
    item.target = destination_text(tree_.folder(), item.source.names);
  } else if (archive_entry_filetype(e) == AE_IFDIR) {
    item.type = Type::directory;
  } else if (archive_entry_filetype(e) == AE_IFLNK) {
    item.type = Type::symlink;
    const char* t = text_or(archive_entry_symlink(e), archive_entry_symlink_utf8(e));
    item.target = t ? t : "";
  }
  if (item.path.kind != EntryPath::Kind::root) item.dest = destination_text(tree_.folder(), item.path.names);
  return true;
}

Result<std::optional<int>> TarWriter::parent_folder(const Item& item) {
  // No parent folders are made: an entry whose folder does not exist fails.
  const std::span<const std::string> folder(item.path.names.data(), item.path.names.size() - 1);
  const auto found = tree_.folder_of(folder);
  if (found.where == RuntimeTree::Lookup::Where::outside) return std::optional<int>();
  if (found.where == RuntimeTree::Lookup::Where::failed) return fail_with(item, found.err);
  return std::optional<int>(found.fd);
}

Status TarWriter::entry(archive_entry* e) {
  Item item;
  if (!describe(e, item)) return {};
  if (item.path.kind == EntryPath::Kind::root) {
    return onto_runtime_folder(item.type, e, item.recorded, item.target);
  }
  if (item.type == Type::hardlink) return hardlink(item);
  if (item.type == Type::symlink) return symlink(e, item);

  auto parent = parent_folder(item);
  if (!parent) return fail(parent.error());
  if (!*parent) return {};
  const std::string& name = item.path.names.back();
  if (item.type == Type::directory) return directory(e, **parent, name, item.path, item.dest);
  return file(e, **parent, name, item.recorded, item.dest);
}

Status TarWriter::symlink(archive_entry* e, const Item& item) {
  auto made = place_link(item, [&](int dir, const char* name) { return ::symlinkat(item.target.c_str(), dir, name); });
  if (!made) return fail(made.error());
  if (!*made) return {};
  const struct timespec times[2] = {{0, UTIME_OMIT}, mtime_of(e)};
  if (::utimensat(**made, item.path.names.back().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail("failed to set mtime for " + quoted(item.dest));
  }
  return {};
}

Status TarWriter::hardlink(const Item& item) {
  if (item.source.kind == EntryPath::Kind::root) return fail_with(item, EPERM);
  const auto found =
      tree_.folder_of(std::span<const std::string>(item.source.names.data(), item.source.names.size() - 1));
  if (found.where == RuntimeTree::Lookup::Where::outside) return {};
  if (found.where == RuntimeTree::Lookup::Where::failed) return fail_with(item, found.err);
  // The next lookup may reuse the borrowed descriptor: keep one of our own.
  UniqueFd source_folder(::fcntl(found.fd, F_DUPFD_CLOEXEC, 0));
  if (!source_folder) return fail_with(item, errno);
  const char* source_name = item.source.names.back().c_str();

  // linkat without AT_SYMLINK_FOLLOW names a link itself, never the file
  // it points to.
  auto made = place_link(item, [&](int dir, const char* name) {
    return ::linkat(source_folder.get(), source_name, dir, name, 0);
  });
  if (!made) return fail(made.error());
  return {};
}

Status TarWriter::onto_runtime_folder(Type type, archive_entry* e, const std::string& recorded,
                                      const std::string& target) {
  const std::string& dest = tree_.folder();
  switch (type) {
    case Type::directory: {
      // The archive's top folder brings the runtime folder into being; only
      // that one level, its parent is the store's.
      if (::mkdir(dest.c_str(), 0777) != 0) {
        const int err = errno;
        struct stat st;
        if (err != EEXIST) return fail(dir_failure(err, dest));
        if (::stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(dir_failure(EEXIST, dest));
      }
      if (::chmod(dest.c_str(), permissions_of(e)) != 0) return fail(permissions_failed(dest));
      return {};
    }
    default:
      // Anything else would take the runtime folder's own place, which
      // stays a folder.
      return fail(failure_text(type, EEXIST, recorded, target, dest));
  }
}

Status TarWriter::directory(archive_entry* e, int parent, const std::string& name, const EntryPath& path,
                            const std::string& dest) {
  const mode_t perm = permissions_of(e);
  if (::mkdirat(parent, name.c_str(), 0777) == 0) {
    if (::fchmodat(parent, name.c_str(), perm, 0) != 0) return fail(permissions_failed(dest));
    return {};
  }
  const int err = errno;
  if (err != EEXIST) return fail(dir_failure(err, dest));

  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(dir_failure(errno, dest));
  if (S_ISDIR(st.st_mode)) {
    if (::fchmodat(parent, name.c_str(), perm, 0) != 0) return fail(permissions_failed(dest));
    return {};
  }
  if (!S_ISLNK(st.st_mode)) return fail(dir_failure(EEXIST, dest));

  // A link where the folder should be counts as that folder when it leads to
  // one inside the runtime folder; the permissions are then set on the
  // folder it leads to, by descriptor.
  const auto found = tree_.folder_of(path.names);
  if (found.where == RuntimeTree::Lookup::Where::outside) return {};
  if (found.where == RuntimeTree::Lookup::Where::failed) return fail(dir_failure(EEXIST, dest));
  UniqueFd dir(::openat(found.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fchmod(dir.get(), perm) != 0) return fail(permissions_failed(dest));
  return {};
}

Status TarWriter::file(archive_entry* e, int parent, const std::string& name, const std::string& recorded,
                       const std::string& dest) {
  auto unpack_failed = [&] { return fail("failed to unpack " + quoted(recorded) + " into " + quoted(dest)); };

  // Created anew rather than truncated: a further name of the old file keeps
  // its content, and a link at this name is replaced instead of followed.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd;
  replacing(
      parent, name.c_str(), EEXIST,
      [&] {
        fd.reset(::openat(parent, name.c_str(), flags, 0666));
        return fd ? 0 : errno;
      },
      [&] { tree_.forget(); });
  if (!fd) return unpack_failed();

  std::uint64_t end = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a_, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(reader_error());
    if (offset < 0) return fail(reader_error());
    // Blocks of a sparse file skip the holes; writing at their offsets
    // leaves the holes unallocated.
    if (size > 0 && !pwrite_all(fd.get(), block, size, static_cast<off_t>(offset))) return unpack_failed();
    end = std::max<std::uint64_t>(end, static_cast<std::uint64_t>(offset) + size);
  }
  // A hole at the end has no block to write: the length sets it.
  const la_int64_t length = archive_entry_size(e);
  if (archive_entry_size_is_set(e) && length > 0 && static_cast<std::uint64_t>(length) > end &&
      ::ftruncate(fd.get(), static_cast<off_t>(length)) != 0)
    return unpack_failed();

  const struct timespec times[2] = {{0, UTIME_OMIT}, mtime_of(e)};
  if (::futimens(fd.get(), times) != 0) return fail("failed to set mtime for " + quoted(dest));
  if (::fchmod(fd.get(), permissions_of(e)) != 0) return fail(permissions_failed(dest));
  if (!fd.close()) return unpack_failed();
  return {};
}

}  // namespace

Status unpack_tar_gz_with(const std::string& archive_path, const std::string& runtime_folder, EventSink& events,
                          Inflation how) {
  UniqueFd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(last_os_error());
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return fail(last_os_error());
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  ProgressReader reader(file.get(), static_cast<std::uint64_t>(st.st_size),
                        [&events](std::uint64_t processed, std::uint64_t total) {
                          emit_event(events, ExtractEvent{processed, total});
                        });
  GzipDecoder decoder(reader);
  // Declared after what it reads from, so it is stopped first on every way out.
  const std::unique_ptr<DecodedStream> stream = open_decoded_stream(decoder, how);

  Feed feed{stream.get(), {}};
  ArchivePtr a(archive_read_new());
  if (!a) return fail("out of memory");
  // Only tar: the data arrives decoded, libarchive must not guess filters.
  archive_read_support_format_tar(a.get());
  archive_read_support_format_empty(a.get());
  if (archive_read_open(a.get(), &feed, nullptr, feed_read, nullptr) != ARCHIVE_OK) {
    if (!feed.error.empty()) return fail(feed.error);
    const char* text = archive_error_string(a.get());
    return fail(text ? text : "damaged tar archive");
  }

  TarWriter writer(a.get(), feed, runtime_folder);
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      if (!feed.error.empty()) return fail(feed.error);
      const char* text = archive_error_string(a.get());
      return fail(text ? text : "damaged tar archive");
    }
    if (auto s = writer.entry(e); !s) return s;
  }
  // The end marker sits a few blocks before the end of the compressed data.
  // Decoding that rest reaches the gzip trailer, so a runtime whose bytes
  // were damaged in a way deflate itself cannot notice still fails on its
  // CRC-32 instead of being installed.
  for (;;) {
    auto rest = stream->next();
    if (!rest) return fail(rest.error());
    if (rest->empty()) break;
  }
  return {};
}

Status unpack_tar_gz(const std::string& archive_path, const std::string& runtime_folder, EventSink& events) {
  return unpack_tar_gz_with(archive_path, runtime_folder, events, Inflation::ahead);
}

}  // namespace valdrenhof
