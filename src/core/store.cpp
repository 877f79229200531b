#include "store.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util.hpp"

namespace valdrenhof {
namespace {

// Streams the record's events and insists on exactly the three known keys,
// each once, with the right kinds; anything else nested is skipped.
class RecordReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<Config> take() {
    if (!done_ || !has_version_ || !has_feature_ || !has_date_) return std::nullopt;
    return config_;
  }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override {
    // Only numbers written with a minus sign arrive here, "-0" among them:
    // none is a feature number.
    if (depth_ == 1 && field_ == Field::feature) return false;
    return scalar();
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 1 && field_ == Field::feature) {
      if (v > 4294967295ULL) return false;
      config_.java_feature_version = static_cast<std::uint32_t>(v);
      has_feature_ = true;
      field_ = Field::none;
      return true;
    }
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (depth_ == 1 && field_ == Field::version) {
      config_.java_version = std::move(s);
      has_version_ = true;
      field_ = Field::none;
      return true;
    }
    if (depth_ == 1 && field_ == Field::date) {
      auto parsed = parse_rfc3339(s);
      if (!parsed) return false;
      config_.install_date = *parsed;
      has_date_ = true;
      field_ = Field::none;
      return true;
    }
    return scalar();
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (depth_ == 0 && done_) return false;
    if (depth_ == 1 && field_ != Field::none) return false;
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    bool* seen = nullptr;
    if (k == "java_version") {
      field_ = Field::version;
      seen = &has_version_;
    } else if (k == "java_feature_version") {
      field_ = Field::feature;
      seen = &has_feature_;
    } else if (k == "install_date") {
      field_ = Field::date;
      seen = &has_date_;
    } else {
      field_ = Field::none;
      return true;
    }
    return !*seen;  // a repeated key makes the record unusable
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 0) done_ = true;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // the record is an object, nothing else
    if (depth_ == 1 && field_ != Field::none) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Field { none, version, feature, date };

  // A value of the wrong kind for a known key rejects the record; values of
  // unknown keys and inside nested containers pass.
  bool scalar() { return !(depth_ == 0 || (depth_ == 1 && field_ != Field::none)); }

  Config config_;
  int depth_ = 0;
  Field field_ = Field::none;
  bool has_version_ = false, has_feature_ = false, has_date_ = false, done_ = false;
};

}  // namespace

std::optional<std::string> user_data_dir_from_env() {
  // Only absolute values: a relative one would make which runtime runs
  // depend on the folder we happen to be started from.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return join_path(home, ".local/share");
  }
  return std::nullopt;
}

std::string store_dir_in(std::string_view data_dir) {
  return join_path(join_path(data_dir, "Valdrenhof"), "jre");
}

std::string runtime_dir(std::string_view store_root, std::uint32_t feature) {
  return join_path(store_root, std::string(kRuntimeFolderPrefix) + std::to_string(feature));
}

std::string completion_marker_path(std::string_view runtime_folder) {
  return join_path(runtime_folder, kCompletionMarker);
}

bool has_completion_marker(std::string_view runtime_folder) {
  return path_exists(completion_marker_path(runtime_folder));
}

std::string lock_path(std::string_view store_root) { return join_path(store_root, kLockFileName); }

bool is_store_name(std::string_view name) {
  return name == kRecordFileName || name == kLockFileName || name.starts_with(kRuntimeFolderPrefix);
}

namespace {

constexpr std::string_view kOpenLock = "Cannot open the store's lock file";

// When the lock file at `path` could not be opened or made (`err`): no hold
// at all where the player cannot write to the store, since nobody rewrites
// such a store and what it holds may still be handed over (no store at
// all is one such). In a store the player can write, a copy that went on
// without the lock could start a runtime that another is rewriting, so
// what is wrong with the lock file is said instead.
Result<UniqueFd> without_lock(std::string_view store_root, const std::string& path, int err) {
  if (::faccessat(AT_FDCWD, std::string(store_root).c_str(), W_OK, AT_EACCESS) != 0) return UniqueFd();
  return fail(failure_text(kOpenLock, path, err));
}

}  // namespace

