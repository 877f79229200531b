// A stand-in java that writes the descriptors it was started with, one per
// line, to "fds.txt" beside itself (whole: written aside, then renamed).

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

int main(int, char** argv) {
  std::set<int> open;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 1;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != ::dirfd(dir)) open.insert(fd);
  }
  ::closedir(dir);

  const std::string self = argv[0];
  const std::string out = self.substr(0, self.rfind('/') + 1) + "fds.txt";
  std::FILE* f = std::fopen((out + ".tmp").c_str(), "w");
  if (f == nullptr) return 1;
  for (int fd : open) std::fprintf(f, "%d\n", fd);
  if (std::fclose(f) != 0) return 1;
  return std::rename((out + ".tmp").c_str(), out.c_str()) == 0 ? 0 : 1;
}
