// The synchronizer's commands where no browser is needed: what they refuse, and the stop with
// no session (the browser side is in sync_e2e_test.cpp).

#include <gtest/gtest.h>

#include <string>

#include "call_support.hpp"
#include "core/log/capture.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "state_fixture.hpp"
#include "sync_access.hpp"

namespace brindlecrest::desktop {
namespace {

class SyncCommands : public testing::StateTest {
 protected:
  void SetUp() override {
    testing::StateTest::SetUp();
    dispatcher.emplace(commands::command_table(), ipc::CommandContext{shared_services(state), app.get(), "main", &runtime});
  }
  ipc::Answer call(const std::string& command, const std::string& args = "{}") {
    testing::Answers answers;
    EXPECT_TRUE(dispatcher->invoke(answers.call(command, args))) << command;
    EXPECT_EQ(answers.wait_for(1), 1u) << command;
    return answers.only();
  }
  std::optional<ipc::Dispatcher> dispatcher;
};

TEST_F(SyncCommands, RefuseWhatCannotWork) {
  const struct {
    const char* command;
    const char* args;
    const char* code;
    const char* text;
  } kCases[] = {
      {"add_synchronizer_slaves", R"({"slaveProfileIds":["s1"],"inputMode":null})", "Conflict",
       "Synchronizer session not active"},
      {"remove_synchronizer_slaves", R"({"slaveProfileIds":["s1"]})", "Conflict", "Synchronizer session not active"},
      {"get_synchronizer_telemetry", "{}", "Conflict", "Synchronizer session not active"},
      {"start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":["s1","m"],"inputMode":"Text"})",
       "InvalidInput", "The master profile cannot also be a slave"},
      {"start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":["s1"],"inputMode":"Text"})", "Conflict",
       "Master profile 'm' is not running"},
      {"start_synchronizer", R"({"masterProfileId":"../m","slaveProfileIds":[],"inputMode":"Text"})", "InvalidInput",
       "master_profile_id"},
      {"start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":["a/b"],"inputMode":"Text"})",
       "InvalidInput", "slave_profile_id"},
      // The mode's names are exact.
      {"start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":["s1"],"inputMode":"text"})", "InvalidInput",
       "text"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args);
    auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    auto error = core::json::parse(a.json);
    ASSERT_TRUE(error) << a.json;
    EXPECT_EQ(error->get_string("code"), c.code) << a.json;
    EXPECT_NE(a.json.find(c.text), std::string::npos) << a.json;
  }
  EXPECT_FALSE(testing::synchronizer_of(*state).master_id()) << "no refused start leaves a session behind";
}

TEST_F(SyncCommands, AStopWithNoSessionOnlyClearsAndSaysSo) {
  core::log::ScopedCapture log(core::log::Level::kInfo, "brindlecrest_desktop");
  auto& sync = testing::synchronizer_of(*state);
  testing::SynchronizerAccess::set_members(sync, "m", {"s1"});
  EXPECT_EQ(call("stop_synchronizer").json, "false");
  EXPECT_FALSE(sync.master_id());
  EXPECT_EQ(sync.slave_count(), 0u);
  EXPECT_TRUE(log.contains(core::log::Level::kInfo, "Stopping synchronizer session"));
  EXPECT_TRUE(log.find("Failed to clean up the master capture CDP session").empty());
  // And the profile of a stop that was never in it is left alone.
  EXPECT_FALSE(runtime.block_on(sync.leave("other")).value_or(true));
}

}  // namespace
}  // namespace brindlecrest::desktop
