// Workflows the agent proposes in a conversation, and the names drawn from the user's request.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/agent/proposals.hpp"

namespace brindlecrest::app::agent {
namespace {

llm::ToolCall proposal_call(std::string arguments) { return {"c1", "propose_workflow", std::move(arguments)}; }

TEST(Proposals, AcceptedPlansReplaceEachOtherUnderOneId) {
  const std::string id = WorkflowProposal::new_workflow_id();
  EXPECT_TRUE(id.starts_with("wf-agent-"));
  EXPECT_EQ(id.size(), 9u + 36u);
  WorkflowProposal proposal(id, std::string("Log in to the shop"), 0);
  auto first =
      proposal.propose(proposal_call(R"({"name":"Login","parameters":[{"name":"pw","label":"Password"}],"steps":[
      {"action":"navigate","value":"https://shop.example"},{"action":"repeat_start","value":"2"},
      {"action":"type","selector":"#pw","value":"{{parameters.pw}}"},{"action":"repeat_end"}]})"));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->text, "The workflow now has 2 steps and 1 parameters.");
  ASSERT_TRUE(first->published);
  EXPECT_EQ(first->published->id.text(), id);
  EXPECT_TRUE(first->published->verify_checksum());
  EXPECT_EQ(first->published->name, "Login");

  auto second = proposal.propose(proposal_call(R"({"name":"Login again","steps":[{"action":"reload"}]})"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->published->id.text(), id);
  EXPECT_EQ(second->published->name, "Login again");
  EXPECT_TRUE(proposal.parameters().empty());
}

TEST(Proposals, RejectedAndUnreadablePlansChangeNothing) {
  WorkflowProposal proposal(WorkflowProposal::new_workflow_id(), std::nullopt, 0);
  ASSERT_TRUE(proposal.propose(proposal_call(R"({"name":"Keep","steps":[{"action":"reload"}]})")));

  auto rejected = proposal.propose(proposal_call(R"({"name":" ","steps":[{"action":"click"}]})"));
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->text,
            "ERROR: the plan was rejected:\n- the workflow needs a name\n- step 1 (click): needs a CSS selector");
  EXPECT_FALSE(rejected->published);
  EXPECT_EQ(proposal.name(), "Keep");

  auto unreadable = proposal.propose(proposal_call(R"({"name":"x","steps":"no"})"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, AgentError::Kind::BadAnswer);
  EXPECT_TRUE(unreadable.error().display().starts_with(
      "The AI answered in a form that could not be used: arguments of tool call 'propose_workflow' are not valid: "
      "invalid type"))
      << unreadable.error().display();
  EXPECT_EQ(proposal.name(), "Keep");
}

TEST(Proposals, NamesWithoutAProposalName) {
  EXPECT_EQ(WorkflowProposal("wf-agent-x", std::string("Check the cart. Then pay."), 0).publish()->name,
            "Check the cart");
  EXPECT_EQ(WorkflowProposal("wf-agent-x", std::string("?!. ,"), 1).publish()->name, "Quy trình của trợ lý");
  EXPECT_EQ(WorkflowProposal("wf-agent-x", std::nullopt, 0).publish()->name, "Agent workflow");
}

TEST(Proposals, NameFromRequest) {
  const std::string sixty(60, 'a');
  // 10 letters, a blank, then 39 letters: 50 characters, the blank too early to cut at.
  const std::string early_blank = std::string(10, 'b') + " " + std::string(39, 'c');
  // A blank after 30 characters: cut there.
  const std::string late_blank = std::string(30, 'd') + " " + std::string(30, 'e');
  struct Case {
    std::string request;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"Check the cart. Then pay.", "Check the cart"},
      {"  Buy   socks  ", "Buy socks"},
      {"Open version 2.5 of the page", "Open version 2.5 of the page"},
      {"Download from (https://files.example/a/b?c=1), then unpack", "Download from (files.example)"},
      {"Visit HTTPS://Shop.Example/x now", "Visit shop.example now"},
      {"Log in; then buy", "Log in"},
      {"?!. ,", std::nullopt},
      {"", std::nullopt},
      {sixty, std::string(47, 'a') + "\xE2\x80\xA6"},
      {early_blank, early_blank.substr(0, 47) + "\xE2\x80\xA6"},
      {late_blank, std::string(30, 'd') + "\xE2\x80\xA6"},
      // 50 flags of two code points each: cut by user-perceived characters, not code points.
      {[] {
         std::string s;
         for (int i = 0; i < 50; ++i) s += "\xF0\x9F\x87\xBB\xF0\x9F\x87\xB3";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 47; ++i) s += "\xF0\x9F\x87\xBB\xF0\x9F\x87\xB3";
         return s + "\xE2\x80\xA6";
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(workflow_name_from_request(c.request), c.name) << c.request;
}

}  // namespace
}  // namespace brindlecrest::app::agent
