#pragma once

#include <string>
#include <utility>

#include "proto/workflow.hpp"

namespace brindlecrest::proto::testing {

inline WorkflowNode node(std::string id, NodeKind kind) {
  return WorkflowNode{StepId(std::move(id)), {}, {}, std::move(kind)};
}
inline WorkflowNode start(std::string id) { return node(std::move(id), NodeKind{NodeKind::Start{}}); }
inline WorkflowNode reload(std::string id) { return node(std::move(id), NodeKind{NodeKind::Reload{}}); }
inline WorkflowNode navigate(std::string id, std::string url) {
  return node(std::move(id), NodeKind{NodeKind::Navigate{std::move(url), std::nullopt}});
}
inline WorkflowNode loop(std::string id, std::uint64_t n = 3) {
  return node(std::move(id), NodeKind{NodeKind::Loop{LoopKind{LoopKind::Count{n}}}});
}
inline WorkflowNode condition(std::string id) {
  return node(std::move(id),
              NodeKind{NodeKind::Condition{ConditionConfig{Operand::literal(JsonValue(1)), ComparisonOperator::Eq,
                                                           Operand::literal(JsonValue(1))}}});
}
inline WorkflowNode call(std::string id, std::string workflow) {
  return node(std::move(id),
              NodeKind{NodeKind::WorkflowCall{WorkflowRef{WorkflowId(std::move(workflow)), std::nullopt}, {}}});
}
inline WorkflowEdge edge(std::string id, std::string source, std::string target,
                         EdgeCondition c = EdgeCondition::Always) {
  return WorkflowEdge{EdgeId(std::move(id)), StepId(std::move(source)), StepId(std::move(target)), c};
}

inline WorkflowDefinition workflow(std::string id, std::vector<WorkflowNode> nodes = {},
                                   std::vector<WorkflowEdge> edges = {}) {
  WorkflowDefinition d;
  d.id = WorkflowId(std::move(id));
  d.nodes = std::move(nodes);
  d.edges = std::move(edges);
  return d;
}

}  // namespace brindlecrest::proto::testing
