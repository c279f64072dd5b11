/*
 * Lets a gated action start unless the shutdown callback reports that the application is stopping:
 * begin_action asks evaluate, turns a refusal into its message and otherwise hands out an empty
 * permit, whose release does nothing.
 */
#include "desktop/services/safety_gate.hpp"

#include <utility>

namespace brindlecrest::desktop::services {

namespace {

constexpr const char* kShuttingDownMessage = "Application is shutting down";

}  // namespace

dto::GateDecision ShutdownOnlyGate::evaluate(dto::GatedAction, const std::optional<dto::ActionTarget>&) const {
  // An empty callback counts as "not shutting down"; calling an empty std::function would throw.
  if (shutting_down_ && shutting_down_()) return dto::GateDecision::deny("SHUTTING_DOWN", kShuttingDownMessage);
  return dto::GateDecision::allow();
}

core::Result<ActionPermit, std::string> ShutdownOnlyGate::begin_action(dto::GatedAction action,
                                                                       const std::optional<dto::ActionTarget>& target) {
  auto decision = evaluate(action, target);
  if (!decision.allowed) return core::Err(decision.message.value_or("Action blocked by Brindlecrest safety policy"));
  return ActionPermit();
}

}  // namespace brindlecrest::desktop::services
