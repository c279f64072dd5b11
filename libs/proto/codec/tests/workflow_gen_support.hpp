#pragma once

// Generated workflows for the round-trip tests: every node kind, optional fields both
// present and absent, free values of every number kind.

#include <cstdint>

#include "proto/workflow.hpp"

namespace brindlecrest::proto::codec::testing {

// A workflow whose nodes cycle through all node kinds, varied by `seed`.
WorkflowDefinition generated_workflow(std::uint32_t seed, std::size_t node_count = 26);

}  // namespace brindlecrest::proto::codec::testing
