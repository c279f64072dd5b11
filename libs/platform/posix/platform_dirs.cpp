// Per-user directories on Linux: the XDG base directories, with their documented defaults
// under the home directory.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/app_paths.hpp"

namespace brindlecrest::platform {
namespace {

namespace stdfs = std::filesystem;

std::optional<stdfs::path> home_dir() {
  if (const char* h = std::getenv("HOME")) {
    // A set but unusable HOME is a broken environment, not a reason to guess.
    if (*h == '\0' || h[0] != '/') return std::nullopt;
    return stdfs::path(h);
  }
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) != 0 || out == nullptr || out->pw_dir == nullptr ||
      out->pw_dir[0] != '/')
    return std::nullopt;
  return stdfs::path(out->pw_dir);
}

// XDG says relative values are to be ignored.
std::optional<stdfs::path> xdg_dir(const char* var, const std::optional<stdfs::path>& home, const char* default_rel) {
  if (const char* v = std::getenv(var); v != nullptr && v[0] == '/') return stdfs::path(v);
  if (!home) return std::nullopt;
  return *home / default_rel;
}

}  // namespace

core::Result<PlatformDirs, PlatformError> AppPaths::platform_dirs() {
  const auto home = home_dir();
  const auto config = xdg_dir("XDG_CONFIG_HOME", home, ".config");
  const auto data = xdg_dir("XDG_DATA_HOME", home, ".local/share");
  const auto cache = xdg_dir("XDG_CACHE_HOME", home, ".cache");
  if (!config || !data || !cache) return core::Err(PlatformError::platform_dirs_unavailable());
  const stdfs::path product = "Brindlecrest";
  return PlatformDirs{
      .config_dir = *config / product / "config",
      .data_dir = *data / product / "data",
      .cache_dir = *cache / product / "cache",
      .data_local_dir = *data / product / "local",
  };
}

}  // namespace brindlecrest::platform
