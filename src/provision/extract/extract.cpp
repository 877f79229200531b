#include "provision/extract/extract.hpp"

#include "provision/extract/tar.hpp"
#include "provision/extract/zip.hpp"

namespace valdrenhof {

Status extract_archive(const std::string& archive_path, const std::string& runtime_folder,
                       std::string_view package_type, EventSink& events) {
  // The release record names the package type; only this exact spelling
  // means a tarball, everything else (also "TAR.GZ", "tgz") is taken as zip.
  if (package_type == "tar.gz") return unpack_tar_gz(archive_path, runtime_folder, events);
  return unpack_zip(archive_path, runtime_folder, events);
}

}  // namespace valdrenhof
