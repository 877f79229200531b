#pragma once
// The runtime folder as a tree that can only be written from the inside.
//
// Every name an archive asks for is looked up one component at a time from a
// descriptor of the runtime folder, with O_NOFOLLOW, and symbolic links are
// followed by hand. A walk that leaves the tree (a "..", an absolute target)
// may come back, as a resolved path would; before anything is written
// relative to where it ended, that folder is checked to be the runtime folder
// or below it by following ".." from it upwards. The caller then creates,
// links, chmods and stamps only single names relative to the folder
// descriptor it got, never following the last name. So a link planted by the
// archive cannot redirect a write outside, whatever order things come in.

#include <cstddef>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/util.hpp"

namespace valdrenhof {

class RuntimeTree {
 public:
  explicit RuntimeTree(std::string runtime_folder);

  const std::string& folder() const { return folder_; }

  // Where the folder that holds an entry ended up.
  struct Lookup {
    enum class Where { inside, outside, failed };
    Where where = Where::failed;
    int fd = -1;   // the folder, borrowed: valid until the next lookup or forget()
    int err = 0;   // errno when failed
  };

  // Resolves the folder named by `names` below the runtime folder (an empty
  // list is the runtime folder itself). With `create_missing`, missing
  // folders are made on the way (0777 before the umask).
  Lookup folder_of(std::span<const std::string> names, bool create_missing = false);

  // Something at a looked-up name was removed or replaced: what was learned
  // about the tree may be stale now. Takes effect at the next lookup, so the
  // folder descriptor in hand stays valid.
  void forget() { stale_ = true; }

 private:
  // A folder reached by a walk.
  struct Spot {
    int fd = -1;           // O_PATH descriptor, owned by `held` or by someone else
    UniqueFd held;
    bool escaped = false;  // the walk left the tree on the way here
    int depth = 0;         // levels below the runtime folder while not escaped
  };
  struct Step {
    std::string name;
    Spot spot;
  };

  int open_root();
  // Moves `at` through one name, following links; 0 or an errno value.
  int walk(Spot& at, const std::string& name, bool create_missing, int& links_left);
  // Reads the link `name` in `at` and queues its target's names in front of
  // `pending` (an absolute target moves `at` to the root); 0 or an errno.
  int follow_link(Spot& at, const std::string& name, std::vector<std::string>& pending, int& links_left) const;
  // Levels of `fd` below the runtime folder, or -1 when it is not in it.
  int depth_inside(int fd) const;
  // Confirms a spot whose walk left the tree is back inside; false if not.
  bool settle(Spot& at) const;

  std::string folder_;
  UniqueFd root_;
  dev_t root_dev_ = 0;
  ino_t root_ino_ = 0;
  // The folders of the last lookup, one per name: archives list entries
  // folder by folder, so most lookups share all but their last name with
  // the one before.
  std::vector<Step> chain_;
  bool stale_ = false;
};

}  // namespace valdrenhof
