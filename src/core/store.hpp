#pragma once
// The private Java runtime store and its installation record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "instant.hpp"
#include "result.hpp"

namespace valdrenhof {

inline constexpr std::string_view kNoDataDirText = "Cannot find AppData directory";
inline constexpr std::string_view kRecordFileName = "velmorant-config.json";
inline constexpr std::string_view kCompletionMarker = "success-extracted-mark";

struct Config {
  std::string java_version;
  std::uint32_t java_feature_version = 0;
  Instant install_date;
  bool operator==(const Config&) const = default;
};

// The user's data folder: absolute XDG_DATA_HOME, else HOME/.local/share,
// else the password database's home/.local/share.
Result<std::string> user_data_dir();

// user data folder + "Valdrenhof" + "jre". Creates nothing.
Result<std::string> java_store_dir();
Result<std::string> config_path();
std::string runtime_dir(std::string_view store_root, std::uint32_t feature);
std::string completion_marker_path(std::string_view runtime_folder);
bool has_completion_marker(std::string_view runtime_folder);

// The record as it is stored, byte for byte.
std::string serialize_config(const Config& config);
// Strict reading of the stored form; nullopt for anything unusable.
std::optional<Config> parse_config(std::string_view text);

std::optional<Config> load_config();
Status save_config(const Config& config);

}  // namespace valdrenhof
