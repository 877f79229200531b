#include "provision/extract/writer.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.hpp"
#include "provision/extract/paths.hpp"

namespace valdrenhof {

std::string quoted(std::string_view s) {
  std::string out = "`";
  out += s;
  out += '`';
  return out;
}

namespace {

std::span<const std::string> all_but_last(std::span<const std::string> names) {
  return names.first(names.size() - 1);
}

// The words a failure has always started with, then the system's reason.
std::string because(std::string text, const std::string& system) {
  if (!system.empty()) text += ": " + system;
  return text;
}

}  // namespace

std::string tar_failure_text(const EntryFailure& f) {
  const std::string dest = destination_text(f.runtime_folder, f.entry.names);
  if (f.step == EntryFailure::Step::mtime) return because("failed to set mtime for " + quoted(dest), f.system);
  if (f.step == EntryFailure::Step::permissions) {
    return because("failed to set permissions for " + quoted(dest), f.system);
  }
  switch (f.entry.kind) {
    case Entry::Kind::folder:
      return f.system + " when creating dir " + dest;
    case Entry::Kind::symlink:
      return f.system + " when symlinking " + std::string(f.entry.link) + " to " + dest;
    case Entry::Kind::hardlink: {
      const std::string source = destination_text(f.runtime_folder, f.entry.source);
      return f.system + " when hard linking " + source + " to " + dest;
    }
    case Entry::Kind::file:
      break;
  }
  return because("failed to unpack " + quoted(f.entry.recorded) + " into " + quoted(dest), f.system);
}

std::string zip_failure_text(const EntryFailure& f) {
  const std::string dest = destination_text(f.runtime_folder, f.entry.names);
  if (f.step == EntryFailure::Step::data) return failure_text("Cannot write", dest, f.system);
  const bool folder = f.entry.kind == Entry::Kind::folder;
  return failure_text(folder ? "Cannot create the folder" : "Cannot create", dest, f.system);
}

EntryWriter::EntryWriter(std::string runtime_folder, WriteRules rules)
    : tree_(std::move(runtime_folder)), rules_(rules) {}

std::unexpected<std::string> EntryWriter::failed(const Entry& e, EntryFailure::Step step, std::string system) const {
  return fail(rules_.failure_text(EntryFailure{step, e, tree_.folder(), std::move(system)}));
}

std::unexpected<std::string> EntryWriter::failed(const Entry& e, int err) const {
  return failed(e, EntryFailure::Step::place, os_error_text(err));
}

Status EntryWriter::prepare() {
  if (!rules_.make_folders || prepared_) return {};
  if (auto made = create_dir_all(tree_.folder()); !made) return made;
  prepared_ = true;
  return {};
}

Result<std::optional<int>> EntryWriter::parent_of(const Entry& e, std::span<const std::string> names) {
  const auto found = tree_.folder_of(names, rules_.make_folders);
  if (found.where == RuntimeTree::Lookup::Where::outside) return std::optional<int>();
  if (found.where == RuntimeTree::Lookup::Where::failed) return failed(e, found.err);
  return std::optional<int>(found.fd);
}

Status EntryWriter::write(const Entry& e) {
  if (auto ok = prepare(); !ok) return ok;
  if (e.names.empty()) return onto_runtime_folder(e);
  switch (e.kind) {
    case Entry::Kind::folder:
      return folder_entry(e);
    case Entry::Kind::symlink:
      return symlink(e);
    case Entry::Kind::hardlink:
      return hardlink(e);
    case Entry::Kind::file:
      break;
  }
  return file(e, [] { return Result<std::optional<DataPiece>>(std::nullopt); });
}

Status EntryWriter::onto_runtime_folder(const Entry& e) {
  // Anything but a folder would take the runtime folder's own place, which
  // stays a folder: it fails as making it there would.
  if (e.kind != Entry::Kind::folder) return failed(e, rules_.replace_files ? EEXIST : EISDIR);
  if (rules_.make_folders) {
    const auto found = tree_.folder_of(e.names, true);
    if (found.where == RuntimeTree::Lookup::Where::failed) return failed(e, found.err);
    return {};
  }
  // The archive's top folder brings the runtime folder into being; only
  // that one level, its parent is the store's.
  const std::string& dest = tree_.folder();
  if (::mkdir(dest.c_str(), 0777) != 0) {
    const int err = errno;
    struct stat st;
    if (err != EEXIST) return failed(e, err);
    if (::stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failed(e, EEXIST);
  }
  if (rules_.restore_metadata && ::chmod(dest.c_str(), e.permissions & 0777) != 0)
    return failed(e, EntryFailure::Step::permissions, last_os_error());
  return {};
}

Status EntryWriter::folder_entry(const Entry& e) {
  if (rules_.make_folders) {
    // The whole chain at once; a link on the way is followed as long as it
    // stays inside, and a folder outside receives nothing.
    const auto found = tree_.folder_of(e.names, true);
    if (found.where == RuntimeTree::Lookup::Where::failed) return failed(e, found.err);
    return {};
  }
  auto parent = parent_of(e, all_but_last(e.names));
  if (!parent) return fail(parent.error());
  if (!*parent) return {};
  const char* name = e.names.back().c_str();
  if (::mkdirat(**parent, name, 0777) != 0) {
    if (errno != EEXIST) return failed(e, errno);
    return existing_folder(e, **parent);
  }
  if (rules_.restore_metadata && ::fchmodat(**parent, name, e.permissions & 0777, 0) != 0)
    return failed(e, EntryFailure::Step::permissions, last_os_error());
  return {};
}

Status EntryWriter::existing_folder(const Entry& e, int parent) {
  const char* name = e.names.back().c_str();
  const mode_t perm = e.permissions & 0777;
  struct stat st;
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(e, errno);
  if (S_ISDIR(st.st_mode)) {
    if (rules_.restore_metadata && ::fchmodat(parent, name, perm, 0) != 0)
      return failed(e, EntryFailure::Step::permissions, last_os_error());
    return {};
  }
  if (!S_ISLNK(st.st_mode)) return failed(e, EEXIST);

  // A link where the folder should be counts as that folder when it leads to
  // one inside the runtime folder; the permissions are then set on the
  // folder it leads to, by descriptor.
  const auto found = tree_.folder_of(e.names);
  if (found.where == RuntimeTree::Lookup::Where::outside) return {};
  if (found.where == RuntimeTree::Lookup::Where::failed) return failed(e, EEXIST);
  if (!rules_.restore_metadata) return {};
  UniqueFd dir(::openat(found.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fchmod(dir.get(), perm) != 0) return failed(e, EntryFailure::Step::permissions, last_os_error());
  return {};
}

template <class Make>
Result<std::optional<int>> EntryWriter::place_link(const Entry& e, Make make) {
  auto parent = parent_of(e, all_but_last(e.names));
  if (!parent || !*parent) return parent;
  const int dir = **parent;
  const char* name = e.names.back().c_str();
  // A folder in the way cannot be removed so and makes the second attempt fail.
  const int err = replacing(
      dir, name, EEXIST, [&] { return make(dir, name) == 0 ? 0 : errno; }, [&] { tree_.forget(); });
  if (err != 0) return failed(e, err);
  return parent;
}

Status EntryWriter::symlink(const Entry& e) {
  const std::string target(e.link);
  auto made = place_link(e, [&](int dir, const char* name) { return ::symlinkat(target.c_str(), dir, name); });
  if (!made) return fail(made.error());
  if (!*made || !rules_.restore_metadata) return {};
  const struct timespec times[2] = {{0, UTIME_OMIT}, e.mtime};
  if (::utimensat(**made, e.names.back().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return failed(e, EntryFailure::Step::mtime, last_os_error());
  return {};
}

Status EntryWriter::hardlink(const Entry& e) {
  if (e.source.empty()) return failed(e, EPERM);
  const auto found = tree_.folder_of(all_but_last(e.source));
  if (found.where == RuntimeTree::Lookup::Where::outside) return {};
  if (found.where == RuntimeTree::Lookup::Where::failed) return failed(e, found.err);
  // The next lookup may reuse the borrowed descriptor: keep one of our own.
  UniqueFd source_folder(::fcntl(found.fd, F_DUPFD_CLOEXEC, 0));
  if (!source_folder) return failed(e, errno);
  const char* source_name = e.source.back().c_str();

  // linkat without AT_SYMLINK_FOLLOW names a link itself, never the file
  // it points to.
  auto made = place_link(e, [&](int dir, const char* name) {
    return ::linkat(source_folder.get(), source_name, dir, name, 0);
  });
  if (!made) return fail(made.error());
  return {};
}

Result<UniqueFd> EntryWriter::open_file(const Entry& e) {
  if (auto ok = prepare(); !ok) return fail(ok.error());
  if (e.names.empty()) return failed(e, rules_.replace_files ? EEXIST : EISDIR);
  auto parent = parent_of(e, all_but_last(e.names));
  if (!parent) return fail(parent.error());
  if (!*parent) return UniqueFd();
  const int dir = **parent;
  const char* name = e.names.back().c_str();

  // Never through a link at the file's place: it is replaced instead. A
  // file created anew leaves a further name of the old one its content.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (rules_.replace_files ? O_EXCL : O_TRUNC);
  const int in_the_way = rules_.replace_files ? EEXIST : ELOOP;
  UniqueFd fd;
  const int err = replacing(
      dir, name, in_the_way,
      [&] {
        fd.reset(::openat(dir, name, flags, 0666));
        return fd ? 0 : errno;
      },
      [&] { tree_.forget(); });
  if (!fd) return failed(e, err);
  return fd;
}

Status EntryWriter::write_piece(const Entry& e, int fd, const DataPiece& piece, std::uint64_t& end) {
  // Pieces of a sparse file skip the holes; writing at their offsets leaves
  // the holes unallocated.
  if (piece.size > 0) {
    if (auto put = pwrite_all(fd, piece.data, piece.size, static_cast<off_t>(piece.offset)); !put)
      return failed(e, EntryFailure::Step::data, put.error());
  }
  end = std::max<std::uint64_t>(end, piece.offset + piece.size);
  return {};
}

Status EntryWriter::finish_file(const Entry& e, UniqueFd& fd, std::uint64_t end) {
  // A hole at the end has no piece to write: the length sets it.
  if (e.size && *e.size > end && ::ftruncate(fd.get(), static_cast<off_t>(*e.size)) != 0)
    return failed(e, EntryFailure::Step::data, last_os_error());
  if (rules_.restore_metadata) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, e.mtime};
    if (::futimens(fd.get(), times) != 0) return failed(e, EntryFailure::Step::mtime, last_os_error());
    if (::fchmod(fd.get(), e.permissions & 0777) != 0)
      return failed(e, EntryFailure::Step::permissions, last_os_error());
  }
  if (auto closed = fd.close(); !closed) return failed(e, EntryFailure::Step::data, closed.error());
  return {};
}

}  // namespace valdrenhof
