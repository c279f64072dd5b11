#pragma once

// A recorded macro as a linear workflow: a start node, then one node per action, chained by
// success edges, with a fresh content checksum.

#include <cstddef>
#include <string>

#include "core/result.hpp"
#include "proto/macro.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::browser::macro {

// An action that has no faithful workflow node; the whole conversion is refused rather than
// giving a workflow that does something else.
struct ConversionRefusal {
  std::size_t action_index = 0;  // 0-based position in the sequence converted
  std::string action_id;
  std::string reason;
  // "Step <n> (<id>) cannot be converted to a workflow node: <reason>"
  std::string display() const;
  friend bool operator==(const ConversionRefusal&, const ConversionRefusal&) = default;
};

// Converts without normalizing. Disabled actions give no node; a key press is refused.
core::Result<proto::WorkflowDefinition, ConversionRefusal> macro_to_workflow(const proto::MacroSequence& sequence);

// Normalizes a copy first, then converts it.
core::Result<proto::WorkflowDefinition, ConversionRefusal> convert_macro_to_workflow(
    const proto::MacroSequence& sequence);

// Where a Navigate action without address and variable goes.
inline constexpr std::string_view kPlaceholderAddress = "https://example.com/";

}  // namespace brindlecrest::browser::macro
