#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "core/util.hpp"
#include "core/paths.hpp"
#include "provision/extract/zip.hpp"
#include "provision/extract/paths.hpp"
#include "provision/extract/tree.hpp"

namespace valdrenhof {
namespace {

using ZipPtr = CPtr<zip_t, zip_discard>;
using ZipFilePtr = CPtr<zip_file_t, zip_fclose>;
using ZipErrorGuard = CPtr<zip_error_t, zip_error_fini>;

constexpr std::size_t kCopyPiece = 8192;

// libzip's view of a failure, in the words the page shows.
std::string zip_failure(zip_error_t* err) {
  const int code = zip_error_code_zip(err);
  switch (code) {
    case ZIP_ER_CRC:
      return "Invalid checksum";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return "corrupt deflate stream";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return "unsupported Zip archive: Password required to decrypt file";
    case ZIP_ER_MULTIDISK:
      return std::string("unsupported Zip archive: ") + zip_error_strerror(err);
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_OPEN:
      if (zip_error_system_type(err) == ZIP_ET_SYS) return os_error_text(zip_error_code_system(err));
      break;
    default:
      break;
  }
  return std::string("invalid Zip archive: ") + zip_error_strerror(err);
}

std::string open_failure(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  ZipErrorGuard guard(&err);
  return zip_failure(&err);
}

bool is_supported_method(std::uint16_t method) { return method == ZIP_CM_STORE || method == ZIP_CM_DEFLATE; }

}  // namespace

Status unpack_zip(const std::string& archive_path, const std::string& runtime_folder, EventSink& events) {
  UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(last_os_error());
  int open_error = 0;
  ZipPtr za(zip_fdopen(fd.get(), ZIP_RDONLY, &open_error));
  if (!za) return fail(open_failure(open_error));
  fd.release();  // libzip owns it now

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return fail(zip_failure(zip_get_error(za.get())));
  const auto total = static_cast<std::uint64_t>(count);

  RuntimeTree tree(runtime_folder);
  bool folder_made = false;
  const std::unique_ptr<char[]> buf(new char[kCopyPiece]);

  for (zip_uint64_t i = 0; i < total; ++i) {
    zip_stat_t zs;
    zip_stat_init(&zs);
    if (zip_stat_index(za.get(), i, 0, &zs) != 0) return fail(zip_failure(zip_get_error(za.get())));
    if ((zs.valid & ZIP_STAT_ENCRYPTION_METHOD) && zs.encryption_method != ZIP_EM_NONE)
      return fail("unsupported Zip archive: Password required to decrypt file");
    if ((zs.valid & ZIP_STAT_COMP_METHOD) && !is_supported_method(zs.comp_method))
      return fail("compression method not supported: " + std::to_string(zs.comp_method));
    ZipFilePtr entry(zip_fopen_index(za.get(), i, 0));
    if (!entry) return fail(zip_failure(zip_get_error(za.get())));

    const std::string name = (zs.valid & ZIP_STAT_NAME) && zs.name ? zs.name : "";
    const std::vector<std::string> names = map_zip_name(name);
    const bool is_folder = !name.empty() && name.back() == '/';

    if (!folder_made) {
      if (auto made = create_dir_all(runtime_folder); !made) return made;
      folder_made = true;
    }

    if (is_folder) {
      const auto found = tree.folder_of(names, true);
      if (found.where == RuntimeTree::Lookup::Where::failed) return fail(os_error_text(found.err));
    } else if (names.empty()) {
      // Nothing of the name is left: it would be the runtime folder itself.
      return fail(os_error_text(EISDIR));
    } else {
      const auto found = tree.folder_of(std::span<const std::string>(names.data(), names.size() - 1), true);
      if (found.where == RuntimeTree::Lookup::Where::failed) return fail(os_error_text(found.err));
      if (found.where == RuntimeTree::Lookup::Where::inside) {
        const char* leaf = names.back().c_str();
        // Never write through a link that sits where the file goes.
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
        UniqueFd out;
        const int err = replacing(
            found.fd, leaf, ELOOP,
            [&] {
              out.reset(::openat(found.fd, leaf, flags, 0666));
              return out ? 0 : errno;
            },
            [&] { tree.forget(); });
        if (!out) return fail(os_error_text(err));
        for (;;) {
          const zip_int64_t n = zip_fread(entry.get(), buf.get(), kCopyPiece);
          if (n < 0) return fail(zip_failure(zip_file_get_error(entry.get())));
          if (n == 0) break;
          if (auto w = write_all(out.get(), buf.get(), static_cast<std::size_t>(n)); !w) return w;
        }
        if (auto c = out.close(); !c) return c;
      }
      // A folder outside the runtime folder (only reachable through a link
      // already there) receives nothing.
    }

    entry.reset();
    emit_event(events, ExtractEvent{i + 1, total});
  }
  return {};
}

}  // namespace valdrenhof
