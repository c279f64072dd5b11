#include "platform/app_paths.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "core/utf8.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::platform {
namespace {

namespace stdfs = std::filesystem;

// The per-user base folders are the user's alone too, as the base directory rules ask of a
// folder made for them.
core::Result<void, PlatformError> create_dir_all(const stdfs::path& p) { return create_owner_only_dirs(p); }

// The data root holds every profile's cookies and saved logins: its owner's alone. A folder it
// did not just make is narrowed only when it plainly is a data root (empty, or holding the
// database), never some other folder a user pointed at. A narrowing that fails is no failure.
core::Result<void, PlatformError> create_data_root(const stdfs::path& root) {
  std::error_code ec;
  const bool existed = stdfs::exists(root, ec);
  RETURN_IF_ERROR(create_dir_all(root));
  if (existed && !stdfs::is_empty(root, ec) && !stdfs::exists(AppPaths(root).database_path(), ec)) return core::Ok;
  constexpr auto kOthers = stdfs::perms::group_all | stdfs::perms::others_all;
  if (auto st = stdfs::status(root, ec); !ec && (st.permissions() & kOthers) != stdfs::perms::none) {
    stdfs::permissions(root, kOthers, stdfs::perm_options::remove, ec);
  }
  return core::Ok;
}

}  // namespace

core::Result<void, PlatformError> PlatformDirs::create_all() const {
  for (const auto* p : {&config_dir, &data_dir, &cache_dir, &data_local_dir}) RETURN_IF_ERROR(create_dir_all(*p));
  return core::Ok;
}

ResolvedDataDir AppPaths::resolve_data_dir(std::optional<stdfs::path> explicit_path) {
  std::optional<std::string> env;
  if (const char* v = std::getenv(kDataDirEnv); v != nullptr && core::is_valid_utf8(v)) env = v;
  if (explicit_path) return {std::move(*explicit_path), DataDirSource::Explicit};
  if (env) return {stdfs::path(*env), DataDirSource::Environment};
  if (auto dirs = platform_dirs()) return {dirs->data_dir, DataDirSource::Platform};
  return local_fallback_dir();
}

ResolvedDataDir AppPaths::local_fallback_dir() {
  std::error_code ec;
  stdfs::path cwd = stdfs::current_path(ec);
  if (ec) cwd = ".";
  return {cwd / kLocalFallbackName, DataDirSource::LocalFallback};
}

core::Result<void, PlatformError> AppPaths::ensure_data_dir(const ResolvedDataDir& dir) {
  if (dir.source == DataDirSource::Platform) {
    ASSIGN_OR_RETURN(auto dirs, platform_dirs());
    RETURN_IF_ERROR(dirs.create_all());
  }
  // The empty root means "relative to the current directory": nothing to create.
  if (dir.path.empty()) return core::Ok;
  return create_data_root(dir.path);
}

ResolvedDataDir choose_data_root(std::ostream& warnings) {
  ResolvedDataDir resolved = AppPaths::resolve_data_dir();
  if (resolved.source == DataDirSource::Platform) {
    auto made = AppPaths::ensure_data_dir(resolved);
    if (made) return resolved;
    warnings << "Warning: Failed to create platform application directories: " << made.error().display()
             << "; falling back to local .brindlecrest_data\n";
    ResolvedDataDir fallback = AppPaths::local_fallback_dir();
    if (auto again = AppPaths::ensure_data_dir(fallback); !again)
      warnings << "Warning: " << again.error().display() << "\n";
    return fallback;
  }
  if (auto made = AppPaths::ensure_data_dir(resolved); !made) warnings << "Warning: " << made.error().display() << "\n";
  return resolved;
}

}  // namespace brindlecrest::platform
