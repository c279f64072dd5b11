// Start-up as far as the landed services reach: data root, logging, the machine-bound secret
// codec, the database with its start-up upkeep, and the browser this machine would launch.
// The window shell and the command table come later; until then the program reports what it
// found and exits.
#include <fmt/core.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "app/secrets.hpp"
#include "browser/launch/executable.hpp"
#include "core/log/log.hpp"
#include "core/log/logging.hpp"
#include "core/version.hpp"
#include "platform/app_paths.hpp"
#include "app/database_open.hpp"

namespace bc = brindlecrest;

namespace {

constexpr std::string_view kTarget = "brindlecrest::startup";

void print_usage() {
  fmt::print("usage: brindlecrest [--version | --help]\n"
             "Starts Brindlecrest on its data folder ({} overrides it).\n",
             bc::platform::kDataDirEnv);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      fmt::print("{} {}\n", bc::core::kProductName, bc::core::kVersion);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      print_usage();
      return 0;
    }
    fmt::print(stderr, "unknown argument: {}\n", arg);
    print_usage();
    return 2;
  }

  const auto root = bc::platform::choose_data_root(std::cerr);
  const bc::platform::AppPaths paths(root.path);
  auto log_guards = bc::core::log::init(paths.root());
  bc::core::log::info(kTarget, "Starting", {{"version", std::string(bc::core::kVersion)},
                                            {"data_dir", paths.root().string()}});

  bc::app::install_secret_codec();

  auto db = bc::app::open_database_with_upkeep(paths);
  if (!db) {
    const std::string text = db.error().display();
    bc::core::log::error(kTarget, "Failed to open the database", {{"error", text}});
    fmt::print(stderr, "{}\n", text);
    return 1;
  }

  fmt::print("{} {}\n", bc::core::kProductName, bc::core::kVersion);
  fmt::print("data folder: {}\n", paths.root().string());
  fmt::print("database:    {}\n", paths.database_path().string());
  fmt::print("logs:        {}\n", paths.logs_dir().string());

  auto browser = bc::browser::launch::find_browser_executable(std::nullopt);
  if (browser) {
    const auto version = bc::browser::launch::installed_browser_version(*browser);
    fmt::print("browser:     {}{}\n", browser->string(),
               version ? fmt::format(" ({})", version->full_version) : std::string());
  } else {
    const std::string text = browser.error().display();
    bc::core::log::warn(kTarget, "No browser executable found", {{"error", text}});
    fmt::print("browser:     none found ({})\n", text);
  }

  bc::core::log::info(kTarget, "Start-up checks done; the window shell is not part of this build");
  return EXIT_SUCCESS;
}
