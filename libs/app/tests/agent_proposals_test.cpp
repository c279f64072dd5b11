// Workflows the agent proposes in a conversation, and the names drawn from the user's request.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/proposals.hpp"

namespace brindlecrest::app::agent {
namespace {

// The tool's name shows up in the error for unreadable arguments, which a test below compares.
llm::ToolCall proposal_call(std::string arguments) { return {"c1", "propose_workflow", std::move(arguments)}; }

// One proposal object holds the latest accepted plan. Each new plan replaces it whole, while the
// id given at construction stays, so what is published is the same workflow in a newer form.
TEST(Proposals, AcceptedPlansReplaceEachOtherUnderOneId) {
  const std::string id = WorkflowProposal::new_workflow_id();
  EXPECT_TRUE(id.starts_with("wf-agent-"));
  // The prefix has 9 characters and 36 follow it.
  EXPECT_EQ(id.size(), 9u + 36u);
  WorkflowProposal proposal(id, std::string("Log in to the shop"), 0);
  auto first =
      proposal.propose(proposal_call(R"({"name":"Login","parameters":[{"name":"pw","label":"Password"}],"steps":[
      {"action":"navigate","value":"https://shop.example"},{"action":"repeat_start","value":"2"},
      {"action":"type","selector":"#pw","value":"{{parameters.pw}}"},{"action":"repeat_end"}]})"));
  ASSERT_TRUE(first) << first.error().display();
  // Navigate and type make the 2 steps; the repeat around the typing is not counted.
  EXPECT_EQ(first->text, "The workflow now has 2 steps and 1 parameters.");
  ASSERT_TRUE(first->published);
  EXPECT_EQ(first->published->id.text(), id);
  EXPECT_TRUE(first->published->verify_checksum());
  EXPECT_EQ(first->published->name, "Login");

  auto second = proposal.propose(proposal_call(R"({"name":"Login again","steps":[{"action":"reload"}]})"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->published->id.text(), id);
  EXPECT_EQ(second->published->name, "Login again");
  // The first plan's pw is gone: parameters are replaced along with the steps, not merged.
  EXPECT_TRUE(proposal.parameters().empty());
}

TEST(Proposals, RejectedAndUnreadablePlansChangeNothing) {
  WorkflowProposal proposal(WorkflowProposal::new_workflow_id(), std::nullopt, 0);
  ASSERT_TRUE(proposal.propose(proposal_call(R"({"name":"Keep","steps":[{"action":"reload"}]})")));

  // A plan that was read but breaks the rules is still a successful call. Its text lists every
  // problem for the model to correct, and published stays empty.
  auto rejected = proposal.propose(proposal_call(R"({"name":" ","steps":[{"action":"click"}]})"));
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->text,
            "ERROR: the plan was rejected:\n- the workflow needs a name\n- step 1 (click): needs a CSS selector");
  EXPECT_FALSE(rejected->published);
  EXPECT_EQ(proposal.name(), "Keep");

