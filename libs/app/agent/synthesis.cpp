/*
 * Walks the nested blocks of a plan and grows a flat list of nodes and a list of edges. The
 * builder keeps a set of open exits: a new node is wired from all of them and then becomes the
 * only one, so loops and branches just rewrite that set around their recursion. The finished graph
 * moves into the definition, which is validated and then given its checksum. The last two
 * functions are a pair: one writes the presence check an if block evaluates, the other recognises
 * it again.
 */
#include "app/agent/synthesis.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/json/record.hpp"
#include "core/time.hpp"

namespace brindlecrest::app::agent::plan {
namespace {

using proto::EdgeCondition;
using proto::NodeKind;

// Shared by the writer and the parser below, so that a change here keeps the two in step.
constexpr std::string_view kCheckPrefix = "!!document.querySelector(";

// Half an edge: where it starts and when it is taken. The target is known only once the next node
// is added.
struct Exit {
  std::string source;
  EdgeCondition condition;
};
using Exits = std::vector<Exit>;

// Serves one plan. An error return leaves depth and pending as they were in the middle of a block,
// so a builder that failed has to be dropped.
class GraphBuilder {
 public:
  GraphBuilder() {
    proto::WorkflowNode start;
    start.id = proto::StepId("step-start");
    start.position = {250, 100};
    start.kind = {NodeKind::Start{}};
    nodes.push_back(std::move(start));
    pending = {{"step-start", EdgeCondition::OnSuccess}};
  }

  // The start node takes index 0, so the first step is "step-1". Ids stay unique because nodes are
  // only ever appended. The edges must be made before pending is replaced, or the links to the
  // earlier steps are lost.
  std::string add_node(NodeKind kind) {
    const std::string id = fmt::format("step-{}", nodes.size());
    for (const Exit& e : pending) add_edge(e.source, id, e.condition);
    proto::WorkflowNode node;
    node.id = proto::StepId(id);
    // The first nesting level stays in the main column: depth 0 and 1 give x = 250, depth 2 gives
    // 290, depth 3 gives 330.
    node.position = {depth >= 1 ? 250.0 + 40.0 * static_cast<double>(depth - 1) : 250.0, y};
    y += 100;
    node.kind = std::move(kind);
    nodes.push_back(std::move(node));
    pending = {{id, EdgeCondition::OnSuccess}};
    return id;
  }

  void add_edge(const std::string& source, const std::string& target, EdgeCondition condition) {
    proto::WorkflowEdge edge;
    // The condition is not part of the id. Ids still differ because add_block refuses the empty
    // blocks that would join the same two nodes twice.
    edge.id = proto::EdgeId("edge-" + source + "-" + target);
    edge.source = proto::StepId(source);
    edge.target = proto::StepId(target);
    edge.condition = condition;
    edges.push_back(std::move(edge));
  }

  // Runs the blocks in order and stops at the first error. Nothing is passed between them but
  // pending, so an empty list leaves the exits untouched.
  core::Result<void, RunServiceError> add_blocks(const PlanBlocks& blocks) {
    for (const PlanBlock& b : blocks) {
      auto added = add_block(b);
      if (!added) return added;
    }
    return {};
  }

