#include "desktop/services/system/mcp_control.hpp"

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
  const auto launch = McpLaunch::of("/opt/brindlecrest/brindlecrest-mcp", dir.path());
  auto on = mcp_status(*db, launch);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->is_enabled);
  EXPECT_EQ(on->status, dto::McpServerState::Enabled);
  EXPECT_EQ(on->tool_count, 23u);
  EXPECT_EQ(on->resource_count, 6u);
  EXPECT_EQ(on->prompt_count, 3u);
  const auto caps = mcp_capabilities();
  EXPECT_EQ(caps.tools.size(), on->tool_count);
  EXPECT_EQ(caps.resources[0].uri, "profile://{profile_id}");

  auto off = set_mcp_enabled(*db, launch, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, dto::McpServerState::Disabled);
  EXPECT_FALSE(off->is_enabled);
  EXPECT_EQ(storage::SettingsRepository(*db).get_app_setting(kMcpEnabledKey)->value_or(""), "false");
  EXPECT_FALSE(mcp_status(*db, launch)->is_enabled);
  EXPECT_EQ(off->client_config_json, on->client_config_json);
}

TEST(McpControl, ConfigurationAndCommandLineNameTheExecutableAndTheFolderAsTheyAre) {
  const McpLaunch launch{"/opt/my tools/brindlecrest-mcp", R"(/data/it's "here"\x)"};
  auto config = json::parse(mcp_client_config_json(launch));
  ASSERT_TRUE(config);
  const auto& entry = (*config)["mcpServers"]["brindlecrest"];
  EXPECT_EQ(entry["env"].get_string("BRINDLECREST_DATA_DIR"), R"(/data/it's "here"\x)");
  EXPECT_EQ(entry["args"], json::Value::empty_array());
  EXPECT_EQ(entry.get_string("command"), "/opt/my tools/brindlecrest-mcp");
  EXPECT_NE(mcp_client_config_json(launch).find("\"args\": [],\n"), std::string::npos);
  // Single quotes keep the shell from reading anything in either name.
  EXPECT_EQ(mcp_command_snippet(launch),
            R"(BRINDLECREST_DATA_DIR='/data/it'\''s "here"\x' '/opt/my tools/brindlecrest-mcp')");
}

// A configuration pasted into an assistant is started from the assistant's own folder.
TEST(McpControl, ARelativeDataFolderIsShownAbsolute) {
  const auto launch = McpLaunch::of("/opt/bc/brindlecrest-mcp", "rel/./data");
  EXPECT_TRUE(launch.data_dir.is_absolute());
  EXPECT_EQ(launch.data_dir, (std::filesystem::current_path() / "rel" / "data"));
  EXPECT_EQ(McpLaunch::of("x", "/abs/data").data_dir, std::filesystem::path("/abs/data"));
}

}  // namespace
}  // namespace brindlecrest::desktop::services
