/*
 * Checks a workflow bundle and turns it into compiled graphs in which each node carries its own
 * ways on, so that no edge list is needed afterwards. Compilation runs from cheap to detailed:
 * bundle totals, the call graph between workflows, the capabilities the nodes need, then the graph
 * of each workflow. The first failure ends the run and comes back as a WorkflowValidationError, so
 * the order of the checks decides which error a caller sees. Graph validation works on positions
 * in the definition's node and edge lists, and its later steps index by them without further
 * checks.
 */
#include "proto/compile.hpp"

#include <deque>
#include <unordered_set>

#include <fmt/format.h>

#include "proto/text.hpp"

namespace brindlecrest::proto {
namespace {

using Error = WorkflowValidationError;
using Kind = WorkflowValidationErrorKind;

// Largest depth at which a workflow's whole call tree was walked without error. A later
// visit at that depth or less cannot fail: the tree below is the same, it has room enough,
// and a cycle through the new path would already have closed inside that first walk.
using WalkMemo = std::unordered_map<WorkflowId, std::uint64_t>;

// Walks the calls depth first. path holds the ids from the start of the walk down to the current
// workflow and serves to find cycles; memo spares subtrees that are already proven. Without memo,
// a chain of workflows that each call the next one twice would double the work at every level.
core::Result<void, Error> walk(const WorkflowBundle& bundle, const WorkflowDefinition& workflow,
                               const WorkflowId& visited_id, std::uint64_t max_depth, std::vector<WorkflowId>& path,
                               std::uint64_t depth, WalkMemo& memo) {
  // The first workflow is at depth 0 when called from compile, so the limit counts nested calls:
  // with a limit of 2, A calling B calling C passes (depths 0, 1, 2), and a further call from C
  // fails at 3.
  if (depth > max_depth) return core::Err(Error::call_depth_exceeded(max_depth));
  // If B was proven at depth 1 and is met again at depth 2, it has less room left than before and
  // must be walked again; met at depth 1 or 0 it is skipped.
  if (auto it = memo.find(visited_id); it != memo.end() && it->second >= depth) return core::Ok;
  path.push_back(visited_id);
  for (const WorkflowNode& node : workflow.nodes) {
    const auto* call = node.kind.get_if<NodeKind::WorkflowCall>();
    if (!call) continue;
    const WorkflowId& called = call->workflow_ref.workflow_id;
    // The current workflow is already on path, so a workflow calling itself is caught here too.
    // This comes before the lookup and is what ends the recursion on a cycle before the depth
    // limit does.
    for (const WorkflowId& on_path : path) {
      if (on_path == called) return core::Err(Error::call_graph_cycle_detected(called));
    }
    const WorkflowDefinition* target = nullptr;
    // A dependency wins over the root when both have the called id. In a walk that starts at the
    // root, a call back to it was already refused as a cycle above; the root branch serves walks
    // started from another workflow.
    if (auto it = bundle.dependencies.find(called); it != bundle.dependencies.end()) {
      target = &it->second;
    } else if (called == bundle.root.id) {
      target = &bundle.root;
    } else {
      return core::Err(Error::missing_dependency(called));
    }
    RETURN_IF_ERROR(walk(bundle, *target, called, max_depth, path, depth + 1, memo));
  }
  // Reached only when all calls below succeeded, so memo never records a failed subtree. The
  // larger depth is kept because it answers more later visits.
  path.pop_back();
  auto [it, inserted] = memo.try_emplace(visited_id, depth);
  if (!inserted && it->second < depth) it->second = depth;
  return core::Ok;
}

// Works out where a run goes after this node. The order of outgoing matters: where edges carry no
// true or false label, the first one wins. Targets are copied, so the result does not point back
// into the definition.
CompiledNode resolve(const WorkflowNode& node, const std::vector<const WorkflowEdge*>& outgoing) {
  CompiledNode c;
  c.id = node.id;
  c.policy = node.policy;
  c.kind = node.kind;
  c.node_type = node.kind.type();
  c.disabled = node.disabled();
  switch (c.node_type) {
    // With a plain edge to A and an OnFalse edge to C, next is A, on_true falls back to A and
    // on_false is C. A missing false edge gets no such fallback and leaves on_false empty.
    case NodeType::Condition: {
      for (const WorkflowEdge* e : outgoing) {
        if (e->condition == EdgeCondition::OnTrue) {
          c.on_true = e->target;
        } else if (e->condition == EdgeCondition::OnFalse) {
          c.on_false = e->target;
        } else if (!c.next) {
          c.next = e->target;
        }
      }
      if (!c.on_true) c.on_true = c.next;
      c.branch = {NodeBranch::Kind::Condition, c.on_true, c.on_false, std::nullopt, std::nullopt};
      break;
    }
    // Plain edges fill the free places in order, body before exit: plain edges to A and then B
    // give body A and exit B. A labelled edge sets its own place even if that is already filled.
    // next is not set for a loop.
    case NodeType::Loop: {
      for (const WorkflowEdge* e : outgoing) {
        if (e->condition == EdgeCondition::OnTrue) {
          c.loop_body = e->target;
        } else if (e->condition == EdgeCondition::OnFalse) {
          c.loop_exit = e->target;
        } else if (!c.loop_body) {
          c.loop_body = e->target;
        } else if (!c.loop_exit) {
          c.loop_exit = e->target;
        }
      }
      c.branch = {NodeBranch::Kind::Loop, std::nullopt, std::nullopt, c.loop_body, c.loop_exit};
      break;
    }
    // Other node types go one way, along their first edge in definition order, whatever condition
    // that edge has.
    default:
      if (!outgoing.empty()) c.next = outgoing.front()->target;
      c.branch = {};
  }
  return c;
}

}  // namespace

// Each constructor names its kind and the fields that kind carries.
WorkflowValidationError Error::missing_start_node() { return {.kind = Kind::MissingStartNode}; }
WorkflowValidationError Error::multiple_start_nodes() { return {.kind = Kind::MultipleStartNodes}; }
WorkflowValidationError Error::start_node_has_incoming_edges(StepId id) {
  return {.kind = Kind::StartNodeHasIncomingEdges, .step = std::move(id)};
}
WorkflowValidationError Error::node_not_found(StepId id) { return {.kind = Kind::NodeNotFound, .step = std::move(id)}; }
WorkflowValidationError Error::orphan_node(StepId id) { return {.kind = Kind::OrphanNode, .step = std::move(id)}; }
WorkflowValidationError Error::cycle_detected(StepId id) {
  return {.kind = Kind::CycleDetected, .step = std::move(id)};
}
WorkflowValidationError Error::invalid_node(StepId id, std::string reason) {
  return {.kind = Kind::InvalidNode, .step = std::move(id), .text = std::move(reason)};
}
WorkflowValidationError Error::invalid_edge(std::string text) {
  return {.kind = Kind::InvalidEdge, .text = std::move(text)};
}
WorkflowValidationError Error::capability_denied(StepId id, Capability capability) {
  return {.kind = Kind::CapabilityDenied, .step = std::move(id), .capability = std::move(capability)};
}
WorkflowValidationError Error::limit_exceeded(std::string text) {
  return {.kind = Kind::LimitExceeded, .text = std::move(text)};
}
WorkflowValidationError Error::call_graph_cycle_detected(WorkflowId id) {
  return {.kind = Kind::CallGraphCycleDetected, .workflow = std::move(id)};
}
// limit is the depth allowed, not the depth reached.
WorkflowValidationError Error::call_depth_exceeded(std::uint64_t limit) {
  return {.kind = Kind::CallDepthExceeded, .limit = limit};
}
WorkflowValidationError Error::missing_dependency(WorkflowId id) {
  return {.kind = Kind::MissingDependency, .workflow = std::move(id)};
}
WorkflowValidationError Error::other(std::string text) { return {.kind = Kind::Other, .text = std::move(text)}; }

// The message for people. Each case reads just the fields its constructor above fills, so a new
// kind needs a constructor and a case both here and in debug(); without a case it would give an
// empty text.
std::string WorkflowValidationError::display() const {
  switch (kind) {
    case Kind::MissingStartNode: return "Workflow must contain exactly one start node";
    case Kind::MultipleStartNodes: return "Workflow cannot contain multiple start nodes";
    case Kind::StartNodeHasIncomingEdges: return fmt::format("Start node '{}' cannot have incoming edges", step);
    case Kind::NodeNotFound: return fmt::format("Node '{}' referenced in edge was not found", step);
    case Kind::OrphanNode: return fmt::format("Node '{}' is an orphan (unreachable from start node)", step);
    case Kind::CycleDetected: return fmt::format("Uncontrolled cycle detected involving node '{}'", step);
    case Kind::InvalidNode: return fmt::format("Invalid node configuration for '{}': {}", step, text);
    case Kind::InvalidEdge: return "Invalid edge configuration: " + text;
    case Kind::CapabilityDenied:
      return fmt::format("Capability denied: node '{}' requires capability {} not granted", step,
                         capability ? debug_string(*capability) : std::string());
    case Kind::LimitExceeded: return "Limit exceeded: " + text;
    case Kind::CallGraphCycleDetected:
      return fmt::format("Call graph cycle detected involving workflow '{}'", workflow);
    case Kind::CallDepthExceeded: return fmt::format("Call depth exceeded maximum limit {}", limit);
    case Kind::MissingDependency: return fmt::format("Missing dependency workflow '{}'", workflow);
    case Kind::Other: return "Compilation error: " + text;
  }
  return {};
}

// The kind's name with its fields in brackets, free texts quoted by debug_quote, as opposed to the
// sentences of display().
std::string WorkflowValidationError::debug() const {
  switch (kind) {
    case Kind::MissingStartNode: return "MissingStartNode";
    case Kind::MultipleStartNodes: return "MultipleStartNodes";
    case Kind::StartNodeHasIncomingEdges: return "StartNodeHasIncomingEdges(" + debug_string(step) + ")";
    case Kind::NodeNotFound: return "NodeNotFound(" + debug_string(step) + ")";
    case Kind::OrphanNode: return "OrphanNode(" + debug_string(step) + ")";
    case Kind::CycleDetected: return "CycleDetected(" + debug_string(step) + ")";
    case Kind::InvalidNode: return "InvalidNode(" + debug_string(step) + ", " + debug_quote(text) + ")";
    case Kind::InvalidEdge: return "InvalidEdge(" + debug_quote(text) + ")";
    case Kind::CapabilityDenied:
      return "CapabilityDenied(" + debug_string(step) + ", " +
             (capability ? debug_string(*capability) : std::string()) + ")";
    case Kind::LimitExceeded: return "LimitExceeded(" + debug_quote(text) + ")";
    case Kind::CallGraphCycleDetected: return "CallGraphCycleDetected(" + debug_string(workflow) + ")";
    case Kind::CallDepthExceeded: return fmt::format("CallDepthExceeded({})", limit);
    case Kind::MissingDependency: return "MissingDependency(" + debug_string(workflow) + ")";
    case Kind::Other: return "Other(" + debug_quote(text) + ")";
  }
  return {};
}

// Gives null for an unknown id. The pointer refers into nodes, so it must not be used once that
// entry or the workflow is gone.
const CompiledNode* CompiledWorkflow::node(const StepId& id) const {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

// Stops at the first node that needs something not granted. Disabled nodes are checked like the
// others, and node types without a case here need no capability.
core::Result<void, WorkflowValidationError> check_node_capabilities(const std::vector<WorkflowNode>& nodes,
                                                                    const CapabilitySet& capabilities) {
  for (const WorkflowNode& node : nodes) {
    switch (node.kind.type()) {
      case NodeType::Navigate: {
        const auto& url = node.kind.get_if<NodeKind::Navigate>()->url;
        bool admitted = false;
        // A grant matches by its scope, not by equality, so contains() would not do here and the
        // grants are tried one by one; a single admitting scope is enough.
        for (const Capability& c : capabilities) {
          const auto* nav = std::get_if<Capability::Navigate>(&c.value);
          if (nav && nav->scope.admits(url)) {
            admitted = true;
            break;
          }
        }
        if (!admitted) {
          // The error names the localhost-only navigation capability whatever the URL was, so it
          // tells the kind of grant that was lacking, not the scope the URL would need.
          return core::Err(Error::capability_denied(node.id, Capability::navigate(NavigationScope::localhost_only())));
        }
        break;
      }
      case NodeType::Screenshot:
        // Screenshots in other modes need no grant.
        if (node.kind.get_if<NodeKind::Screenshot>()->mode == ScreenshotMode::FullPage &&
            !capabilities.contains(Capability::full_page_screenshot())) {
          return core::Err(Error::capability_denied(node.id, Capability::full_page_screenshot()));
        }
        break;
      case NodeType::Evaluate:
        if (!capabilities.contains(Capability::evaluate_script())) {
          return core::Err(Error::capability_denied(node.id, Capability::evaluate_script()));
        }
        break;
      default: break;
    }
  }
  return core::Ok;
}

// The steps build on each other: unique ids make the index sound, the index resolves the edge
// ends, and the resolved ends drive the reachability search, the ordering and the final node
// table. Moving a step up can break what it relies on or change which error is reported first.
core::Result<CompiledGraph, WorkflowValidationError> validate_graph(const WorkflowDefinition& def,
                                                                    const CompileLimits& limits) {
  const std::size_t n = def.nodes.size();
  // Limits are inclusive: a count equal to the limit passes.
  if (n > limits.max_nodes_per_workflow) {
    return core::Err(Error::limit_exceeded(fmt::format("Workflow '{}' nodes ({}) exceeds per-workflow limit ({})",
                                                       def.id, n, limits.max_nodes_per_workflow)));
  }
  if (def.edges.size() > limits.max_edges_per_workflow) {
    return core::Err(Error::limit_exceeded(fmt::format("Workflow '{}' edges ({}) exceeds per-workflow limit ({})",
                                                       def.id, def.edges.size(), limits.max_edges_per_workflow)));
  }

  // Two nodes under one id would collapse into one compiled node, silently dropping the
  // other; the definition checks refuse them, and so does compilation for callers that
  // skip those checks.
  std::unordered_map<std::string_view, std::size_t> index;
  // The keys are views into def's own ids, so def must not change while index is in use.
  index.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!index.emplace(def.nodes[i].id.view(), i).second) {
      return core::Err(Error::invalid_node(def.nodes[i].id, "duplicate node id"));
    }
  }

  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < n; ++i) {
    if (def.nodes[i].kind.type() != NodeType::Start) continue;
    if (start) return core::Err(Error::multiple_start_nodes());
    start = i;
  }
  // Also the result for a workflow without nodes. The code below dereferences start and depends on
  // this check.
  if (!start) return core::Err(Error::missing_start_node());
  const StepId& start_id = def.nodes[*start].id;

  // Runs before the edge ends are resolved, so an edge from an unknown node into the start is
  // reported as an incoming edge, not as a missing node.
  for (const WorkflowEdge& e : def.edges) {
    if (e.target == start_id) return core::Err(Error::start_node_has_incoming_edges(start_id));
  }

  // Edge ends resolved to node positions, kept by edge position.
  std::vector<std::size_t> src(def.edges.size());
  std::vector<std::size_t> dst(def.edges.size());
  for (std::size_t k = 0; k < def.edges.size(); ++k) {
    const WorkflowEdge& e = def.edges[k];
    auto s = index.find(e.source.view());
    if (s == index.end()) return core::Err(Error::node_not_found(e.source));
    auto t = index.find(e.target.view());
    if (t == index.end()) return core::Err(Error::node_not_found(e.target));
    src[k] = s->second;
    dst[k] = t->second;
  }

  // Holds edge positions per source node. They are added in rising order, so resolve() later sees
  // the edges in definition order, which its first-edge rules depend on.
  std::vector<std::vector<std::size_t>> out_edges(n);
  for (std::size_t k = 0; k < def.edges.size(); ++k) out_edges[src[k]].push_back(k);

  // Breadth-first search from the start. Nodes are marked when queued, not when taken out, so none
  // is queued twice and cycles end. Edges into loops are followed here, unlike in the ordering
  // below.
  std::vector<char> reached(n, 0);
  std::deque<std::size_t> queue{*start};
  reached[*start] = 1;
  while (!queue.empty()) {
    std::size_t at = queue.front();
    queue.pop_front();
    for (std::size_t k : out_edges[at]) {
      if (!reached[dst[k]]) {
        reached[dst[k]] = 1;
        queue.push_back(dst[k]);
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!reached[i]) return core::Err(Error::orphan_node(def.nodes[i].id));
  }

  // Edges into a Loop node close controlled cycles. They are left out by position: edge ids
  // may repeat, and leaving out by id would also drop an unrelated edge sharing the id.
  std::vector<char> controlled(def.edges.size(), 0);
  for (std::size_t k = 0; k < def.edges.size(); ++k) {
    controlled[k] = def.nodes[dst[k]].kind.type() == NodeType::Loop;
  }

  // Topological ordering: a node is placed once all its counted incoming edges have been used up.
  // What can never be placed reveals a cycle that does not pass through a Loop node.
  std::vector<std::size_t> in_degree(n, 0);
  for (std::size_t k = 0; k < def.edges.size(); ++k) {
    if (!controlled[k]) ++in_degree[dst[k]];
  }
  std::vector<StepId> order;
  order.reserve(n);
  // The queue was drained by the search above and is reused. Since edges into loops are not
  // counted, each Loop node starts at zero as well: for Start, A, Loop, B with edges Start to A, A
  // to Loop, Loop to B and B to Loop, the order is Start, Loop, A, B. A loop can thus precede the
  // steps that lead to it, so order is not the order of a run.
  for (std::size_t i = 0; i < n; ++i) {
    if (in_degree[i] == 0) queue.push_back(i);
  }
  while (!queue.empty()) {
    std::size_t at = queue.front();
    queue.pop_front();
    order.push_back(def.nodes[at].id);
    for (std::size_t k : out_edges[at]) {
      if (controlled[k]) continue;
      if (--in_degree[dst[k]] == 0) queue.push_back(dst[k]);
    }
  }
  // The nodes left over lie on a cycle or behind one; the first of them by position is named.
  if (order.size() < n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (in_degree[i] > 0) return core::Err(Error::cycle_detected(def.nodes[i].id));
    }
  }

  // A disabled step is passed along its one way on; a branching step has none to pass along.
  for (const WorkflowNode& node : def.nodes) {
    const NodeType type = node.kind.type();
    if (!node.disabled() || (type != NodeType::Condition && type != NodeType::Loop)) continue;
    // Without a label the message reads "the loop step is disabled"; with one, the label stands
    // there in quotes.
    const auto label = node.label();
    return core::Err(Error::invalid_node(
        node.id, fmt::format("the {} {} is disabled, and a run cannot pass by a disabled condition or loop (it has "
                             "no default way on): enable it or remove it",
                             type == NodeType::Condition ? "condition" : "loop",
                             label ? "\"" + *label + "\"" : "step")));
  }

  CompiledGraph graph;
  graph.entry = start_id;
  graph.order = std::move(order);
  graph.nodes.reserve(n);
  std::vector<const WorkflowEdge*> outgoing;
  for (std::size_t i = 0; i < n; ++i) {
    // One list is reused for all nodes, so it must be emptied each time or a node would inherit
    // the edges of the one before.
    outgoing.clear();
    for (std::size_t k : out_edges[i]) outgoing.push_back(&def.edges[k]);
    graph.nodes.insert_or_assign(def.nodes[i].id, resolve(def.nodes[i], outgoing));
  }
  return graph;
}

