// The agent's rewrite of a stored workflow, as the studio stores one: what a plan cannot say
// stays as the user set it, and every step holds one set of settings.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/agent/proposals.hpp"
#include "browser/workflow/executor.hpp"
#include "core/json/value.hpp"
#include "proto/codec/workflow_json.hpp"

namespace brindlecrest::app::agent {
namespace {

// The studio keeps each step's editor fields and its kind beside its label in `data`.
constexpr std::string_view kStored = R"({"schema_version":1,"id":"w-shop","name":"Shop","description":"",
  "author":"Me","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z","checksum":"",
  "parameters":[],"variables":{},
  "nodes":[
    {"id":"node-start","position":{"x":250,"y":150},"policy":{"continue_on_error":false},"kind":{"type":"Start"},
     "data":{"label":"Begin","kind":{"type":"Start"}}},
    {"id":"node-open","position":{"x":250,"y":290},"policy":{"timeout_ms":20000,"continue_on_error":false},
     "kind":{"type":"Navigate","config":{"url":"https://shop.example/","wait_until":"load"}},
     "data":{"label":"Open the shop","url":"https://shop.example/","wait_until":"load","timeout_ms":20000,
             "kind":{"type":"Navigate","config":{"url":"https://shop.example/","wait_until":"load"}}}},
    {"id":"node-settle","position":{"x":250,"y":430},"policy":{"continue_on_error":false},
     "kind":{"type":"Wait","config":{"NetworkIdle":{"timeout_ms":4000}}},
     "data":{"label":"Settle","mode":"network_idle","timeout_ms":4000,
             "kind":{"type":"Wait","config":{"NetworkIdle":{"timeout_ms":4000}}}}},
    {"id":"node-shot","position":{"x":250,"y":570},"policy":{"max_retries":2,"continue_on_error":true},
     "kind":{"type":"Screenshot","config":{"mode":"FullPage","format":"Jpeg"}},
     "data":{"label":"Whole page","screenshot_mode":"FullPage","format":"Jpeg","max_retries":2,"continue_on_error":true,
             "kind":{"type":"Screenshot","config":{"mode":"FullPage","format":"Jpeg"}}}},
    {"id":"node-buy","position":{"x":250,"y":710},"policy":{"continue_on_error":false},
     "kind":{"type":"Click","config":{"selector":{"primary":"#buy","fallback_xpath":"//button[@id='buy']","semantic_anchor":"Buy"},
             "click_type":"Double","mouse_button":"Right","wait_before_ms":300,"wait_after_ms":900}},
     "data":{"label":"Buy","selector":{"primary":"#buy","fallback_xpath":"//button[@id='buy']","semantic_anchor":"Buy"},
             "click_type":"double","mouse_button":"right","wait_before_ms":300,"wait_after_ms":900,
             "kind":{"type":"Click","config":{"selector":{"primary":"#buy","fallback_xpath":"//button[@id='buy']","semantic_anchor":"Buy"},
                     "click_type":"Double","mouse_button":"Right","wait_before_ms":300,"wait_after_ms":900}}}}
  ],
  "edges":[
    {"id":"e1","source":"node-start","target":"node-open","condition":"Always"},
    {"id":"e2","source":"node-open","target":"node-settle","condition":"Always"},
    {"id":"e3","source":"node-settle","target":"node-shot","condition":"Always"},
    {"id":"e4","source":"node-shot","target":"node-buy","condition":"Always"}
  ]})";

// Decodes the stored text through the workflow codec, so the tests start from what a load would
// give. Each call returns an independent definition.
proto::WorkflowDefinition stored() {
  auto value = core::json::parse(kStored);
  EXPECT_TRUE(value);
  auto w = proto::codec::workflow_from_value(*value);
  EXPECT_TRUE(w) << w.error().display();
  return *w;
}

// Proposes the steps as a rewrite of "w-shop" in a fresh proposal, so nothing carries over between
// calls. The base has to have that id, because the map is keyed by its own id while the request
// names it literally. The steps are pasted in as raw JSON and must form a complete array. A call
// can succeed without publishing, so both are checked, and an empty definition is returned on
// failure.
proto::WorkflowDefinition rewritten(const proto::WorkflowDefinition& base, const std::string& steps) {
  WorkflowProposal proposal("wf-agent-session", std::nullopt, 0);
  const std::map<std::string, proto::WorkflowDefinition, std::less<>> read{{base.id.text(), base}};
  auto r = proposal.propose({"c1", "propose_workflow", R"({"name":"Shop","workflow_id":"w-shop","steps":)" + steps + "}"}, read);
  EXPECT_TRUE(r && r->published) << steps;
  return r && r->published ? *r->published : proto::WorkflowDefinition{};
}