  // Here steps is a text, so no plan can be read at all. That is an error of the call itself, of
  // kind BadAnswer, and not a text for the model.
  auto unreadable = proposal.propose(proposal_call(R"({"name":"x","steps":"no"})"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, AgentError::Kind::BadAnswer);
  EXPECT_TRUE(unreadable.error().display().starts_with(
      "The AI answered in a form that could not be used: arguments of tool call 'propose_workflow' are not valid: "
      "invalid type"))
      << unreadable.error().display();
  EXPECT_EQ(proposal.name(), "Keep");
}

// A stored workflow as the studio keeps it: its steps from a plan, each with the user's label
// and an editor field beside it.
proto::WorkflowDefinition labelled_workflow() {
  // The stored workflow is made by a proposal too, so its steps have the same form as those a
  // rewrite is compared with.
  WorkflowProposal made("w-mine", std::nullopt, 0);
  auto r = made.propose(proposal_call(R"({"name":"x","steps":[{"action":"navigate","value":"https://shop.example"},
      {"action":"click","selector":"#buy"},{"action":"type","selector":"#name","value":"Ann"},{"action":"reload"}]})"));
  // EXPECT and not ASSERT, because the ASSERT macros can only be used in functions that return
  // void.
  EXPECT_TRUE(r && r->published);
  proto::WorkflowDefinition w = *r->published;
  w.name = "My shop";
  w.author = "Me";
  w.created_at = "2026-01-01T00:00:00+00:00";
  w.updated_at = "2026-01-02T00:00:00.5+00:00";
  // Five labels for four steps: the workflow begins with a start node that the plan does not list.
  // The note set below is the node's index, so it tells later which node a step's data came from.
  const char* labels[] = {"Begin", "Open the shop", "Buy", "Fill the name", "Refresh"};
  for (std::size_t i = 0; i < w.nodes.size(); ++i)
    w.nodes[i].data = core::json::Value::object({{"label", labels[i]}, {"note", std::to_string(i)}});
  return w;
}

// A node without a label shows as "-", which marks the steps that took nothing over from the saved
// workflow.
std::vector<std::string> labels_of(const proto::WorkflowDefinition& w) {
  std::vector<std::string> out;
  for (const auto& n : w.nodes) out.push_back(n.label().value_or("-"));
  return out;
}

TEST(Proposals, ARewriteOfASavedWorkflowKeepsItsIdentityAndTheLabelsOfTheStepsItKeeps) {
  const auto base = labelled_workflow();
  // The workflows the conversation has read, by id. A workflow_id is looked up here, and its entry
  // is what the rewrite is compared with.
  const std::map<std::string, proto::WorkflowDefinition, std::less<>> read{{"w-mine", base}};
  const struct {
    const char* steps;
    std::vector<std::string> labels;
    std::optional<std::string> second_note;  // the editor field of the second step, kept when it is unchanged
  } cases[] = {
      // The click edited in place, a wait added, the typing dropped.
      {R"([{"action":"navigate","value":"https://shop.example"},{"action":"click","selector":"#buy-now"},
           {"action":"wait","value":"500"},{"action":"reload"}])",
       {"Begin", "Open the shop", "Buy", "-", "Refresh"}, "1"},
      // Steps moved: each keeps its own label.
      {R"([{"action":"reload"},{"action":"type","selector":"#name","value":"Ann"},
           {"action":"navigate","value":"https://shop.example"}])",
       {"Begin", "Refresh", "Fill the name", "Open the shop"}, "4"},
      // Nothing alike: only the start is the same step; the navigation changed keeps its label only.
      {R"([{"action":"navigate","value":"https://other.example"},{"action":"scroll","value":"300"}])",
       {"Begin", "Open the shop", "-"}, std::nullopt},
  };
  // The first case traced: the navigation is unchanged and keeps label and note "1", the click has
  // a new selector but keeps "Buy", the wait is new and gets "-", and the reload keeps "Refresh".
  // In the second the reload comes first and brings its note "4" along.
  for (const auto& c : cases) {
    WorkflowProposal proposal("wf-agent-session", std::nullopt, 0);
    // The blanks around w-mine are trimmed before the lookup. The plan's own name, "Shop v2", is
    // not used: the saved name stays.
    auto r = proposal.propose(
        proposal_call(std::string(R"({"name":"Shop v2","workflow_id":" w-mine ","steps":)") + c.steps + "}"), read);
    ASSERT_TRUE(r && r->published) << c.steps;
    const auto& w = *r->published;
    EXPECT_EQ(labels_of(w), c.labels) << c.steps;
    EXPECT_EQ(w.id.text(), "w-mine");
    EXPECT_EQ(w.name, "My shop");
    EXPECT_EQ(w.author, "Me");
    EXPECT_EQ(w.created_at, base.created_at);
    // The version it was made from, which its save names.
    EXPECT_EQ(w.updated_at, base.updated_at);
    // The checksum has to match the final content, so it must be computed after the labels and the
    // saved identity are put in.
    EXPECT_TRUE(w.verify_checksum());
    // The whole of a kept step's data, editor fields too.
    EXPECT_EQ(w.nodes[1].data->get_string("note"), c.second_note) << c.steps;
  }
}

