#include "browser/launch/executable.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/utf8.hpp"
#include "core/text.hpp"
#include "platform/child_process.hpp"

namespace brindlecrest::browser::launch {
namespace fs = std::filesystem;

SearchEnvironment SearchEnvironment::process() {
  SearchEnvironment env;
  env.getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  return env;
}

std::optional<std::string> SearchEnvironment::get(const char* name) const {
  if (!getenv) return std::nullopt;
  return getenv(name);
}

namespace {

bool metadata_readable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<fs::path> search_path(const std::string& name, const SearchEnvironment& env) {
  const auto path = env.get("PATH");
  if (!path) return std::nullopt;
  return platform::find_on_path(name, *path);
}

}  // namespace

core::Result<fs::path, BrowserError> check_executable_path(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return core::Err(BrowserError::launch("Chromium executable path does not exist: " + path.string()));
  if (!S_ISREG(st.st_mode))
    return core::Err(BrowserError::launch("Chromium executable path is not a file: " + path.string()));
  return path;
}

fs::path resolve_command_path(const std::string& text, const SearchEnvironment& env) {
  const fs::path as_path(text);
  if (metadata_readable(as_path)) return as_path;
  // A name with a directory part is relative to the working directory, which the
  // metadata check above already tried.
  if (text.find('/') == std::string::npos && !text.empty()) {
    if (auto found = search_path(text, env)) return *found;
  }
  return as_path;
}

core::Result<fs::path, BrowserError> find_browser_executable(const std::optional<fs::path>& explicit_path,
                                                             const SearchEnvironment& env) {
  if (explicit_path) {
    fs::path p = *explicit_path;
    if (!metadata_readable(p) && core::is_valid_utf8(p.native())) p = resolve_command_path(p.native(), env);
    return check_executable_path(p);
  }
  for (const char* var : {"BRINDLECREST_CHROME_BIN", "CHROME_BIN"}) {
    const auto value = env.get(var);
    if (!value || !core::is_valid_utf8(*value)) continue;
    const auto trimmed = core::trim_white_space(*value);
    if (trimmed.empty()) continue;
    return check_executable_path(resolve_command_path(std::string(trimmed), env));
  }
  for (const auto& candidate : known_browser_locations(env)) {
    if (auto ok = check_executable_path(candidate)) return candidate;
  }
  return core::Err(BrowserError::chromium_not_found());
}

namespace {

std::vector<std::uint64_t> version_groups(const std::string& full) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (start <= full.size()) {
    auto dot = full.find('.', start);
    if (dot == std::string::npos) dot = full.size();
    std::uint64_t v = 0;
    for (std::size_t i = start; i < dot; ++i) {
      const std::uint64_t d = static_cast<std::uint64_t>(full[i] - '0');
      v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;  // saturate past 64 bits
    }
    out.push_back(v);
    start = dot + 1;
  }
  return out;
}

}  // namespace

std::optional<BrowserVersion> installed_browser_version(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  if (dir.empty()) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  const bool staged_update = metadata_readable(dir / "new_chrome.exe");
  std::optional<BrowserVersion> best;
  std::vector<std::uint64_t> best_groups;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.size() > 8 && name.ends_with(".manifest")) name.resize(name.size() - 9);
    auto version = parse_browser_version(name);
    if (!version) continue;
    auto groups = version_groups(version->full_version);
    // Without a staged update the newest version wins (later among equals); with one,
    // the running one is the oldest (earlier among equals).
    const bool better = !best || (staged_update ? groups < best_groups : groups >= best_groups);
    if (better) {
      best = std::move(version);
      best_groups = std::move(groups);
    }
  }
  return best;
}

}  // namespace brindlecrest::browser::launch
