#pragma once
// The private Java runtime store and its installation record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "instant.hpp"
#include "result.hpp"
#include "util.hpp"

namespace valdrenhof {

inline constexpr std::string_view kNoDataDirText = "Cannot find AppData directory";
inline constexpr std::string_view kRecordFileName = "velmorant-config.json";
inline constexpr std::string_view kCompletionMarker = "success-extracted-mark";
inline constexpr std::string_view kRuntimeFolderPrefix = "JRE-";
// In the store root; flock on it keeps copies of the program apart.
inline constexpr std::string_view kLockFileName = "velmorant.lock";
// A record larger than this is not ours: it is not read any further.
inline constexpr std::size_t kRecordSizeLimit = 64 * 1024;

struct Config {
  std::string java_version;
  std::uint32_t java_feature_version = 0;
  Instant install_date;
  bool operator==(const Config&) const = default;
};

// The user's data folder: absolute XDG_DATA_HOME, else absolute
// HOME/.local/share, else the password database's home/.local/share.
// Relative and empty values are ignored, not errors.
Result<std::string> user_data_dir();
// The same from the environment alone, nothing when it names none. The
// shipped executable finds the store with this and leaves every other case
// to the full program, so both always agree on the store.
std::optional<std::string> user_data_dir_from_env();

// user data folder + "Valdrenhof" + "jre". Creates nothing.
Result<std::string> java_store_dir();
std::string store_dir_in(std::string_view data_dir);
Result<std::string> config_path();
std::string runtime_dir(std::string_view store_root, std::uint32_t feature);
std::string completion_marker_path(std::string_view runtime_folder);
bool has_completion_marker(std::string_view runtime_folder);
std::string lock_path(std::string_view store_root);
// Whether `name`, directly in the store root, is or could be one of the
// store's own entries (the record, the lock, a runtime folder "JRE-...").
bool is_store_name(std::string_view name);

// Copies of the program share one store. A provisioning run holds it
// exclusively from before it looks at the store until the launcher has been
// started; a quick start holds it shared from before it reads the record
// until the same moment. So no copy starts a runtime that another is
// writing, and no two copies write at once.
//
// The quick start's hold: shared, taken without waiting. Fails when a run
// holds the store, and when something other than a regular file sits at
// the lock's path: the quick start then leaves it to a run. A store made
// before the lock existed gets one. Where the file system keeps no locks,
// or the lock can be neither opened nor made in a store the player cannot
// write to (one that is not there, or is read-only, or not the player's),
// it succeeds without a hold (an empty descriptor), since nobody can
// rewrite such a store either. A lock file the player cannot open in a
// store the player can write is a failure that names it.
Result<UniqueFd> share_store(std::string_view store_root);
// A run's hold: exclusive, waiting for every other holder. Makes the lock
// file in the (existing) store root when it is missing. Succeeds without a
// hold (an empty descriptor) where share_store does.
Result<UniqueFd> hold_store(std::string_view store_root);
// hold_store's lock file, opened as it opens it but not locked, for a run
// that waits in its own way (try_lock_file with LOCK_EX). Empty where
// hold_store would succeed without a hold.
Result<UniqueFd> open_store_lock(std::string_view store_root);

// The record as it is stored, byte for byte.
std::string serialize_config(const Config& config);
// Strict reading of the stored form; nullopt for anything unusable.
std::optional<Config> parse_config(std::string_view text) noexcept;

// Reads the record of the store at `store_root` only when it is a regular
// file (a link to one is fine) of at most kRecordSizeLimit bytes; nullopt
// for anything else.
std::optional<Config> load_config(std::string_view store_root) noexcept;
// Writes the record in place, never through a link at its path: a link
// there is replaced by the record itself.
Status save_config(const Config& config);
// The same into the store at `store_root`, made first when missing.
Status save_config_in(std::string_view store_root, const Config& config);
// Whether the record could be written, found out without changing it, so
// that a run whose record would fail at the end fails before it downloads.
Status check_record_writable(std::string_view store_root);
inline constexpr std::string_view kWriteRecord = "Cannot write the installation record";

}  // namespace valdrenhof