// Returns a pointer into the node list, or null when no node has the id. The definition must
// outlive the pointer and keep its nodes unchanged meanwhile, so do not pass a temporary.
const proto::WorkflowNode* by_id(const proto::WorkflowDefinition& w, std::string_view id) {
  for (const auto& n : w.nodes)
    if (n.id.text() == id) return &n;
  return nullptr;
}

// Serializing the kind covers both its type and its settings, and gives failure messages something
// readable to print.
std::string kind_text(const proto::WorkflowNode& n) {
  return core::json::write_compact(*proto::codec::node_to_value(n).find("kind"));
}

// A step's data never says another kind than it runs: the kind the studio saved with its
// fields is the node's own, or the fields are gone.
void expect_one_set_of_settings(const proto::WorkflowDefinition& w) {
  for (const auto& n : w.nodes) {
    // A node without editor data has nothing that could contradict its kind.
    if (!n.data) continue;
    if (const auto* saved = n.data->find("kind")) {
      EXPECT_EQ(core::json::write_compact(*saved), kind_text(n)) << n.id.text();
    } else {
      // These editor fields belong to a particular kind, so they must be gone once the saved kind
      // is. The label is not in the list because it may outlive a change of settings.
      for (const char* field : {"url", "screenshot_mode", "selector", "mode", "duration_ms", "timeout_ms"})
        EXPECT_FALSE(n.data->contains(field)) << n.id.text() << " keeps " << field << " beside another kind";
    }
  }
}

TEST(Rewrite, StepsTheRewriteKeepsKeepWhatAPlanCannotSay) {
  const auto base = stored();
  // The four steps say less than the stored nodes do: nothing here mentions the full-page JPEG,
  // the double right click, the waits around it or the retry policy. Whatever the rewrite returns
  // for those has to come from the base.
  const std::string open = R"({"action":"navigate","value":"https://shop.example/"})";
  const std::string settle = R"({"action":"wait_for_page"})";
  const std::string shot = R"({"action":"screenshot"})";
  const std::string buy = R"({"action":"click","selector":"#buy","label":"Buy"})";
  // The cases add a step at the end, add one in the middle and change the order. Matching old
  // steps to new ones by position alone would fail the last two.
  const struct {
    const char* what;
    std::string steps;
  } cases[] = {
      {"a step added after them", "[" + open + "," + settle + "," + shot + "," + buy + R"(,{"action":"reload"}])"},
      {"a step added between them", "[" + open + "," + settle + R"(,{"action":"wait","value":"500"},)" + shot + "," + buy + "]"},
      {"the screenshot moved first", "[" + shot + "," + open + "," + settle + "," + buy + "]"},
  };
  for (const auto& c : cases) {
    const auto w = rewritten(base, c.steps);
    // Looks at every screenshot in the result instead of one id, so a duplicate or renamed one
    // with default settings would be caught as well.
    for (const auto& n : w.nodes) {
      const auto* s = n.kind.get_if<proto::NodeKind::Screenshot>();
      if (!s) continue;
      EXPECT_EQ(s->mode, proto::ScreenshotMode::FullPage) << c.what;
      EXPECT_EQ(s->format, proto::ImageFormat::Jpeg) << c.what;
    }
    expect_one_set_of_settings(w);
    // The start is checked too, although the plan has no step for it. Kind, policy and data must
    // equal the base exactly; position is not compared.
    for (const char* id : {"node-start", "node-open", "node-settle", "node-shot", "node-buy"}) {
      const auto* was = by_id(base, id);
      const auto* now = by_id(w, id);
      // Fatal, because the lines below dereference the node. The one from the base needs no such
      // check, as the ids are those of the stored text.
      ASSERT_NE(now, nullptr) << c.what << ": " << id;
      EXPECT_EQ(now->kind, was->kind) << c.what << ": " << id << " runs as " << kind_text(*now);
      EXPECT_EQ(now->policy, was->policy) << c.what << ": " << id;
      EXPECT_EQ(now->data, was->data) << c.what << ": " << id;
    }
    EXPECT_TRUE(w.validate()) << c.what;
    EXPECT_TRUE(w.verify_checksum()) << c.what;
  }
}

