#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

#include "core/result.hpp"
#include "platform/platform_error.hpp"

namespace brindlecrest::platform {

// Where the data root came from, in order of precedence.
enum class DataDirSource { Explicit, Environment, Platform, LocalFallback };

struct ResolvedDataDir {
  std::filesystem::path path;
  DataDirSource source;
  friend bool operator==(const ResolvedDataDir&, const ResolvedDataDir&) = default;
};

// The product's per-user directories. On Linux the XDG base directories stand in for the
// roaming and local application-data folders.
struct PlatformDirs {
  std::filesystem::path config_dir;
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path data_local_dir;

  // Creates the four directories with their parents, in field order; stops at the first failure.
  core::Result<void, PlatformError> create_all() const;
};

inline constexpr const char* kDataDirEnv = "BRINDLECREST_DATA_DIR";
inline constexpr const char* kLocalFallbackName = ".brindlecrest_data";

// The data root and its fixed entries. A plain value; none of the accessors touches the disk.
class AppPaths {
 public:
  explicit AppPaths(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path macros_dir() const { return root_ / "macros"; }
  std::filesystem::path staging_dir() const { return root_ / "staging"; }
  std::filesystem::path artifacts_dir() const { return root_ / "artifacts"; }
  std::filesystem::path persistent_profiles_dir() const { return root_ / "persistent_profiles"; }
  std::filesystem::path cas_dir() const { return root_ / "cas"; }
  std::filesystem::path database_path() const { return root_ / "brindlecrest.db"; }
  std::filesystem::path logs_dir() const { return root_ / "logs"; }

  // Explicit path, else BRINDLECREST_DATA_DIR (unchanged, even empty), else the platform data
  // directory, else the local fallback. Never fails and writes nothing.
  static ResolvedDataDir resolve_data_dir(std::optional<std::filesystem::path> explicit_path = {});

  // Fails with PlatformDirsUnavailable when the per-user base directories cannot be found.
  static core::Result<PlatformDirs, PlatformError> platform_dirs();

  // ".brindlecrest_data" under the current directory (or under "." when that is unknown).
  static ResolvedDataDir local_fallback_dir();

  // Creates the platform directories (for a Platform root) and then the root itself.
  static core::Result<void, PlatformError> ensure_data_dir(const ResolvedDataDir& dir);

 private:
  std::filesystem::path root_;
};

// The start-up choice of the root: resolves, creates, and on failure falls back to the local
// folder, writing warnings to `warnings` (standard error at start-up). Never fails.
ResolvedDataDir choose_data_root(std::ostream& warnings);

}  // namespace brindlecrest::platform