Result<UniqueFd> share_store(std::string_view store_root) {
  const std::string path = lock_path(store_root);
  // Read-only is enough for a shared lock, also over NFS, and a store the
  // player cannot write to still opens.
  auto fd = open_regular(path, O_RDONLY | O_NOFOLLOW);
  if (!fd) {
    const int err = fd.error();
    if (err == kNotRegularFile) return fail(failure_text(kOpenLock, path, "not a regular file"));
    // A link is replaced by the window's run: followed here, a run and a
    // quick start could lock two different files.
    if (err == ELOOP) return fail(failure_text(kOpenLock, path, err));
    // A store made before the lock existed gets one.
    if (err == ENOENT) fd = open_own_file(path, O_RDONLY);
    if (!fd) return without_lock(store_root, path, fd.error());
  }
  if (auto locked = lock_file(fd->get(), LOCK_SH | LOCK_NB); !locked) {
    return fail(failure_text("Cannot lock", path, locked.error()));
  }
  return std::move(*fd);
}

Result<UniqueFd> hold_store(std::string_view store_root) {
  auto fd = open_store_lock(store_root);
  if (!fd || !*fd) return fd;
  if (auto locked = lock_file(fd->get(), LOCK_EX); !locked) {
    return fail(failure_text("Cannot lock", lock_path(store_root), locked.error()));
  }
  return fd;
}

Result<UniqueFd> open_store_lock(std::string_view store_root) {
  const std::string path = lock_path(store_root);
  // Open for writing: an NFS client grants an exclusive lock on nothing else.
  auto fd = open_own_file(path, O_RDWR);
  if (!fd && fd.error() == EACCES) fd = open_own_file(path, O_RDONLY);
  if (!fd) return without_lock(store_root, path, fd.error());
  return std::move(*fd);
}

std::string serialize_config(const Config& config) {
  std::string out = "{\n  \"java_version\": ";
  out += json_string(config.java_version);
  out += ",\n  \"java_feature_version\": ";
  out += std::to_string(config.java_feature_version);
  out += ",\n  \"install_date\": \"";
  out += format_rfc3339(config.install_date);
  out += "\"\n}";
  return out;
}

std::optional<Config> parse_config(std::string_view text) noexcept {
  // nlohmann takes a NUL byte for the end of the input and skips a leading
  // byte-order mark; neither belongs in a JSON text (a NUL inside a string
  // would have to be escaped, and a text starts with white space or a value).
  if (text.find('\0') != std::string_view::npos || text.starts_with('\xEF')) return std::nullopt;
  try {
    RecordReader reader;
    // strict: nothing but white space may follow the object.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                   nlohmann::json::input_format_t::json, true)) {
      return std::nullopt;
    }
    return reader.take();
  } catch (const std::exception&) {  // out of memory
    return std::nullopt;
  }
}

Status save_config_in(std::string_view store_root, const Config& config) {
  if (auto made = create_dir_all(std::string(store_root)); !made) return made;
  const std::string path = join_path(store_root, kRecordFileName);
  const std::string text = serialize_config(config);
  auto fd = open_own_file(path, O_WRONLY | O_TRUNC);
  if (!fd) return fail(failure_text(kWriteRecord, path, fd.error()));
  auto written = write_all(fd->get(), text.data(), text.size());
  if (written) written = fd->close();
  // A write that makes no progress keeps the words it has always had.
  if (!written && written.error() != kShortWriteText) return fail(failure_text(kWriteRecord, path, written.error()));
  return written;
}

Status check_record_writable(std::string_view store_root) {
  const std::string path = join_path(store_root, kRecordFileName);
  struct stat st;
  const bool missing = ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
  // No O_TRUNC: a record there stays as it is; one made for the test goes
  // again, so that a run that fails leaves no record behind.
  auto fd = open_own_file(path, O_WRONLY);
  if (!fd) return fail(failure_text(kWriteRecord, path, fd.error()));
  if (missing) ::unlink(path.c_str());
  return {};
}

std::optional<Config> load_config(std::string_view store_root) noexcept {
  try {
    auto fd = open_regular_file(join_path(store_root, kRecordFileName));
    if (!fd) return std::nullopt;
    auto text = read_all(fd->get(), kRecordSizeLimit);
    if (!text) return std::nullopt;
    return parse_config(*text);
  } catch (const std::exception&) {  // out of memory: no record, like any other failure
    return std::nullopt;
  }
}

}  // namespace valdrenhof
