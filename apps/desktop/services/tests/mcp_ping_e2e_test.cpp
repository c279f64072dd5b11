// The handshake test starts the command the desktop shows: this build's brindlecrest-mcp
// answers it, and a command that cannot serve says what went wrong.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/database_open.hpp"
#include "core/async/runtime.hpp"
#include "desktop/services/system/mcp_control.hpp"
#include "platform/app_paths.hpp"
#include "support/block_on.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::services {
namespace {

class McpPing : public ::testing::Test {
 protected:
  // The folder holds a store, as the desktop's does: the server refuses one without.
  void SetUp() override { ASSERT_TRUE(app::open_database(platform::AppPaths(data.path()))); }
  dto::McpPingResultDto ping(const std::filesystem::path& exe, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return brindlecrest::testing::block_on(rt, mcp_ping(McpLaunch::of(exe, data.path()), limit));
  }
  // A stand-in server: a shell script.
  std::filesystem::path script(std::string_view name, std::string_view body) {
    const auto path = bin.path() / std::string(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }

  brindlecrest::testing::TempDir data;
  brindlecrest::testing::TempDir bin;
  core::async::Runtime rt{core::async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 2}};
};

TEST_F(McpPing, TheBuiltServerAnswersTheHandshake) {
  const auto exe = mcp_executable();
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
  const auto r = ping(exe);
  EXPECT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Brindlecrest MCP server handshake verified in " + std::to_string(r.latency_ms) + "ms");
}

TEST_F(McpPing, ACommandThatCannotServeSaysWhatFailed) {
  const struct {
    std::string name;
    std::string body;  // empty: no such file
    std::string said;
  } cases[] = {
      {"missing", "", "Could not start " + (bin.path() / "missing").string() + ": "},
      {"dies", "echo 'no data folder here' >&2; exit 3",
       (bin.path() / "dies").string() + " ended before it answered the handshake (exit code: 3): no data folder here"},
      {"stranger",
       R"(read line; echo '{"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"name":"other","version":"1"}}}'; read line)",
       (bin.path() / "stranger").string() + " is not the Brindlecrest tool server: it calls itself 'other'"},
      {"refuses", R"(read line; echo '{"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad version"}}')",
       "MCP error response: bad version"},
      {"mute", "exec sleep 30", "No answer from " + (bin.path() / "mute").string() + " to the handshake within 700 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto exe = c.body.empty() ? bin.path() / c.name : script(c.name, c.body);
    const auto r = ping(exe, std::chrono::milliseconds(700));
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.starts_with(c.said)) << r.message;
  }
}

}  // namespace
}  // namespace brindlecrest::desktop::services
