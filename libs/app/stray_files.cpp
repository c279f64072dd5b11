/*
 * Gathers folders under the data root, some fixed and some found by listing run and profile
 * directories, then has the platform layer clean them and adds up its counts.
 */
#include "app/stray_files.hpp"

#include <system_error>
#include <vector>

#include "core/log/log.hpp"
#include "platform/atomic_file.hpp"

namespace brindlecrest::app {
namespace fs = std::filesystem;

namespace {

// The folders one level below `parent`, with `below` appended.
void add_children(std::vector<fs::path>& out, const fs::path& parent, const fs::path& below = {}) {
  std::error_code ec;
  // A parent that is missing or cannot be opened sets ec, so nothing is added and nothing is
  // thrown.
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    // is_directory follows links, so the symlink test is what keeps linked folders out.
    if (it->is_directory(ec) && !it->is_symlink(ec)) out.push_back(below.empty() ? it->path() : it->path() / below);
  }
}

}  // namespace

std::size_t remove_stray_temp_files(const platform::AppPaths& paths) {
  std::vector<fs::path> folders{paths.root(),
                                paths.macros_dir(),
                                paths.macros_dir() / "recovery",
                                paths.macros_dir() / "written_by_tool_server",
                                paths.root() / "telemetry",
                                paths.root() / "ssh"};
  // A run folder r1 adds runs/r1/artifacts, whether or not it exists.
  add_children(folders, paths.artifacts_dir() / "runs", "artifacts");
  add_children(folders, paths.persistent_profiles_dir(), "runtime");
  std::size_t removed = 0;
  for (const auto& folder : folders) removed += platform::remove_stray_temp_files(folder);
  if (removed > 0)
    core::log::info("brindlecrest_app::app_paths", "Removed temporary files an earlier exit left behind",
                    {{"count", std::to_string(removed)}});
  return removed;
}

}  // namespace brindlecrest::app
