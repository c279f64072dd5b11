#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "proto/capability.hpp"
#include "proto/id.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::proto {

// Size limits of one compilation; a count equal to its limit passes.
struct CompileLimits {
  std::uint64_t max_nodes_per_workflow = 500;
  std::uint64_t max_edges_per_workflow = 1000;
  std::uint64_t max_total_nodes = 2000;
  std::uint64_t max_total_edges = 4000;
  std::uint64_t max_call_depth = 3;
};

enum class WorkflowValidationErrorKind : std::uint8_t {
  MissingStartNode,
  MultipleStartNodes,
  StartNodeHasIncomingEdges,
  NodeNotFound,
  OrphanNode,
  CycleDetected,
  InvalidNode,
  InvalidEdge,
  CapabilityDenied,
  LimitExceeded,
  CallGraphCycleDetected,
  CallDepthExceeded,
  MissingDependency,
  Other,
};

// The first problem compilation met. Only the payload fields of `kind` are meaningful.
struct WorkflowValidationError {
  WorkflowValidationErrorKind kind = WorkflowValidationErrorKind::Other;
  StepId step;                           // StartNodeHasIncomingEdges .. CapabilityDenied
  WorkflowId workflow;                   // CallGraphCycleDetected, MissingDependency
  std::string text;                      // InvalidNode reason, InvalidEdge, LimitExceeded, Other
  std::optional<Capability> capability;  // CapabilityDenied
  std::uint64_t limit = 0;               // CallDepthExceeded

  static WorkflowValidationError missing_start_node();
  static WorkflowValidationError multiple_start_nodes();
  static WorkflowValidationError start_node_has_incoming_edges(StepId id);
  static WorkflowValidationError node_not_found(StepId id);
  static WorkflowValidationError orphan_node(StepId id);
  static WorkflowValidationError cycle_detected(StepId id);
  static WorkflowValidationError invalid_node(StepId id, std::string reason);
  static WorkflowValidationError invalid_edge(std::string text);
  static WorkflowValidationError capability_denied(StepId id, Capability capability);
  static WorkflowValidationError limit_exceeded(std::string text);
  static WorkflowValidationError call_graph_cycle_detected(WorkflowId id);
  static WorkflowValidationError call_depth_exceeded(std::uint64_t limit);
  static WorkflowValidationError missing_dependency(WorkflowId id);
  static WorkflowValidationError other(std::string text);

  std::string display() const;
  std::string debug() const;

  friend bool operator==(const WorkflowValidationError&, const WorkflowValidationError&) = default;
};

// How a node hands over to the next one.
struct NodeBranch {
  enum class Kind : std::uint8_t { Sequential, Condition, Loop };
  Kind kind = Kind::Sequential;
  std::optional<StepId> on_true;   // Condition
  std::optional<StepId> on_false;  // Condition
  std::optional<StepId> body;      // Loop
  std::optional<StepId> exit;      // Loop
  friend bool operator==(const NodeBranch&, const NodeBranch&) = default;
};

struct CompiledNode {
  StepId id;
  ExecutionPolicy policy;
  NodeKind kind;
  NodeType node_type = NodeType::Start;
  NodeBranch branch;
  std::optional<StepId> next;
  std::optional<StepId> on_true;
  std::optional<StepId> on_false;
  std::optional<StepId> loop_body;
  std::optional<StepId> loop_exit;
  // Passed by along `next` without acting; never a Condition or Loop (compilation refuses those).
  bool disabled = false;
};

struct CompiledGraph {
  StepId entry;
  std::unordered_map<StepId, CompiledNode> nodes;
  std::vector<StepId> order;
};

struct CompiledWorkflow {
  WorkflowId id;
  std::string name;
  StepId entry;
  std::vector<StepId> order;
  std::vector<WorkflowParameter> parameters;
  std::unordered_map<StepId, CompiledNode> nodes;
  JsonMap variables;
  // Flat: each compiled dependency's own map is empty.
  std::map<WorkflowId, CompiledWorkflow> dependencies;
  // The capabilities the whole plan was checked against.
  CapabilitySet granted;

  // The node the executor is about to run, or nullptr when there is none with that id.
  const CompiledNode* node(const StepId& id) const;
};

// Structural checks of one workflow and the resolution of its successors.
core::Result<CompiledGraph, WorkflowValidationError> validate_graph(const WorkflowDefinition& definition,
                                                                    const CompileLimits& limits);

// Refuses the first node whose kind needs a capability the set does not hold.
core::Result<void, WorkflowValidationError> check_node_capabilities(const std::vector<WorkflowNode>& nodes,
                                                                    const CapabilitySet& capabilities);

struct WorkflowBundle {
  WorkflowDefinition root;
  // Every workflow reachable through calls, flat, keyed by the id the calls name.
  std::map<WorkflowId, WorkflowDefinition> dependencies;

  // Limits, call graph, capabilities, then each graph; the first error wins and nothing
  // is kept. Dependencies are taken in ascending order of their keys.
  core::Result<CompiledWorkflow, WorkflowValidationError> compile(const CompileLimits& limits,
                                                                  const CapabilitySet& capabilities) const;

  // Depth-first walk of the calls below `workflow`, visited at `depth` with `path` holding
  // the ids being visited above it (empty for the outermost call).
  core::Result<void, WorkflowValidationError> walk_call_graph(const WorkflowDefinition& workflow,
                                                              std::uint64_t max_depth, std::vector<WorkflowId>& path,
                                                              std::uint64_t depth) const;
};

}  // namespace brindlecrest::proto
