#include "grid/orphan_sweep.hpp"

#include <charconv>
#include <map>
#include <system_error>
#include <unordered_map>

#include "core/log/log.hpp"
#include "grid/owned_pids.hpp"
#include "platform/remove_dir.hpp"

namespace brindlecrest::grid {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kOrphanSweepLog = "brindlecrest_grid::process_manager";
constexpr std::string_view kProfileConfigSwitch = "--brindlecrest-profile-config=";
constexpr std::string_view kUserDataDirSwitch = "--user-data-dir=";
constexpr std::string_view kRuntimePrefix = "dual_runtime_";
constexpr int kMaxAncestors = 64;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

bool exists_process(const std::unordered_map<std::uint32_t, const ProcessEntry*>& by_pid, std::uint32_t pid) {
  return by_pid.contains(pid);
}

}  // namespace

NormalizedPath normalize_path(std::string_view text) {
  text = trim_quotes(trim_blanks(text));
  NormalizedPath out;
  if (!text.empty() && text.front() == '/') out.components.emplace_back("/");
  std::vector<bool> counted;  // per component: a name that ".." may remove
  if (!out.components.empty()) counted.push_back(false);
  while (!text.empty()) {
    const auto slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.names > 0 && counted.back()) {
        out.components.pop_back();
        counted.pop_back();
        --out.names;
      } else {
        out.components.emplace_back("..");
        counted.push_back(false);
      }
      continue;
    }
    out.components.emplace_back(part);
    counted.push_back(true);
    ++out.names;
  }
  return out;
}

std::optional<OrphanSweepRoot> make_orphan_sweep_root(const fs::path& root) {
  fs::path absolute = root;
  if (!root.is_absolute()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) absolute = cwd / root;
  }
  NormalizedPath n = normalize_path(absolute.string());
  if (n.names == 0 || !absolute.is_absolute() || n.components.empty() || n.components.front() != "/") {
    core::log::warn(kOrphanSweepLog,
                    "Orphan sweep root does not name a directory; orphaned browsers will not be reaped",
                    {{"staging_root", root.string()}});
    return std::nullopt;
  }
  return OrphanSweepRoot{std::move(n.components), absolute};
}

bool is_under_orphan_root(const std::vector<std::string>& root, std::string_view path) {
  const NormalizedPath p = normalize_path(path);
  if (p.components.size() <= root.size()) return false;
  for (std::size_t i = 0; i < root.size(); ++i)
    if (p.components[i] != root[i]) return false;
  return true;
}

std::optional<std::uint32_t> runtime_dir_owner(std::string_view name) {
  if (name.substr(0, kRuntimePrefix.size()) != kRuntimePrefix) return std::nullopt;
  std::string_view rest = name.substr(kRuntimePrefix.size());
  const auto underscore = rest.find('_');
  if (underscore == std::string_view::npos || underscore + 1 >= rest.size()) return std::nullopt;
  std::string_view number = rest.substr(0, underscore);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

void scan_zombies(const std::optional<OrphanSweepRoot>& root, const std::set<std::uint64_t>& spared_in,
                  ProcessTable& processes) {
  if (!root) {
    core::log::debug(kOrphanSweepLog, "Skipping zombie scan: no orphan sweep root is configured");
    return;
  }
  auto listed = processes.list();
  if (!listed) {
    core::log::warn(kOrphanSweepLog, "Skipping zombie scan: the system information could not be initialised",
                    {{"error", listed.error().text}});
    return;
  }
  const std::vector<ProcessEntry>& table = *listed;
  std::unordered_map<std::uint32_t, const ProcessEntry*> by_pid;
  for (const auto& p : table) by_pid.emplace(p.pid, &p);

  std::set<std::uint64_t> spared = spared_in;
  for (auto pid : owned_browser_pids::snapshot()) spared.insert(pid);

  std::set<fs::path> removals;
  std::error_code ec;
  for (fs::directory_iterator it(root->path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto owner = runtime_dir_owner(name);
    if (!owner || exists_process(by_pid, *owner)) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) removals.insert(it->path());
  }

  const std::size_t root_size = root->components.size();
  for (const auto& p : table) {
    if (p.args.empty()) continue;
    if (p.name.find("chrome") == std::string::npos && p.name.find("chromium") == std::string::npos) continue;
    bool inside = false, marked = false, debuggable = false;
    std::optional<std::string_view> user_data_dir;
    for (const auto& a : p.args) {
      const std::string_view arg(a);
      if (arg.starts_with(kProfileConfigSwitch)) {
        marked = true;
        inside = inside || is_under_orphan_root(root->components, arg.substr(kProfileConfigSwitch.size()));
      } else if (arg.starts_with(kUserDataDirSwitch)) {
        if (!user_data_dir) user_data_dir = arg.substr(kUserDataDirSwitch.size());
        inside = inside || is_under_orphan_root(root->components, arg.substr(kUserDataDirSwitch.size()));
      }
      if (arg.find("--disable-blink-features=AutomationControlled") != std::string_view::npos) marked = true;
      if (arg.find("--remote-debugging-port") != std::string_view::npos) debuggable = true;
    }
    if (!inside || !marked || !debuggable) continue;

    if (user_data_dir) {
      const std::string_view value = trim_quotes(trim_blanks(*user_data_dir));
      const NormalizedPath n = normalize_path(value);
      bool in_root_folder = n.components.size() == root_size + 1;
      for (std::size_t i = 0; in_root_folder && i < root_size; ++i)
        in_root_folder = n.components[i] == root->components[i];
      if (in_root_folder) {
        if (auto owner = runtime_dir_owner(n.components.back())) {
          if (exists_process(by_pid, *owner)) continue;  // its runtime still runs
          removals.insert(fs::path(std::string(value)));
        }
      }
    }

    bool protected_tree = false;
    std::uint32_t current = p.pid;
    for (int step = 0; step <= kMaxAncestors; ++step) {
      if (spared.contains(current)) {
        protected_tree = true;
        break;
      }
      auto it = by_pid.find(current);
      if (it == by_pid.end() || !it->second->parent || *it->second->parent == current) break;
      current = *it->second->parent;
    }
    if (protected_tree) continue;
    core::log::warn(kOrphanSweepLog, "Cleaning up orphaned zombie Chromium process tree", {{"pid", p.pid}});
    processes.kill_tree(p.pid);
  }

  for (const auto& path : removals) {
    auto removed = platform::fs::remove_dir_all_robust(path);
    if (!removed && removed.error().code != std::errc::no_such_file_or_directory) {
      core::log::warn(kOrphanSweepLog, "Failed to remove staging directory for crashed dual-runtime browser",
                      {{"path", path.string()}, {"error", removed.error().display()}});
    }
  }
}

}  // namespace brindlecrest::grid
