#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "grid/system_info.hpp"

namespace brindlecrest::grid {

// A path split into its normalised components: blanks and double quotes trimmed from both
// ends, "/" kept as the root, "." dropped, ".." removing the last name when there is one.
// Letter case is kept: the file system tells names apart by case.
struct NormalizedPath {
  std::vector<std::string> components;
  std::size_t names = 0;  // components that are directory or file names
};
NormalizedPath normalize_path(std::string_view text);

// The folder under which browsers left behind by an earlier run are looked for.
struct OrphanSweepRoot {
  std::vector<std::string> components;
  std::filesystem::path path;  // absolute
};

// The root for `root` (made absolute against the working directory); none, with a warning,
// when it does not name a directory below "/".
std::optional<OrphanSweepRoot> make_orphan_sweep_root(const std::filesystem::path& root);

// True when `path` lies strictly inside the folder of `root_components`.
bool is_under_orphan_root(const std::vector<std::string>& root_components, std::string_view path);

// The owner process id of a "dual_runtime_<pid>_<rest>" folder name; none for any other name.
std::optional<std::uint32_t> runtime_dir_owner(std::string_view name);

// Ends browsers started under the root that no running instance of this process (`spared`, and
// the owned-browser set) leads to, and removes the staging folders of dead runtimes. Never
// fails: what it does and what goes wrong is logged.
void scan_zombies(const std::optional<OrphanSweepRoot>& root, const std::set<std::uint64_t>& spared,
                  ProcessTable& processes);

}  // namespace brindlecrest::grid
