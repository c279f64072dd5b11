// brindlecrest-mcp: the tool server an outside assistant starts. Messages are read from
// standard input and answered on standard output, one compact JSON object per line; logs go to
// standard error and to the data directory's logs/mcp folder, never to standard output.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/secrets.hpp"
#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "core/log/filter.hpp"
#include "core/log/logging.hpp"
#include "mcp/line_host.hpp"
#include "mcp/page_session.hpp"
#include "mcp/protocol.hpp"
#include "platform/app_paths.hpp"

namespace {

namespace bc = brindlecrest;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

int main() {
  // The same rules as the desktop's: BRINDLECREST_DATA_DIR first, then the platform folder.
  const auto root = bc::platform::AppPaths::resolve_data_dir().path;
  const auto logs = root / "logs" / "mcp";
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  bc::core::log::LoggerOptions options;
  options.logs_dir = logs;
  options.filter_directives = env(bc::core::log::kFilterEnv);
  options.no_color = env("NO_COLOR");
  options.console = stderr;
  auto [logger, guards] = bc::core::log::Logger::create(std::move(options));
  if (bc::core::log::install(logger.get())) (void)logger.release();

  // Stored proxy passwords are sealed with the machine's key; reading a profile opens them.
  bc::app::install_secret_codec();
  bc::core::log::info(bc::mcp::kServerTarget, "Tool server started",
                      {{"data_dir", root.string()}, {"version", bc::mcp::kServerVersion}});
  {
    bc::core::async::Runtime rt(bc::core::async::RuntimeOptions{.worker_threads = 2, .name = "mcp"});
    bc::mcp_host::serve(STDIN_FILENO, stdout, root, rt);
    // The kept page connections run on the runtime: they close before it stops.
    bc::mcp::tools::close_page_sessions();
    rt.shutdown();
  }
  bc::core::log::info(bc::mcp::kServerTarget, "Tool server stopped: end of input");
  return 0;
}
