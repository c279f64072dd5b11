#pragma once

#include <cstdint>
#include <string>

namespace brindlecrest::desktop::errors {

// A refusal of the agent session registry.
struct AgentRuntimeError {
  enum class Kind : std::uint8_t { NotFound, Conflict };
  Kind kind = Kind::Conflict;
  // The front end matches the short codes ("agent_turn_active", ...) as they stand.
  std::string text;
  std::string display() const { return text; }
};

}  // namespace brindlecrest::desktop::errors
