#pragma once
// Writing unpacked entries into the runtime folder, for both archive formats.
//
// Every entry goes through a RuntimeTree: the folder that receives it is
// looked up name by name and checked to be the runtime folder or below it,
// and only the entry's own last name is then created, replaced, chmod-ed or
// stamped, relative to that folder and without following a link there. An
// entry whose folder lies outside is passed over without a word; nothing
// is ever made, changed or linked outside the runtime folder.
//
// The formats differ in a few rules (WriteRules) and in how their failures
// read; the tar and zip rule sets are given below.

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/result.hpp"
#include "core/util.hpp"
#include "provision/extract/tree.hpp"

namespace valdrenhof {

// One entry as the format hands it over, its path already mapped.
struct Entry {
  enum class Kind { folder, file, symlink, hardlink };
  Kind kind = Kind::file;
  std::string_view recorded;            // its path as the archive names it
  std::span<const std::string> names;   // below the runtime folder; empty: the runtime folder itself
  std::string_view link;                // symlink: the target, kept as recorded
  std::span<const std::string> source;  // hardlink: the file it names again, below the runtime folder
  mode_t permissions = 0;               // only the lowest nine bits count
  struct timespec mtime{};
  std::optional<std::uint64_t> size;    // a file's length, which may end in a hole
};

// Why an entry failed, for the format to put in its own words.
struct EntryFailure {
  enum class Step { place, data, mtime, permissions };
  Step step;
  const Entry& entry;
  const std::string& runtime_folder;
  std::string system;  // the system's text of what went wrong
};

struct WriteRules {
  // Missing folders are made on the way (the runtime folder with all its
  // parents, before the first entry). Otherwise every folder must come
  // before what it holds, and an entry onto the runtime folder makes that
  // one level.
  bool make_folders;
  // An existing file is removed and created anew, so that its other names
  // keep their content. Otherwise it is truncated in place; only a link in
  // its way is removed.
  bool replace_files;
  // Permission bits on folders and files, modification times on files and
  // links, as recorded.
  bool restore_metadata;
  std::string (*failure_text)(const EntryFailure&);
};

// A name from the archive or on disk as failures show it: "`name`".
std::string quoted(std::string_view name);

std::string tar_failure_text(const EntryFailure& failure);
std::string zip_failure_text(const EntryFailure& failure);

inline constexpr WriteRules kTarRules{false, true, true, &tar_failure_text};
inline constexpr WriteRules kZipRules{true, false, false, &zip_failure_text};

// A piece of a file's data at its place in the file: pieces may skip holes.
struct DataPiece {
  const void* data = nullptr;
  std::size_t size = 0;
  std::uint64_t offset = 0;
};

class EntryWriter {
 public:
  EntryWriter(std::string runtime_folder, WriteRules rules);

  const std::string& folder() const { return tree_.folder(); }

  // Folders, links and hard links; a file given here is written empty
  // (file() writes one with its data).
  Status write(const Entry& e);

  // A file, its data drawn from `next`: each call yields the next piece,
  // nullopt at the end, or the reader's failure, which is returned as it is.
  // A file that is passed over has none of its data drawn.
  template <class Next>
  Status file(const Entry& e, Next next) {
    auto out = open_file(e);
    if (!out) return fail(out.error());
    if (!*out) return {};
    std::uint64_t end = 0;
    for (;;) {
      Result<std::optional<DataPiece>> piece = next();
      if (!piece) return fail(piece.error());
      if (!*piece) break;
      if (auto put = write_piece(e, out->get(), **piece, end); !put) return put;
    }
    return finish_file(e, *out, end);
  }

 private:
  std::unexpected<std::string> failed(const Entry& e, EntryFailure::Step step, std::string system) const;
  std::unexpected<std::string> failed(const Entry& e, int err) const;

  // The runtime folder with its parents, once, where the rules make folders.
  Status prepare();
  // The folder that receives `names`' last name: nullopt when it lies
  // outside the runtime folder and the entry is passed over.
  Result<std::optional<int>> parent_of(const Entry& e, std::span<const std::string> names);

  Status onto_runtime_folder(const Entry& e);
  Status folder_entry(const Entry& e);
  Status existing_folder(const Entry& e, int parent);
  Status symlink(const Entry& e);
  Status hardlink(const Entry& e);
  // Makes the link that `make(folder, name)` creates at the entry's place,
  // replacing a file or link in the way. The folder it was made in, or
  // nullopt when the entry was passed over.
  template <class Make>
  Result<std::optional<int>> place_link(const Entry& e, Make make);

  // The open file, or an empty descriptor when the entry is passed over.
  Result<UniqueFd> open_file(const Entry& e);
  Status write_piece(const Entry& e, int fd, const DataPiece& piece, std::uint64_t& end);
  Status finish_file(const Entry& e, UniqueFd& fd, std::uint64_t end);

  RuntimeTree tree_;
  WriteRules rules_;
  bool prepared_ = false;
};

}  // namespace valdrenhof
