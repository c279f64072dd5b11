#include "desktop/services/mcp_control.hpp"

#include <gtest/gtest.h>

#include "app/database_open.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "platform/app_paths.hpp"
#include "storage/settings_repo.hpp"
#include "support/block_on.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::services {
namespace {

namespace json = core::json;

TEST(McpControl, OnlyTheTextFalseSwitchesTheServerOff) {
  EXPECT_TRUE(mcp_enabled_from(std::nullopt));
  for (const char* v : {"true", "FALSE", "no", "", "\"false\""}) EXPECT_TRUE(mcp_enabled_from(std::string(v))) << v;
  EXPECT_FALSE(mcp_enabled_from(std::string("false")));
}

TEST(McpControl, StatusFollowsTheStoredSwitchAndCountsTheLists) {
  brindlecrest::testing::TempDir dir;
  auto db = app::open_database(platform::AppPaths(dir.path()));
  ASSERT_TRUE(db);
  auto on = mcp_status(*db, dir.path());
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->is_enabled);
  EXPECT_EQ(on->status, dto::McpServerState::Enabled);
  EXPECT_EQ(on->tool_count, 23u);
  EXPECT_EQ(on->resource_count, 6u);
  EXPECT_EQ(on->prompt_count, 3u);
  const auto caps = mcp_capabilities();
  EXPECT_EQ(caps.tools.size(), on->tool_count);
  EXPECT_EQ(caps.resources[0].uri, "profile://{profile_id}");

  auto off = set_mcp_enabled(*db, dir.path(), false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, dto::McpServerState::Disabled);
  EXPECT_FALSE(off->is_enabled);
  EXPECT_EQ(storage::SettingsRepository(*db).get_app_setting(kMcpEnabledKey)->value_or(""), "false");
  EXPECT_FALSE(mcp_status(*db, dir.path())->is_enabled);
  EXPECT_EQ(off->client_config_json, on->client_config_json);
}

TEST(McpControl, ConfigurationAndCommandLineCarryTheFolderAsItIs) {
  const std::string dir = R"(/data/it's "here"\x)";
  auto config = json::parse(mcp_client_config_json(dir));
  ASSERT_TRUE(config);
  const auto& entry = (*config)["mcpServers"]["brindlecrest"];
  EXPECT_EQ(entry["env"].get_string("BRINDLECREST_DATA_DIR"), dir);
  EXPECT_EQ(entry["args"], json::Value::empty_array());
  EXPECT_EQ(entry.get_string("command"), kMcpBinaryName);
  EXPECT_NE(mcp_client_config_json(dir).find("\"args\": [],\n"), std::string::npos);
  // Single quotes keep the shell from reading anything in the folder's name.
  EXPECT_EQ(mcp_command_snippet(dir), R"(BRINDLECREST_DATA_DIR='/data/it'\''s "here"\x' brindlecrest-mcp)");
}

TEST(McpControl, PingGoesThroughTheHandlerInProcess) {
  brindlecrest::testing::TempDir dir;
  core::async::Runtime rt(core::async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 2});
  const auto r = brindlecrest::testing::block_on(rt, mcp_ping(dir.path()));
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.message, "Brindlecrest MCP server handshake verified in " + std::to_string(r.latency_ms) + "ms");
}

}  // namespace
}  // namespace brindlecrest::desktop::services
