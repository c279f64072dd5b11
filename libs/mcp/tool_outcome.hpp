#pragma once

// What every tool ends with: a JSON value for the assistant, or a failure text.

#include <string>
#include <utility>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::mcp::tools {

struct ToolFailure {
  std::string text;
  const std::string& display() const { return text; }
  friend bool operator==(const ToolFailure&, const ToolFailure&) = default;
};

struct ToolAnswer {
  core::json::Value value;
  // Not empty: the value carries stored or page data, which the assistant receives fenced as
  // untrusted content with this source label.
  std::string untrusted_source;
};

using ToolOutcome = core::Result<ToolAnswer, ToolFailure>;

inline ToolOutcome answer(core::json::Value v) { return ToolAnswer{std::move(v), {}}; }
inline ToolOutcome answer_untrusted(core::json::Value v, std::string source) {
  return ToolAnswer{std::move(v), std::move(source)};
}
inline std::unexpected<ToolFailure> fail(std::string text) { return core::Err(ToolFailure{std::move(text)}); }

}  // namespace brindlecrest::mcp::tools
