// brindlecrest-mcp: the tool server an outside assistant starts. Messages are read from
// standard input and answered on standard output, one compact JSON object per line; logs go to
// standard error and to the data directory's logs/mcp folder, never to standard output.

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/secrets.hpp"
#include "core/async/runtime.hpp"
#include "core/log/filter.hpp"
#include "core/log/log.hpp"
#include "core/log/logging.hpp"
#include "mcp/line_host.hpp"
#include "mcp/page_session.hpp"
#include "mcp/protocol.hpp"
#include "platform/app_paths.hpp"
#include "platform/memory.hpp"

namespace {

namespace bc = brindlecrest;
namespace fs = std::filesystem;

// Without BRINDLECREST_LOG the tool server tells what an assistant's user needs: info and up.
constexpr std::string_view kToolServerFilter = "info";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

fs::path shown(const fs::path& p) {
  std::error_code ec;
  auto abs = fs::absolute(p, ec);
  return ec ? p : abs.lexically_normal();
}

// The data folder, when it holds Brindlecrest's data; else why not, for standard error. The tool
// server reads the desktop's store: a folder without it (an empty or mistyped setting) would be
// served as a new, empty store, and one made in whatever folder the client started in.
std::optional<fs::path> data_root(std::string& why) {
  const auto resolved = bc::platform::AppPaths::resolve_data_dir();
  if (resolved.source == bc::platform::DataDirSource::Environment && resolved.path.empty()) {
    why = std::string(bc::platform::kDataDirEnv) +
          " is set but empty: set it to the folder that holds Brindlecrest's data, or leave it unset for the "
          "default folder.";
    return std::nullopt;
  }
  const fs::path root = shown(resolved.path);
  std::error_code ec;
  if (!fs::is_regular_file(bc::platform::AppPaths(root).database_path(), ec)) {
    why = "No Brindlecrest data in " + root.string() + " (no " +
          bc::platform::AppPaths(root).database_path().filename().string() + " there). ";
    why += resolved.source == bc::platform::DataDirSource::Environment
               ? "Check " + std::string(bc::platform::kDataDirEnv) + ": it must name the data folder that Brindlecrest Desktop uses."
               : "Start Brindlecrest Desktop once, or set " + std::string(bc::platform::kDataDirEnv) +
                     " to the data folder it uses.";
    return std::nullopt;
  }
  return root;
}

}  // namespace

int main() {
  // Large buffers (requests and replies of megabytes) go back to the system when freed.
  bc::platform::keep_large_allocations_mapped();
  // What the tool server makes (log folders and files, macro files) is its user's alone, as the
  // rest of the data folder is.
  ::umask(077);
  std::string why;
  const auto root = data_root(why);
  if (!root) {
    std::fprintf(stderr, "brindlecrest-mcp: %s\n", why.c_str());
    return 1;
  }
  const auto logs = *root / "logs" / "mcp";
  std::error_code ec;
  fs::create_directories(logs, ec);
  bc::core::log::LoggerOptions options;
  options.logs_dir = logs;
  options.filter_directives = env(bc::core::log::kFilterEnv);
  if (!options.filter_directives || !bc::core::log::Filter::parse(*options.filter_directives))
    options.filter_directives = std::string(kToolServerFilter);
  // Colours only for a person at a terminal: a client reading the pipe gets plain lines.
  options.no_color = ::isatty(STDERR_FILENO) ? env("NO_COLOR") : std::optional<std::string>("1");
  options.console = stderr;
  auto [logger, guards] = bc::core::log::Logger::create(std::move(options));
  if (bc::core::log::install(logger.get())) (void)logger.release();

  // Stored proxy passwords are sealed with the machine's key; reading a profile opens them.
  bc::app::install_secret_codec();
  bc::core::log::info(bc::mcp::kServerTarget, "Tool server started",
                      {{"data_dir", root->string()}, {"version", bc::mcp::kServerVersion}});
  // A client that stops reading before it leaves would end the server at its next reply, before
  // the page connections are left in order (a dialog left open to a lost connection ends the
  // user's browser): a reply to nobody fails instead, and the end of input ends the server.
  std::signal(SIGPIPE, SIG_IGN);
  {
    bc::core::async::Runtime rt(bc::core::async::RuntimeOptions{.worker_threads = 2, .name = "mcp"});
    bc::mcp_host::serve(STDIN_FILENO, stdout, *root, rt);
    // The kept page connections run on the runtime: they close before it stops, their open
    // dialogs answered first.
    (void)rt.block_on(bc::mcp::tools::leave_page_sessions());
    bc::mcp::tools::close_page_sessions();
    rt.shutdown();
  }
  bc::core::log::info(bc::mcp::kServerTarget, "Tool server stopped: end of input");
  return 0;
}
