/*
 * Records which files a runtime folder holds and later tells whether they are still there in the
 * same form. For recording, Walk goes down the folder tree and collects entries, which
 * serialize_installed turns into text that record_installed writes into the folder. For checking,
 * check_installed reads that text back and compares each entry with a fresh stat, stopping at the
 * first difference. parse_installed and check_installed share each_entry, so both accept exactly
 * the same text. File contents are not compared, only type, size and the owner's execute bit.
 */
#include "core/installed.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "core/store.hpp"
#include "core/util.hpp"

namespace valdrenhof {
namespace {

// Matched exactly, the closing space included; a list that begins in another way is refused as a
// whole.
constexpr std::string_view kHeader = "valdrenhof-installed 1 ";

// Licence texts, one folder a module: two thirds of a runtime's files, read
// by nothing that runs, so not worth a system call on every start.
constexpr std::string_view kLicenceFolder = "legal";

// Keeps a listed path inside the runtime folder as far as its text goes. The length limit leaves
// room for the terminator in check_installed's buffer, and a NUL inside the path would make the
// system calls see a shorter one.
bool safe_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.size() >= PATH_MAX) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  // The bound is <= so that a trailing slash is caught: for "a/" the second round starts at 2, the
  // length, and finds an empty part. For "a/b" the start moves from 0 to 2 to 4 and the loop ends.
  for (std::size_t start = 0; start <= path.size();) {
    const auto slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

bool read_number(std::string_view text, std::uint64_t& out) {
  // Leading zeros are refused, so a number has one spelling. A sign, a trailing character or a
  // value beyond 64 bits fails in the test below.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), out);
  return err == std::errc() && end == text.data() + text.size();
}

// Calls `take(kind, size, path)` for each entry of the stored form, in
// order; false when the text is not a whole list or `take` says stop.
template <class Take>
bool each_entry(std::string_view text, Take take) {
  if (!text.starts_with(kHeader)) return false;
  text.remove_prefix(kHeader.size());
  auto line_end = text.find('\n');
  if (line_end == std::string_view::npos) return false;
  std::uint64_t count = 0;
  if (!read_number(text.substr(0, line_end), count)) return false;
  text.remove_prefix(line_end + 1);
  for (std::uint64_t seen = 0;; ++seen) {
    // The text must end exactly when the count is reached: with a count of 2, one line fails here
    // and a third line fails just below. `take` has by then seen the earlier entries, so a caller
    // must drop what it gathered when the result is false.
    if (text.empty()) return seen == count;
    if (seen == count) return false;
    line_end = text.find('\n');
    if (line_end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, line_end);
    text.remove_prefix(line_end + 1);
    // The first space ends the size, so the path may hold spaces itself. In "f12 lib/a b" it is at
    // index 3, which gives kind 'f', size 12 and path "lib/a b"; an index below 2 would leave no
    // digit.
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space < 2) return false;
    const char kind = line.front();
    if (kind != 'f' && kind != 'x' && kind != 'l') return false;
    std::uint64_t size = 0;
    if (!read_number(line.substr(1, space - 1), size)) return false;
    const std::string_view path = line.substr(space + 1);
    if (!safe_relative(path)) return false;
    if (!take(kind, size, path)) return false;
  }
}

// Whether what `st` says of a file still matches its entry. A file that
// gained an execute bit is as good as before; one that lost it is not.
bool matches(char kind, std::uint64_t size, const struct stat& st) {
  // For a link this is the length of its target, so a link redirected to a target of equal length
  // still matches.
  if (static_cast<std::uint64_t>(st.st_size) != size) return false;
  if (kind == 'l') return S_ISLNK(st.st_mode);
  if (!S_ISREG(st.st_mode)) return false;
  return kind == 'f' || (st.st_mode & S_IXUSR) != 0;
}

class Walk {
 public:
  explicit Walk(std::vector<InstalledEntry>& out) : out_(out) {}

