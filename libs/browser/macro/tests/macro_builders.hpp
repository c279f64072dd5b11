/*
 * Builds recorded actions and sequences from a few values, leaving the fields not set here at
 * their defaults; targeted builds on action, and of gathers actions into a sequence.
 */
#pragma once

// Recorded actions and sequences for the tests of the audit, the normalization and the
// conversion.

#include <optional>
#include <string>
#include <vector>

#include "proto/macro.hpp"

namespace brindlecrest::browser::macro::testing {

inline proto::MacroAction action(std::int32_t type, std::string id = "") {
  proto::MacroAction a;
  a.id = std::move(id);
  a.action_type = type;
  return a;
}

// The selectors are stored unchecked, so a test can pass blank ones; the id stays empty.
inline proto::MacroAction targeted(std::int32_t type, std::string primary, std::string fallback = "",
                                   std::optional<proto::SemanticAnchor> anchor = std::nullopt) {
  proto::MacroAction a = action(type);
  a.target_element = proto::TriSelector{std::move(primary), std::move(fallback), std::move(anchor)};
  return a;
}

// No order is set on the actions; they count by their place in the list.
inline proto::MacroSequence of(std::vector<proto::MacroAction> actions, std::string id = "seq",
                               std::string name = "") {
  proto::MacroSequence s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.actions = std::move(actions);
  return s;
}

}  // namespace brindlecrest::browser::macro::testing