TEST(Proposals, ARewriteNamesAWorkflowTheConversationHasRead) {
  WorkflowProposal proposal("wf-agent-session", std::nullopt, 0);
  ASSERT_TRUE(proposal.propose(proposal_call(R"({"name":"Mine","steps":[{"action":"reload"}]})")));
  // Nothing has been read here, so the id is refused with a text for the model, and the plan
  // accepted before stays as it was under the session's id.
  auto unread = proposal.propose(
      proposal_call(R"({"name":"x","workflow_id":"w-mine","steps":[{"action":"reload"}]})"), {});
  ASSERT_TRUE(unread);
  EXPECT_TRUE(unread->text.starts_with("ERROR: workflow_id must name a saved workflow you read")) << unread->text;
  EXPECT_FALSE(unread->published);
  EXPECT_EQ(proposal.publish()->id.text(), "wf-agent-session");
  // A later plan without an id is a new workflow again, under the session's id.
  const std::map<std::string, proto::WorkflowDefinition, std::less<>> read{{"w-mine", labelled_workflow()}};
  ASSERT_EQ(proposal.propose(proposal_call(R"({"name":"x","workflow_id":"w-mine","steps":[{"action":"reload"}]})"), read)
                ->published->id.text(),
            "w-mine");
  auto fresh = proposal.propose(proposal_call(R"({"name":"Fresh","steps":[{"action":"reload"}]})"), read);
  EXPECT_EQ(fresh->published->id.text(), "wf-agent-session");
  EXPECT_EQ(fresh->published->name, "Fresh");
  // The start node and the reload, both without a label: nothing from w-mine, whose reload was
  // labelled "Refresh", stays behind in the new workflow.
  EXPECT_EQ(labels_of(*fresh->published), (std::vector<std::string>{"-", "-"}));
}

// Publishing works before any plan was accepted. The name then comes from the request, and if that
// gives none, from a fixed text chosen by the last constructor argument: English for 0, Vietnamese
// for 1.
TEST(Proposals, NamesWithoutAProposalName) {
  EXPECT_EQ(WorkflowProposal("wf-agent-x", std::string("Check the cart. Then pay."), 0).publish()->name,
            "Check the cart");
  EXPECT_EQ(WorkflowProposal("wf-agent-x", std::string("?!. ,"), 1).publish()->name, "Quy trình của trợ lý");
  EXPECT_EQ(WorkflowProposal("wf-agent-x", std::nullopt, 0).publish()->name, "Agent workflow");
}

TEST(Proposals, NameFromRequest) {
  // All 60 letters are one word, so there is no blank to cut at: 47 are kept and an ellipsis is
  // added, 48 characters in all.
  const std::string sixty(60, 'a');
  // 10 letters, a blank, then 39 letters: 50 characters, the blank too early to cut at.
  const std::string early_blank = std::string(10, 'b') + " " + std::string(39, 'c');
  // A blank after 30 characters: cut there.
  const std::string late_blank = std::string(30, 'd') + " " + std::string(30, 'e');
  struct Case {
    std::string request;
    std::optional<std::string> name;
  };
  // A full stop ends the name only at the end of a sentence, so "2.5" stays whole. A web address
  // is reduced to its host in lower case, and runs of blanks become one.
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
         // Each flag is 8 bytes in UTF-8, 4 for each of its two code points.
         std::string s;
         for (int i = 0; i < 50; ++i) s += "\xF0\x9F\x87\xBB\xF0\x9F\x87\xB3";
         return s;
       }(),
       [] {
         std::string s;
         // 47 flags are 94 code points. A cut after 47 code points would split the 24th flag in
         // half.
         for (int i = 0; i < 47; ++i) s += "\xF0\x9F\x87\xBB\xF0\x9F\x87\xB3";
         return s + "\xE2\x80\xA6";
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(workflow_name_from_request(c.request), c.name) << c.request;
}

}  // namespace
}  // namespace brindlecrest::app::agent
