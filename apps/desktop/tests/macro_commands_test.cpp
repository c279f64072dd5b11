// The macro editor's tools, which work on the sequence as sent and store nothing.

#include <gtest/gtest.h>

#include <string>

#include "call_support.hpp"
#include "core/json/value.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/services/macros/macro_recording.hpp"
#include "state_fixture.hpp"

namespace brindlecrest::desktop {
namespace {

class MacroTools : public testing::StateTest {
 protected:
  void SetUp() override {
    testing::StateTest::SetUp();
    dispatcher.emplace(commands::command_table(), ipc::CommandContext{shared_services(state), app.get(), "main", &runtime});
  }
  ipc::Answer call(const std::string& command, const std::string& args) {
    testing::Answers answers;
    EXPECT_TRUE(dispatcher->invoke(answers.call(command, args))) << command;
    EXPECT_EQ(answers.wait_for(1), 1u) << command;
    return answers.only();
  }
  std::optional<ipc::Dispatcher> dispatcher;
};

// A click, a navigation without address (an error-level issue) and a sleep.
constexpr const char* kSequence =
    R"({"sequence":{"id":"m1","name":"Login","profile_id":"p1","created_at":5,"updated_at":6,"actions":[)"
    R"({"id":"a1","action_type":1,"description":"Click","target_element":{"primary_selector":"#go","fallback_xpath":"//button","semantic_anchor":null},"order":1},)"
    R"({"id":"a2","action_type":0,"description":"Navigate","order":2},)"
    R"({"id":"a3","action_type":7,"description":"Sleep","sleep_min_ms":10,"sleep_max_ms":20,"order":3}]}})";

TEST_F(MacroTools, AuditValidatePlanAndConvertTheSequenceAsSent) {
  for (const char* command : {"audit_macro_sequence", "validate_macro_sequence", "get_macro_execution_plan",
                              "convert_macro_to_workflow"}) {
    const auto answer = call(command, kSequence);
    ASSERT_TRUE(answer.ok) << command << ": " << answer.json;
    auto v = core::json::parse(answer.json);
    ASSERT_TRUE(v.has_value()) << answer.json;
    if (std::string_view(command) == "get_macro_execution_plan") {
      const auto* invalid = v->get_array("invalid_step_ids");
      ASSERT_TRUE(invalid);
      ASSERT_EQ(invalid->size(), 1u);
      EXPECT_EQ((*invalid)[0], core::json::Value("a2"));
      EXPECT_FALSE(v->find("report"));
    }
    if (std::string_view(command) == "convert_macro_to_workflow") {
      const auto checksum = v->get_string("checksum");
      ASSERT_TRUE(checksum);
      EXPECT_TRUE(checksum->starts_with("sha256:")) << *checksum;
    }
  }
  // Nothing was stored.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "macros" / "m1.json"));
  EXPECT_TRUE(state->services().macro_recordings->library()->list(std::nullopt).empty());
}

}  // namespace
}  // namespace brindlecrest::desktop
