#include "provision/extract/tree.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace valdrenhof {
namespace {

// The kernel's own limit on links followed in one path lookup.
constexpr int kMaxLinks = 40;
// Deeper than any real file system; keeps a corrupted tree from looping.
constexpr int kMaxClimb = 4096;
// walk()'s answer for "this leads out of the tree"; no errno has this value.
constexpr int kOutside = -1;

int open_folder(int dirfd, const char* name) {
  int fd;
  do {
    fd = ::openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

RuntimeTree::RuntimeTree(std::string runtime_folder) : folder_(std::move(runtime_folder)) {}

int RuntimeTree::open_root() {
  if (root_) return 0;
  // The runtime folder itself is ours, not the archive's: a link there is
  // the user's choice and is followed.
  UniqueFd fd(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno;
  root_dev_ = st.st_dev;
  root_ino_ = st.st_ino;
  root_ = std::move(fd);
  return 0;
}

int RuntimeTree::depth_inside(int fd) const {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  UniqueFd up;
  int cur = fd;
  for (int depth = 0; depth < kMaxClimb; ++depth) {
    if (st.st_dev == root_dev_ && st.st_ino == root_ino_) return depth;
    UniqueFd parent(open_folder(cur, ".."));
    if (!parent) return -1;
    struct stat pst;
    if (::fstat(parent.get(), &pst) != 0) return -1;
    // ".." of the file system root is the root again.
    if (pst.st_dev == st.st_dev && pst.st_ino == st.st_ino) return -1;
    up = std::move(parent);
    cur = up.get();
    st = pst;
  }
  return -1;
}

bool RuntimeTree::settle(Spot& at) const {
  if (!at.escaped) return true;
  const int depth = depth_inside(at.fd);
  if (depth < 0) return false;
  at.escaped = false;
  at.depth = depth;
  return true;
}

int RuntimeTree::walk(Spot& at, const std::string& name, bool create_missing, int& links_left) {
  // Names still to walk, last one first; a link's target is pushed in front.
  std::vector<std::string> pending{name};
  bool created = false;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;

    if (part == "..") {
      UniqueFd up(open_folder(at.fd, ".."));
      if (!up) return errno;
      if (!at.escaped) {
        if (at.depth == 0) at.escaped = true;
        else --at.depth;
      }
      at.held = std::move(up);
      at.fd = at.held.get();
      continue;
    }

    UniqueFd next(open_folder(at.fd, part.c_str()));
    if (next) {
      at.held = std::move(next);
      at.fd = at.held.get();
      if (!at.escaped) ++at.depth;
      created = false;
      continue;
    }
    const int err = errno;
    if (err == ENOENT && create_missing && !created) {
      // Only ever create below the runtime folder.
      if (!settle(at)) return kOutside;
      if (::mkdirat(at.fd, part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
      created = true;
      pending.push_back(std::move(part));
      continue;
    }
    if (err != ENOTDIR && err != ELOOP) return err;

    // Not a folder: a link to follow, or something that cannot hold entries.
    if (int err = follow_link(at, part, pending, links_left); err != 0) return err;
    created = false;
  }
  return 0;
}

int RuntimeTree::follow_link(Spot& at, const std::string& name, std::vector<std::string>& pending,
                             int& links_left) const {
  char target[PATH_MAX];
  const ssize_t n = ::readlinkat(at.fd, name.c_str(), target, sizeof target);
  if (n < 0) return errno == EINVAL ? ENOTDIR : errno;
  if (static_cast<std::size_t>(n) >= sizeof target) return ENAMETOOLONG;
  if (--links_left < 0) return ELOOP;
  std::string_view t(target, static_cast<std::size_t>(n));
  if (t.empty()) return ENOENT;
  if (t.front() == '/') {
    UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top) return errno;
    at.held = std::move(top);
    at.fd = at.held.get();
    at.escaped = true;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= t.size()) {
    std::size_t end = t.find('/', start);
    if (end == std::string_view::npos) end = t.size();
    if (end > start) parts.emplace_back(t.substr(start, end - start));
    start = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(std::move(*it));
  return 0;
}

RuntimeTree::Lookup RuntimeTree::folder_of(std::span<const std::string> names, bool create_missing) {
  Lookup out;
  if (int err = open_root(); err != 0) {
    out.err = err;
    return out;
  }

  if (stale_) {
    chain_.clear();
    stale_ = false;
  }
  // Keep what the last lookup learned about the names both share.
  std::size_t keep = 0;
  while (keep < chain_.size() && keep < names.size() && chain_[keep].name == names[keep]) ++keep;
  chain_.resize(keep);

  int links_left = kMaxLinks;
  for (std::size_t i = keep; i < names.size(); ++i) {
    Spot at;
    if (chain_.empty()) {
      at.fd = root_.get();
    } else {
      const Spot& from = chain_.back().spot;
      at.fd = from.fd;
      at.escaped = from.escaped;
      at.depth = from.depth;
    }
    if (int err = walk(at, names[i], create_missing, links_left); err != 0) {
      if (err == kOutside) out.where = Lookup::Where::outside;
      else out.err = err;
      return out;
    }
    if (!at.held) {
      // The name led back to where it started (a link to "."): the step
      // needs a descriptor of its own all the same.
      at.held = UniqueFd(::fcntl(at.fd, F_DUPFD_CLOEXEC, 0));
      if (!at.held) {
        out.err = errno;
        return out;
      }
      at.fd = at.held.get();
    }
    chain_.push_back({names[i], std::move(at)});
  }

  if (chain_.empty()) {
    out.where = Lookup::Where::inside;
    out.fd = root_.get();
    return out;
  }
  Spot& end = chain_.back().spot;
  if (!settle(end)) {
    out.where = Lookup::Where::outside;
    return out;
  }
  out.where = Lookup::Where::inside;
  out.fd = end.fd;
  return out;
}

}  // namespace valdrenhof
