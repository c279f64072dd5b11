#pragma once

// Selector candidates for an element an assistant describes in words. Works on the text alone.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "mcp/tool_outcome.hpp"
#include "proto/target.hpp"

namespace brindlecrest::mcp::tools {

// The query lower-cased, every character but letters, digits and "-" made a "-".
std::string test_id_slug(std::string_view query);
// A CSS string literal holding `text` unchanged (single-quoted, with CSS escapes).
std::string css_string_literal(std::string_view text);
std::vector<proto::SelectorCandidate> element_candidates(std::string_view query);
// Candidates whose type's wire name contains `hint` first, each group in its order.
void rank_by_hint(std::vector<proto::SelectorCandidate>& candidates, std::string_view hint);

ToolOutcome element_find(const core::json::Object& args);

}  // namespace brindlecrest::mcp::tools