TEST(Rewrite, AStepTheRewriteChangesRunsAsChangedAndKeepsOnlyItsLabel) {
  const auto base = stored();
  // The order and the actions are those of the base; only the URL and the selector differ. Both
  // steps should therefore still be found under their old ids, with the changed value applied to
  // them.
  const auto w = rewritten(base, R"([{"action":"navigate","value":"https://shop.example/sale"},{"action":"wait_for_page"},
      {"action":"screenshot"},{"action":"click","selector":"#buy-now"}])");
  const auto* open = by_id(w, "node-open");
  ASSERT_NE(open, nullptr);
  const auto* nav = open->kind.get_if<proto::NodeKind::Navigate>();
  ASSERT_NE(nav, nullptr);
  EXPECT_EQ(nav->url, "https://shop.example/sale");
  EXPECT_EQ(nav->wait_until, "load") << "how it waits is not the plan's to say";
  EXPECT_EQ(open->policy, by_id(base, "node-open")->policy);
  EXPECT_EQ(open->label(), "Open the shop");
  // The saved URL would still be the old address, so the editor would show one page while the step
  // opens another. The label is independent of that and stays.
  EXPECT_FALSE(open->data->contains("url"));

  // Another element: the click presses as before, on the new target alone.
  const auto* buy = by_id(w, "node-buy");
  ASSERT_NE(buy, nullptr);
  const auto* click = buy->kind.get_if<proto::NodeKind::Click>();
  ASSERT_NE(click, nullptr);
  // The stored XPath looks for the id "buy", so keeping it beside "#buy-now" could lead the click
  // back to the old element. The double click and the right button describe how to press, not
  // what, and carry over.
  EXPECT_EQ(click->selector.primary, "#buy-now");
  EXPECT_FALSE(click->selector.fallback_xpath) << "the old element's XPath is not the new one's";
  EXPECT_EQ(click->click_type, proto::ClickType::Double);
  EXPECT_EQ(click->mouse_button, proto::MouseButton::Right);
  EXPECT_EQ(buy->label(), "Buy");
  expect_one_set_of_settings(w);
}

TEST(Rewrite, NewStepsGetIdsNoStepOfTheBaseHas) {
  // A workflow made from a plan has the ids a rewrite's own steps would have.
  WorkflowProposal made("w-plan", std::nullopt, 0);
  // Proposed without a workflow_id, so this creates a workflow of three nodes: the start, the
  // navigation and the reload.
  auto first = made.propose({"c0", "propose_workflow", R"({"name":"x","steps":[{"action":"navigate","value":"https://a.example/"},
      {"action":"reload"}]})"});
  ASSERT_TRUE(first && first->published);
  const proto::WorkflowDefinition base = *first->published;

  WorkflowProposal proposal("wf-agent-session", std::nullopt, 0);
  const std::map<std::string, proto::WorkflowDefinition, std::less<>> read{{"w-plan", base}};
  // The two new steps come before the kept ones. If ids were given out by position alone, the wait
  // and the scroll would claim those of the navigation and the reload, which must stay with their
  // own steps.
  auto r = proposal.propose({"c1", "propose_workflow", R"({"name":"x","workflow_id":"w-plan","steps":[
      {"action":"wait","value":"200"},{"action":"scroll","value":"100"},{"action":"navigate","value":"https://a.example/"},
      {"action":"reload"}]})"}, read);
  ASSERT_TRUE(r && r->published);
  const auto& w = *r->published;
  std::set<std::string> ids;
  // insert reports false in its second member when the id is already in the set, which exposes a
  // duplicate. The five expected ids are the start plus the four steps.
  for (const auto& n : w.nodes) EXPECT_TRUE(ids.insert(n.id.text()).second) << "two steps are " << n.id.text();
  EXPECT_EQ(ids.size(), 5u);
  // Kept steps must be found under their old ids and still have the same kind, so an id has not
  // passed to a different step.
  for (const auto& n : base.nodes) EXPECT_EQ(by_id(w, n.id.text())->kind, n.kind) << n.id.text();
  ASSERT_TRUE(w.validate());
  // The edges follow the renamed steps: start, wait, scroll, navigate, reload in a line.
  std::vector<std::string> line{w.edges.front().source.text()};
  for (const auto& e : w.edges) line.push_back(e.target.text());
  std::vector<std::string_view> kinds;
  for (const auto& id : line) kinds.push_back(browser::workflow::node_type_name(by_id(w, id)->kind.type()));
  EXPECT_EQ(kinds, (std::vector<std::string_view>{"Start", "Wait", "Scroll", "Navigate", "Reload"}));

  // A step put in place of a dropped one is not that step under its id.
  auto swapped = proposal.propose({"c2", "propose_workflow", R"({"name":"x","workflow_id":"w-plan","steps":[
      {"action":"scroll","value":"100"},{"action":"reload"}]})"}, read);
  ASSERT_TRUE(swapped && swapped->published);
  const auto& s = *swapped->published;
  ASSERT_EQ(s.nodes.size(), 3u);
  EXPECT_EQ(s.nodes[2].id, base.nodes[2].id) << "the reload is kept";
  EXPECT_NE(s.nodes[1].id, base.nodes[1].id) << "the scroll took the dropped navigation's id";
  EXPECT_TRUE(s.validate());
}

}  // namespace
}  // namespace brindlecrest::app::agent
