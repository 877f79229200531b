/*
 * Unpacks a zip archive with libzip, entry by entry in index order. unpack_zip opens the file and
 * passes each index to unpack_entry, which checks encryption and compression method, maps the name
 * and hands an Entry to the one EntryWriter of the run; for a file, the writer pulls the data back
 * through a lambda around zip_fread. The read buffer is shared by the entries too. The first
 * failure ends the run, and unpack_zip leaves what was written before it in place.
 */
#include "provision/extract/zip.hpp"

#include <fcntl.h>
#include <memory>
#include <zip.h>

#include "core/util.hpp"
#include "provision/extract/paths.hpp"
#include "provision/extract/writer.hpp"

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
      // Only an error of the system type carries an errno; these codes with another type fall
      // through to the general text at the end.
      if (zip_error_system_type(err) == ZIP_ET_SYS) return os_error_text(zip_error_code_system(err));
      break;
    default:
      break;
  }
  return std::string("invalid Zip archive: ") + zip_error_strerror(err);
}

std::string open_failure(int code) {
  // A failed zip_fdopen leaves no archive to ask, just a number, so an error object is built from
  // it. The guard frees what the object holds once the returned string has been made.
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  ZipErrorGuard guard(&err);
  return zip_failure(&err);
}

bool is_supported_method(std::uint16_t method) { return method == ZIP_CM_STORE || method == ZIP_CM_DEFLATE; }

// One entry: opened (its data is then checked as it is read), its name
// mapped, and handed to the writer. Released on the way out, so whatever of
// its data was not read is read and dropped.
Status unpack_entry(zip_t* za, zip_uint64_t index, EntryWriter& writer, char* buf) {
  zip_stat_t zs;
  zip_stat_init(&zs);
  if (zip_stat_index(za, index, 0, &zs) != 0) return fail(zip_failure(zip_get_error(za)));
  // A field of zs has a meaning only when its bit in zs.valid is set, so each check tests the bit
  // first.
  if ((zs.valid & ZIP_STAT_ENCRYPTION_METHOD) && zs.encryption_method != ZIP_EM_NONE)
    return fail("unsupported Zip archive: Password required to decrypt file");
  if ((zs.valid & ZIP_STAT_COMP_METHOD) && !is_supported_method(zs.comp_method))
    return fail("compression method not supported: " + std::to_string(zs.comp_method));
  ZipFilePtr entry(zip_fopen_index(za, index, 0));
  if (!entry) return fail(zip_failure(zip_get_error(za)));

  const std::string_view name = (zs.valid & ZIP_STAT_NAME) && zs.name ? zs.name : "";
  const std::vector<std::string> names = map_zip_name(name);
  Entry e;
  e.recorded = name;
  // The entry holds views, so `names` and the archive's own name string have to outlive the
  // writer's call.
  e.names = names;
  if (!name.empty() && name.back() == '/') {
    e.kind = Entry::Kind::folder;
    return writer.write(e);
  }
  std::uint64_t offset = 0;
  return writer.file(e, [&]() -> Result<std::optional<DataPiece>> {
    const zip_int64_t n = zip_fread(entry.get(), buf, kCopyPiece);
    if (n < 0) return fail(zip_failure(zip_file_get_error(entry.get())));
    if (n == 0) return std::nullopt;
    // The piece points into buf, which the next read overwrites; file() writes each piece before
    // it draws another. With full reads, 20000 bytes arrive as 8192, 8192 and 3616 at offsets 0,
    // 8192 and 16384.
    const DataPiece piece{buf, static_cast<std::size_t>(n), offset};
    offset += static_cast<std::uint64_t>(n);
    return piece;
  });
}

}  // namespace

Status unpack_zip(const std::string& archive_path, const std::string& runtime_folder, EventSink& events) {
  UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(failure_text("Cannot open the archive", archive_path, errno));
  int open_error = 0;
  ZipPtr za(zip_fdopen(fd.get(), ZIP_RDONLY, &open_error));
  if (!za) return fail(open_failure(open_error));
  // Given up only after success: until here, a failed open leaves the closing to fd.
  fd.release();  // libzip owns it now

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return fail(zip_failure(zip_get_error(za.get())));
  const auto total = static_cast<std::uint64_t>(count);

  EntryWriter writer(runtime_folder, kZipRules);
  const std::unique_ptr<char[]> buf(new char[kCopyPiece]);
  for (zip_uint64_t i = 0; i < total; ++i) {
    if (auto s = unpack_entry(za.get(), i, writer, buf.get()); !s) return s;
    emit_event(events, ExtractEvent{i + 1, total});
  }
  return {};
}

}  // namespace valdrenhof
