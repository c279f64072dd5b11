#include "browser/launch/executable.hpp"

namespace brindlecrest::browser::launch {
namespace fs = std::filesystem;

namespace {

fs::path under(const fs::path& root, const char* absolute) { return root / fs::path(absolute).relative_path(); }

std::optional<fs::path> on_path(const char* name, const SearchEnvironment& env) {
  const fs::path p = resolve_command_path(name, env);
  if (p == fs::path(name)) return std::nullopt;
  return p;
}

fs::path data_local_dir(const SearchEnvironment& env) {
  if (auto xdg = env.get("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) return *xdg;
  if (auto home = env.get("HOME"); home && !home->empty()) return fs::path(*home) / ".local/share";
  return {};
}

}  // namespace

// Linux: the install folders and PATH names of each Chromium-family browser, in the same
// order of preference as elsewhere: Google Chrome, our own browser build, Brave, Chromium,
// Microsoft Edge. The install folder of a browser comes before its PATH names because the
// names on PATH are often wrapper scripts.
std::vector<fs::path> known_browser_locations(const SearchEnvironment& env) {
  std::vector<fs::path> out;
  auto add_path_names = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (auto p = on_path(n, env)) out.push_back(*p);
  };
  const fs::path& root = env.root;
  out.push_back(under(root, "/opt/google/chrome/chrome"));
  add_path_names({"google-chrome-stable", "google-chrome"});
  if (const fs::path local = data_local_dir(env); !local.empty()) {
    const fs::path own = local / "Brindlecrest" / "browser";
    out.push_back(own / "current" / "chrome");
    std::error_code ec;
    fs::directory_iterator it(own / "chrome", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
      out.push_back(it->path() / "chrome-linux64" / "chrome");
  }
  out.push_back(under(root, "/opt/brave.com/brave/brave"));
  add_path_names({"brave-browser", "brave"});
  out.push_back(under(root, "/usr/lib/chromium/chromium"));
  out.push_back(under(root, "/usr/lib/chromium-browser/chromium-browser"));
  add_path_names({"chromium", "chromium-browser"});
  out.push_back(under(root, "/opt/microsoft/msedge/msedge"));
  add_path_names({"microsoft-edge-stable", "microsoft-edge"});
  return out;
}

}  // namespace brindlecrest::browser::launch