core::Result<CompiledGraph, WorkflowValidationError> WorkflowDefinition::validate_graph(
    const CompileLimits& limits) const {
  // The namespace is needed: inside the class the bare name finds this method, which takes no
  // definition.
  return proto::validate_graph(*this, limits);
}

// Ids the caller already has on path count as callers, so a call back to one of them is a cycle.
// The memo is fresh for each call because its entries hold only for this max_depth and this
// starting path.
core::Result<void, WorkflowValidationError> WorkflowBundle::walk_call_graph(const WorkflowDefinition& workflow,
                                                                            std::uint64_t max_depth,
                                                                            std::vector<WorkflowId>& path,
                                                                            std::uint64_t depth) const {
  WalkMemo memo;
  std::size_t base = path.size();
  auto result = walk(*this, workflow, workflow.id, max_depth, path, depth, memo);
  // On error the walk leaves its frames behind; the caller's path is restored either way.
  path.resize(base);
  return result;
}

// All dependencies are counted, checked and compiled, whether or not a call reaches them. The
// bundle is const, so names, parameters and variables are copied, while the freshly built graphs
// are moved.
core::Result<CompiledWorkflow, WorkflowValidationError> WorkflowBundle::compile(
    const CompileLimits& limits, const CapabilitySet& capabilities) const {
  std::uint64_t total_nodes = root.nodes.size();
  std::uint64_t total_edges = root.edges.size();
  // Each dependency counts once, however often it is called: a root with 5 nodes and dependencies
  // with 3 and 4 make 12.
  for (const auto& [key, dep] : dependencies) {
    total_nodes += dep.nodes.size();
    total_edges += dep.edges.size();
  }
  if (total_nodes > limits.max_total_nodes) {
    return core::Err(Error::limit_exceeded(
        fmt::format("Total nodes ({}) exceeds maximum limit ({})", total_nodes, limits.max_total_nodes)));
  }
  if (total_edges > limits.max_total_edges) {
    return core::Err(Error::limit_exceeded(
        fmt::format("Total edges ({}) exceeds maximum limit ({})", total_edges, limits.max_total_edges)));
  }

  std::vector<WorkflowId> path;
  // Comes before the per-workflow work, so a missing dependency or a call cycle is reported ahead
  // of a denied capability or a faulty graph.
  RETURN_IF_ERROR(walk_call_graph(root, limits.max_call_depth, path, 0));

  RETURN_IF_ERROR(check_node_capabilities(root.nodes, capabilities));
  for (const auto& [key, dep] : dependencies) {
    RETURN_IF_ERROR(check_node_capabilities(dep.nodes, capabilities));
  }

  // The root is validated before its dependencies, so its error is reported first when both are
  // faulty.
  auto root_graph = root.validate_graph(limits);
  if (!root_graph) return core::Err(std::move(root_graph).error());

  CompiledWorkflow out;
  for (const auto& [key, dep] : dependencies) {
    auto graph = dep.validate_graph(limits);
    if (!graph) return core::Err(std::move(graph).error());
    CompiledWorkflow compiled;
    // The key is used, not dep.id, because the call walk finds a dependency by its key.
    compiled.id = key;
    compiled.name = dep.name;
    compiled.entry = std::move(graph->entry);
    compiled.order = std::move(graph->order);
    compiled.nodes = std::move(graph->nodes);
    compiled.parameters = dep.parameters;
    compiled.variables = dep.variables;
    // The list is flat: a dependency's own dependencies and granted fields are not filled in here,
    // so calls made from inside it have to be looked up in the outer workflow.
    out.dependencies.emplace(key, std::move(compiled));
  }

  out.id = root.id;
  out.name = root.name;
  out.entry = std::move(root_graph->entry);
  out.order = std::move(root_graph->order);
  out.nodes = std::move(root_graph->nodes);
  out.parameters = root.parameters;
  out.variables = root.variables;
  out.granted = capabilities;
  return out;
}

}  // namespace brindlecrest::proto
