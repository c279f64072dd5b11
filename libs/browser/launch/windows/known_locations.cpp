#include "browser/launch/executable.hpp"

namespace brindlecrest::browser::launch {
namespace fs = std::filesystem;

// Windows: Google Chrome under each base folder, our own browser build under
// LOCALAPPDATA (current, then every listed build), then Brave, Chromium and Edge per base.
std::vector<fs::path> known_browser_locations(const SearchEnvironment& env) {
  std::vector<fs::path> bases;
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"})
    if (auto v = env.get(var)) bases.emplace_back(*v);
  const auto local = env.get("LOCALAPPDATA");
  std::vector<fs::path> out;
  for (const auto& base : bases) out.push_back(base / "Google" / "Chrome" / "Application" / "chrome.exe");
  if (local) {
    const fs::path own = fs::path(*local) / "Brindlecrest" / "browser";
    out.push_back(own / "current" / "chrome.exe");
    std::error_code ec;
    fs::directory_iterator it(own / "chrome", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
      out.push_back(it->path() / "chrome-win64" / "chrome.exe");
  }
  for (const auto& base : bases) {
    out.push_back(base / "BraveSoftware" / "Brave-Browser" / "Application" / "brave.exe");
    out.push_back(base / "Chromium" / "Application" / "chrome.exe");
    out.push_back(base / "Microsoft" / "Edge" / "Application" / "msedge.exe");
  }
  return out;
}

}  // namespace brindlecrest::browser::launch
