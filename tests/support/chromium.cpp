#include "support/chromium.hpp"

#include <unistd.h>

#include <cstdlib>

namespace brindlecrest::testing {

bool running_as_root() { return ::geteuid() == 0; }

std::optional<std::filesystem::path> chromium_binary() {
  if (const char* env = std::getenv("BRINDLECREST_CHROME_BIN"); env && *env) {
    return std::filesystem::path(env);
  }
  for (const char* candidate : {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

std::vector<std::string> chromium_test_switches(const std::filesystem::path& user_data_dir) {
  std::vector<std::string> args = {
      "--headless=new",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-dev-shm-usage",
      "--user-data-dir=" + user_data_dir.string(),
  };
  if (running_as_root()) args.emplace_back("--no-sandbox");
  return args;
}

}  // namespace brindlecrest::testing