  core::Result<void, RunServiceError> add_block(const PlanBlock& block) {
    using B = PlanBlock;
    if (auto* n = std::get_if<B::Navigate>(&block.value)) {
      add_node({NodeKind::Navigate{n->url, std::string("domcontentloaded")}});
    } else if (auto* c = std::get_if<B::Click>(&block.value)) {
      add_node({NodeKind::Click{c->target, proto::ClickType::Single, proto::MouseButton::Left, std::nullopt,
                                std::nullopt}});
    } else if (auto* t = std::get_if<B::Type>(&block.value)) {
      add_node({NodeKind::TypeText{t->text, t->target, std::uint64_t{50}, true}});
    } else if (auto* h = std::get_if<B::Hover>(&block.value)) {
      add_node({NodeKind::Hover{h->target}});
    } else if (auto* w = std::get_if<B::Wait>(&block.value)) {
      add_node({NodeKind::Wait{proto::WaitKind{proto::WaitKind::Duration{w->ms}}}});
    } else if (std::holds_alternative<B::WaitForPage>(block.value)) {
      add_node({NodeKind::Wait{proto::WaitKind{proto::WaitKind::DomStable{10000}}}});
    } else if (auto* s = std::get_if<B::Scroll>(&block.value)) {
      add_node({NodeKind::Scroll{std::nullopt, s->pixels}});
    } else if (std::holds_alternative<B::Screenshot>(block.value)) {
      add_node({NodeKind::Screenshot{proto::ScreenshotMode::Viewport, std::nullopt, proto::ImageFormat::Png}});
    } else if (std::holds_alternative<B::Reload>(block.value)) {
      add_node({NodeKind::Reload{}});
    } else if (auto* r = std::get_if<B::Repeat>(&block.value)) {
      // With an empty body the loop's own true exit would still be pending below and would become
      // an edge from the loop to itself.
      if (r->body.empty()) return core::Err(RunServiceError::validation("A repeat block has no steps to repeat"));
      const std::string loop = add_node({NodeKind::Loop{proto::LoopKind{proto::LoopKind::Count{r->count}}}});
      pending = {{loop, EdgeCondition::OnTrue}};
      ++depth;
      auto body = add_blocks(r->body);
      if (!body) return body;
      --depth;
      // Closes the loop without adding a node. When the body ends in an if block, the end of each
      // branch gets its own back edge.
      for (const Exit& e : pending) add_edge(e.source, loop, e.condition);
      pending = {{loop, EdgeCondition::OnFalse}};
    } else if (auto* i = std::get_if<B::If>(&block.value)) {
      if (i->then_blocks.empty() && i->else_blocks.empty())
        return core::Err(RunServiceError::validation("An if block has no steps to run"));
      // Named after the evaluate node added next: with three nodes present it is agent_if_step_3
      // for step-3, and the condition becomes step-4. Nested if blocks therefore never share a
      // variable.
      const std::string variable = fmt::format("agent_if_step_{}", nodes.size());
      add_node({NodeKind::Evaluate{element_check_expression(i->target.primary), proto::VariablePath{{variable}}}});
      const std::string condition = add_node({NodeKind::Condition{proto::ConditionConfig{
          proto::Operand::variable(proto::VariablePath{{variable}}), proto::ComparisonOperator::Eq,
          proto::Operand::literal(proto::JsonValue(true))}}});
      // The expression tests for presence in both cases. A block for a missing element swaps the
      // exits instead of negating the check.
      const EdgeCondition then_on = i->exists ? EdgeCondition::OnTrue : EdgeCondition::OnFalse;
      const EdgeCondition else_on = i->exists ? EdgeCondition::OnFalse : EdgeCondition::OnTrue;
      ++depth;
      pending = {{condition, then_on}};
      auto then_added = add_blocks(i->then_blocks);
      if (!then_added) return then_added;
      // Sets the ends of the then branch aside while the else branch is built. A side without
      // blocks leaves the condition's own exit here, which falls through to whatever follows.
      Exits exits = std::move(pending);
      pending = {{condition, else_on}};
      auto else_added = add_blocks(i->else_blocks);
      if (!else_added) return else_added;
      --depth;
      // The next node joins both branches. If step-2 is the condition of an exists block, step-3
      // its only then step and else is empty, step-4 gets an edge from step-3 on success and one
      // from step-2 on false.
      exits.insert(exits.end(), pending.begin(), pending.end());
      pending = std::move(exits);
    }
    return {};
  }

  std::vector<proto::WorkflowNode> nodes;
  std::vector<proto::WorkflowEdge> edges;
  Exits pending;
  double y = 200;
  std::size_t depth = 0;
};

}  // namespace

core::Result<proto::WorkflowDefinition, RunServiceError> synthesize_workflow(const ValidatedPlan& plan,
                                                                            std::string_view author) {
  proto::WorkflowDefinition wf;
  wf.schema_version = 2;
  wf.id = proto::WorkflowId("wf-plan-" + core::random_uuid_v4());
  wf.name = plan.name;
  wf.description = plan.description;
  wf.author = std::string(author);
  wf.created_at = core::rfc3339_utc(std::chrono::system_clock::now());
  wf.updated_at = wf.created_at;
  for (const PlanParameter& p : plan.parameters) {
    proto::WorkflowParameter wp;
    wp.name = proto::ParameterName(p.name);
    wp.type = "string";
    wp.label = p.label;
    wp.required = true;
    wf.parameters.push_back(std::move(wp));
  }
  GraphBuilder builder;
  auto built = builder.add_blocks(plan.blocks);
  if (!built) return core::Err(std::move(built.error()));
  // Exits still pending after the last block get no edge; the graph simply ends there.
  wf.nodes = std::move(builder.nodes);
  wf.edges = std::move(builder.edges);
  if (auto valid = wf.validate(); !valid)
    return core::Err(
        RunServiceError::validation("Synthesized workflow failed validation: " + valid.error().display()));
  wf.update_checksum();
  return wf;
}

std::string element_check_expression(std::string_view selector) {
  // Written as JSON, quotes within the selector are escaped and it stays a single string literal:
  // a[id="x"] becomes "a[id=\"x\"]".
  return std::string(kCheckPrefix) + core::json::write_text(std::string(selector)) + ")";
}

std::optional<std::string> parse_element_check(std::string_view expression) {
  // The extra 1 is the closing parenthesis; without this length test the subtraction below could
  // wrap around.
  if (expression.size() < kCheckPrefix.size() + 1 || !expression.starts_with(kCheckPrefix) ||
      !expression.ends_with(')'))
    return std::nullopt;
  const std::string_view inner = expression.substr(kCheckPrefix.size(), expression.size() - kCheckPrefix.size() - 1);
  auto selector = core::json::from_text<std::string>(inner);
  // Parsing alone is not enough: another spelling of the same selector, such as one with different
  // escapes, is refused because the rebuilt text differs.
  if (!selector || element_check_expression(*selector) != expression) return std::nullopt;
  return std::move(*selector);
}

}  // namespace brindlecrest::app::agent::plan
