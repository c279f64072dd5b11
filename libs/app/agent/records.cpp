/*
 * Names the agent's states, decides which state changes are allowed, and writes events and turn
 * failures as JSON.
 */
#include "app/agent/records.hpp"

namespace brindlecrest::app::agent {

std::string_view state_name(AgentState state) {
  switch (state) {
    case AgentState::Idle: return "Idle";
    case AgentState::Thinking: return "Thinking";
    case AgentState::Acting: return "Acting";
    case AgentState::AwaitingApproval: return "AwaitingApproval";
    case AgentState::AwaitingParameter: return "AwaitingParameter";
    case AgentState::Cancelled: return "Cancelled";
    case AgentState::Closed: return "Closed";
  }
  // Reached only by a value outside the enumerators.
  return "Idle";
}

bool can_transition_to(AgentState from, AgentState to) {
  using S = AgentState;
  // Staying put is not a transition: from == to is refused for each state. Closed can be entered
  // only from Idle, and Acting gets back to Idle only through Thinking. Cancelled and Closed are
  // final.
  switch (from) {
    case S::Idle: return to == S::Thinking || to == S::Closed || to == S::Cancelled;
    case S::Thinking: return to == S::Idle || to == S::Acting || to == S::Cancelled;
    case S::Acting:
      return to == S::Thinking || to == S::AwaitingApproval || to == S::AwaitingParameter || to == S::Cancelled;
    case S::AwaitingApproval:
    case S::AwaitingParameter: return to == S::Acting || to == S::Cancelled;
    case S::Cancelled:
    case S::Closed: return false;
  }
  return false;
}

std::string to_json(const AgentEvent& event) { return core::json::write_text(event.value); }
std::string to_json(const AgentTurnFailure& failure) { return core::json::write_text(failure); }

}  // namespace brindlecrest::app::agent
