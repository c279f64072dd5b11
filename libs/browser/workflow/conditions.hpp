#pragma once

// The pure decisions of a run: operands and comparisons, the passes of Loop nodes, and the
// resolution of a workflow's declared parameters. Nothing here touches the page or fails,
// except parameter resolution with its missing required parameter.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "proto/compile.hpp"
#include "proto/variable_scopes.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::browser::workflow {

// The value an operand stands for; an absent variable reads as null.
proto::JsonValue resolve_operand(const proto::Operand& operand, const proto::VariableScopes& scopes);
// Mismatched kinds compare false (NotEq true); numbers order as floats but are equal only
// in the same representation; Contains is a byte search between two texts.
bool compare_values(const proto::JsonValue& left, proto::ComparisonOperator op, const proto::JsonValue& right);
bool evaluate_condition(const proto::ConditionConfig& condition, const proto::VariableScopes& scopes);

// Iteration counters of the Loop nodes of one run; leaving a loop removes its entry.
using LoopCounters = std::unordered_map<proto::StepId, std::uint64_t>;

// The node a Loop node hands over to (its body or its exit), with the loop variables written.
std::optional<proto::StepId> loop_step(const proto::CompiledNode& node, const proto::LoopKind& kind,
                                       proto::VariableScopes& scopes, LoopCounters& counters);

struct MissingParameterError {
  std::string name;
  std::string label;
  // "Missing required workflow parameter '<label>' (<name>)"
  std::string display() const;
};

// Fills declared parameters without a usable value (absent, null, blank text) from their
// defaults, removes optional ones that have neither, and refuses a required one. Values that
// are supplied stay as they are; undeclared names stay too.
core::Result<void, MissingParameterError> resolve_parameters(proto::JsonMap& supplied,
                                                             const std::vector<proto::WorkflowParameter>& declared);

}  // namespace brindlecrest::browser::workflow