  // Lists the open folder `dir` (taken) named `path`, whose entries are
  // `prefix` + their names relative to the runtime folder.
  Status folder(int dir, const std::string& path, const std::string& prefix) {
    DirStream listing(::fdopendir(dir));
    if (!listing) {
      // Saved before close, which may change errno.
      const int err = errno;
      ::close(dir);
      return fail(failure_text("Cannot list", path, err));
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(listing.get())) {
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || name.find('\n') != std::string_view::npos) continue;
      // Only at the top, where the prefix is empty: a file or folder with one of these names
      // further down is listed like any other.
      if (prefix.empty() && (name == kInstalledListName || name == kCompletionMarker || name == kLicenceFolder)) {
        continue;
      }
      names.emplace_back(name);
    }
    // readdir gives no fixed order, so sorting makes the list the same for the same tree. The
    // order holds within a folder: a folder "a" holding "x" comes before its sibling "a.b", though
    // "a.b" sorts before "a/x" as plain text.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      // The names are looked up relative to this listing, which therefore stays open while its
      // subfolders are walked: one open descriptor for each level of depth.
      if (auto taken = entry(dirfd(listing.get()), path + "/" + name, prefix + name); !taken) return taken;
    }
    return {};
  }

 private:
  Status entry(int dir, const std::string& path, const std::string& relative) {
    // At the top there is no slash, and npos + 1 wraps to 0, which keeps the whole name.
    const std::string name = relative.substr(relative.rfind('/') + 1);
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(failure_text("Cannot examine", path, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the stat, so
      // the walk does not leave the tree.
      const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return fail(failure_text("Cannot open", path, errno));
      // The folder itself gets no entry, so an empty one leaves no trace in the list.
      return folder(sub, path, relative + "/");
    }
    char kind = 0;
    if (S_ISLNK(st.st_mode)) {
      kind = 'l';
    } else if (S_ISREG(st.st_mode)) {
      kind = (st.st_mode & S_IXUSR) != 0 ? 'x' : 'f';
    } else {
      return {};  // nothing an archive of ours makes
    }
    out_.push_back({kind, static_cast<std::uint64_t>(st.st_size), relative});
    return {};
  }

  std::vector<InstalledEntry>& out_;
};

}  // namespace

std::string serialize_installed(const std::vector<InstalledEntry>& entries) {
  std::string out(kHeader);
  out += std::to_string(entries.size());
  out += '\n';
  for (const auto& e : entries) {
    out += e.kind;
    out += std::to_string(e.size);
    out += ' ';
    out += e.path;
    out += '\n';
  }
  return out;
}

std::optional<std::vector<InstalledEntry>> parse_installed(std::string_view text) noexcept {
  // Growing the vector or a path can throw, and an exception leaving a noexcept function would end
  // the program.
  try {
    std::vector<InstalledEntry> entries;
    const bool whole = each_entry(text, [&](char kind, std::uint64_t size, std::string_view path) {
      entries.push_back({kind, size, std::string(path)});
      return true;
    });
    if (!whole) return std::nullopt;
    return entries;
  } catch (const std::exception&) {  // out of memory
    return std::nullopt;
  }
}

Result<std::vector<InstalledEntry>> list_installed(const std::string& runtime_folder) {
  const int dir = ::open(runtime_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(failure_text("Cannot open", runtime_folder, errno));
  std::vector<InstalledEntry> entries;
  if (auto walked = Walk(entries).folder(dir, runtime_folder, ""); !walked) return fail(walked.error());
  return entries;
}

Status record_installed(const std::string& runtime_folder) {
  // The walk is finished before the file is opened for truncation, so a failed walk leaves an
  // earlier list as it was.
  auto entries = list_installed(runtime_folder);
  if (!entries) return fail(entries.error());
  const std::string text = serialize_installed(*entries);
  const std::string path = join_path(runtime_folder, kInstalledListName);
  constexpr std::string_view doing = "Cannot write the list of installed files";
  auto fd = open_own_file(path, O_WRONLY | O_TRUNC);
  if (!fd) return fail(failure_text(doing, path, fd.error()));
  if (auto written = write_all(fd->get(), text.data(), text.size()); !written) {
    return fail(failure_text(doing, path, written.error()));
  }
  if (auto closed = fd->close(); !closed) return fail(failure_text(doing, path, closed.error()));
  return {};
}

Installed check_installed(const std::string& runtime_folder) noexcept {
  try {
    const UniqueFd dir(::open(runtime_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return Installed::damaged;
    auto list = open_regular(join_path(runtime_folder, kInstalledListName), O_RDONLY);
    // Only a list that does not exist counts as unlisted; one that cannot be opened for another
    // reason is damage, as is a missing runtime folder above.
    if (!list) return list.error() == ENOENT ? Installed::unlisted : Installed::damaged;
    auto text = read_all(list->get(), kInstalledListLimit);
    if (!text) return Installed::damaged;
    char path[PATH_MAX];
    // Only listed paths are looked at, so files added since go unnoticed. One buffer serves all
    // entries, which saves an allocation for each.
    const bool intact = each_entry(*text, [&](char kind, std::uint64_t size, std::string_view relative) {
      std::memcpy(path, relative.data(), relative.size());
      path[relative.size()] = '\0';
      struct stat st;
      return ::fstatat(dir.get(), path, &st, AT_SYMLINK_NOFOLLOW) == 0 && matches(kind, size, st);
    });
    return intact ? Installed::intact : Installed::damaged;
  } catch (const std::exception&) {  // out of memory: not worth trusting
    return Installed::damaged;
  }
}

}  // namespace valdrenhof
