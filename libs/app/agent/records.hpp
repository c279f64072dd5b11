/*
 * Defines the agent's states, the failure of a turn and one small struct per kind of event, then
 * describes each of them to the JSON layer. An event travels as an AgentEvent, whose variant holds
 * exactly one of the ev structs; a receiver in C++ asks for it with as<T>(), while to_json writes
 * it with a "type" tag. The specializations in the second half tie the two sides together: they
 * name the fields, the enum values and the tag of each alternative. A new event therefore needs a
 * struct, a place in the variant, a record and a tag.
 */
#pragma once

// What an agent session reports to the front end, and the small types its events carry, with
// their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "app/agent/error_records.hpp"
#include "app/agent/turn_error.hpp"
#include "app/llm/llm_error.hpp"
#include "core/json/record.hpp"
#include "proto/record_tables.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::app::agent {

// Idle comes first and is also the default of ev::State. The spelling used in JSON is set
// separately in the Enum specialization below.
enum class AgentState : std::uint8_t { Idle, Thinking, Acting, AwaitingApproval, AwaitingParameter, Cancelled, Closed };

// The value's own name ("Idle", "AwaitingApproval"), as refusal texts show it.
std::string_view state_name(AgentState state);
// Only answers whether the step is allowed; it changes nothing, so the holder of the state has to
// ask before assigning.
bool can_transition_to(AgentState from, AgentState to);

// How a turn ended, as carried by ev::TurnEnded; what went wrong in a failed turn is described by
// AgentTurnFailure, sent in ev::TurnFailed.
enum class TurnOutcome : std::uint8_t { Completed, Stopped, Failed };

// Equality is member by member, so two failures of the same kind with different details are
// different.
struct AgentTurnFailure {
  AgentTurnErrorKind kind = AgentTurnErrorKind::Other;
  std::string details;
  // Empty when there is no profile to name, which keeps that case apart from a profile with an
  // empty name.
  std::optional<std::string> profile_name;
  std::optional<llm::UsageLimit> usage_limit;
  friend bool operator==(const AgentTurnFailure&, const AgentTurnFailure&) = default;
};

namespace ev {
// Carries the new state only, not the one before it.
struct State {
  AgentState state = AgentState::Idle;
};
struct UserMessage {
  std::string text;
};
struct AssistantMessage {
  std::string turn_id, text;
};
struct TurnStarted {
  std::string turn_id;
};
// The outcome defaults to Completed, so a stopped or failed turn must set it explicitly.
struct TurnEnded {
  std::string turn_id;
  TurnOutcome outcome = TurnOutcome::Completed;
  std::uint64_t duration_ms = 0;
};
struct TurnFailed {
  std::string turn_id;
  AgentTurnFailure failure;
};
// One piece of streamed text. model_call_id tells apart the model calls of a single turn, and
// start_offset says where the piece begins, so a receiver can place it without counting what came
// before.
struct ReasoningDelta {
  std::string turn_id, model_call_id;
  std::uint64_t start_offset = 0;
  std::string text;
};
// Has no text of its own; has_reasoning tells the receiver whether there was any reasoning for
// this model call.
struct ReasoningEnded {
  std::string turn_id, model_call_id;
  bool has_reasoning = false;
  std::uint64_t duration_ms = 0;
};
// Has the same members as ReasoningDelta, but its separate type keeps answer text apart from
// reasoning text.
struct AnswerDelta {
  std::string turn_id, model_call_id;
  std::uint64_t start_offset = 0;
  std::string text;
};
struct Suggestions {
  std::string turn_id;
  std::vector<std::string> items;
};
struct ToolPending {
  std::string turn_id, call_id, tool, summary;
};
// Repeats the members of ToolPending as a type of its own, because as<T>() and the JSON tag tell
// events apart by type. call_id links the pending, started and finished events of one call.
struct ToolStarted {
  std::string turn_id, call_id, tool, summary;
};
struct ToolFinished {
  std::string turn_id, call_id;
  // False unless set, so a success has to be reported explicitly.
  bool ok = false;
  std::string detail;
};
// Carries both the call it concerns and a request_id that identifies the question itself.
struct ApprovalNeeded {
  std::string turn_id, call_id;
  std::uint32_t request_id = 0;
  std::string summary, reason;
};
// Unlike ApprovalNeeded it names no turn or call, so request_id is the only identifier it carries.
struct ParameterNeeded {
  std::uint32_t request_id = 0;
  std::string name, label;
  // False by default; whoever asks for a confidential value must set it.
  bool secret = false;
};
// Holds the whole definition rather than a difference, so a receiver can replace what it shows
// without knowing the earlier one.
struct WorkflowUpdated {
  proto::WorkflowDefinition workflow;
};
struct InjectionSuspected {
  std::string url;
  std::vector<std::string> signals;
};
struct Usage {
  std::uint32_t steps_used = 0, step_limit = 0;
  // A double holds whole numbers exactly up to 2^53, far beyond the range of the 32-bit step
  // counters above.
  double tokens_used = 0, token_limit = 0;
};
// A plain message without a turn id, in contrast to TurnFailed, which ties a structured failure to
// its turn.
struct Error {
  std::string message;
};
}  // namespace ev

using AgentEventKind =
    std::variant<ev::State, ev::UserMessage, ev::AssistantMessage, ev::TurnStarted, ev::TurnEnded, ev::TurnFailed,
                 ev::ReasoningDelta, ev::ReasoningEnded, ev::AnswerDelta, ev::Suggestions, ev::ToolPending,
                 ev::ToolStarted, ev::ToolFinished, ev::ApprovalNeeded, ev::ParameterNeeded, ev::WorkflowUpdated,
                 ev::InjectionSuspected, ev::Usage, ev::Error>;

// A default-constructed event holds the variant's first alternative, a State with Idle.
struct AgentEvent {
  AgentEventKind value;
  template <class T>
  const T* as() const {
    // Null when the event holds another alternative. The pointer refers into this event, so it is
    // valid only while the event lives and value keeps that alternative.
    return std::get_if<T>(&value);
  }
};

// Compact JSON, "type" first.
std::string to_json(const AgentEvent& event);
// Writes the failure alone, without the "type" tag that events get.
std::string to_json(const AgentTurnFailure& failure);

}  // namespace brindlecrest::app::agent

namespace brindlecrest::core::json {

// Explicit specializations must be declared before their first use, which is why they stand in
// this header beside the types.
template <>
struct Enum<app::agent::AgentState> {
  using E = app::agent::AgentState;
  static constexpr std::string_view name = "AgentState";
  static constexpr std::string_view module = "brindlecrest_app::agent::session";
  static constexpr std::string_view doc =
      "Where the agent is in its work. Transitions are checked by [`AgentState::can_transition_to`].";
  // These are the JSON spellings: AwaitingApproval is "awaiting_approval" here but
  // "AwaitingApproval" from state_name().
  static constexpr std::array names = {
      json::name(E::Idle, "idle"),           json::name(E::Thinking, "thinking"),
      json::name(E::Acting, "acting"),       json::name(E::AwaitingApproval, "awaiting_approval"),
      json::name(E::AwaitingParameter, "awaiting_parameter"), json::name(E::Cancelled, "cancelled"),
      json::name(E::Closed, "closed"),
  };
};

template <>
struct Enum<app::agent::TurnOutcome> {
  using E = app::agent::TurnOutcome;
  static constexpr std::string_view name = "TurnOutcome";
  static constexpr std::string_view module = "brindlecrest_app::agent::session";
  static constexpr std::array names = {json::name(E::Completed, "completed"), json::name(E::Stopped, "stopped"),
                                       json::name(E::Failed, "failed")};
};




template <>
struct Record<app::agent::AgentTurnFailure> {
  using R = app::agent::AgentTurnFailure;
  static constexpr std::string_view name = "AgentTurnFailure";
  static constexpr std::string_view module = "brindlecrest_app::agent::session";
  static constexpr std::string_view doc = "Localizable turn failure metadata sent to the desktop.";
  // Both optional fields may be absent, but only usage_limit is also marked to be left out of the
  // output in that case.
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind),
      field("details", &R::details),
      field("profile_name", &R::profile_name).optional(),
      field("usage_limit", &R::usage_limit).optional().omit_when_absent(),
  };
};

// Variadic because the field list contains commas. The alias R lets each use write &R::member
// without the full type name, and #Type makes the struct's own name the record name.
#define BC_AGENT_EVENT_RECORD(Type, ...)                                   \
  template <>                                                              \
  struct Record<app::agent::ev::Type> {                                    \
    using R = app::agent::ev::Type;                                        \
    static constexpr std::string_view name = #Type;                        \
    static constexpr auto fields = std::tuple{__VA_ARGS__};                \
  };

// The field names given here are the JSON keys, so renaming a string changes what receivers read,
// while renaming a member does not.
BC_AGENT_EVENT_RECORD(State, field("state", &R::state))
BC_AGENT_EVENT_RECORD(UserMessage, field("text", &R::text))
BC_AGENT_EVENT_RECORD(AssistantMessage, field("turn_id", &R::turn_id), field("text", &R::text))
BC_AGENT_EVENT_RECORD(TurnStarted, field("turn_id", &R::turn_id))
BC_AGENT_EVENT_RECORD(TurnEnded, field("turn_id", &R::turn_id), field("outcome", &R::outcome),
                      field("duration_ms", &R::duration_ms))
BC_AGENT_EVENT_RECORD(TurnFailed, field("turn_id", &R::turn_id), field("failure", &R::failure))
BC_AGENT_EVENT_RECORD(ReasoningDelta, field("turn_id", &R::turn_id), field("model_call_id", &R::model_call_id),
                      field("start_offset", &R::start_offset), field("text", &R::text))
BC_AGENT_EVENT_RECORD(ReasoningEnded, field("turn_id", &R::turn_id), field("model_call_id", &R::model_call_id),
                      field("has_reasoning", &R::has_reasoning), field("duration_ms", &R::duration_ms))
BC_AGENT_EVENT_RECORD(AnswerDelta, field("turn_id", &R::turn_id), field("model_call_id", &R::model_call_id),
                      field("start_offset", &R::start_offset), field("text", &R::text))
BC_AGENT_EVENT_RECORD(Suggestions, field("turn_id", &R::turn_id), field("items", &R::items))
BC_AGENT_EVENT_RECORD(ToolPending, field("turn_id", &R::turn_id), field("call_id", &R::call_id),
                      field("tool", &R::tool), field("summary", &R::summary))
BC_AGENT_EVENT_RECORD(ToolStarted, field("turn_id", &R::turn_id), field("call_id", &R::call_id),
                      field("tool", &R::tool), field("summary", &R::summary))
BC_AGENT_EVENT_RECORD(ToolFinished, field("turn_id", &R::turn_id), field("call_id", &R::call_id),
                      field("ok", &R::ok), field("detail", &R::detail))
BC_AGENT_EVENT_RECORD(ApprovalNeeded, field("turn_id", &R::turn_id), field("call_id", &R::call_id),
                      field("request_id", &R::request_id), field("summary", &R::summary), field("reason", &R::reason))
BC_AGENT_EVENT_RECORD(ParameterNeeded, field("request_id", &R::request_id), field("name", &R::name),
                      field("label", &R::label), field("secret", &R::secret))
BC_AGENT_EVENT_RECORD(WorkflowUpdated, field("workflow", &R::workflow))
BC_AGENT_EVENT_RECORD(InjectionSuspected, field("url", &R::url), field("signals", &R::signals))
BC_AGENT_EVENT_RECORD(Usage, field("steps_used", &R::steps_used), field("step_limit", &R::step_limit),
                      field("tokens_used", &R::tokens_used), field("token_limit", &R::token_limit))
BC_AGENT_EVENT_RECORD(Error, field("message", &R::message))
#undef BC_AGENT_EVENT_RECORD

template <>
struct Enum<app::agent::AgentEventKind> {
  static constexpr std::string_view name = "AgentEvent";
  static constexpr std::string_view module = "brindlecrest_app::agent::session";
  static constexpr std::string_view doc = "What the user should see of the session, in order.";
  // The tag sits among the event's own fields: a State event with Idle is written as
  // {"type":"state","state":"idle"}.
  static constexpr auto layout = internal("type");
  // Listed in the same order as the alternatives of AgentEventKind. The strings are the tag values
  // and differ from the record names, as in "tool_finished" for ToolFinished.
  static constexpr auto variants = std::tuple{
      struct_variant<app::agent::ev::State>("state"),
      struct_variant<app::agent::ev::UserMessage>("user_message"),
      struct_variant<app::agent::ev::AssistantMessage>("assistant_message"),
      struct_variant<app::agent::ev::TurnStarted>("turn_started"),
      struct_variant<app::agent::ev::TurnEnded>("turn_ended"),
      struct_variant<app::agent::ev::TurnFailed>("turn_failed"),
      struct_variant<app::agent::ev::ReasoningDelta>("reasoning_delta"),
      struct_variant<app::agent::ev::ReasoningEnded>("reasoning_ended"),
      struct_variant<app::agent::ev::AnswerDelta>("answer_delta"),
      struct_variant<app::agent::ev::Suggestions>("suggestions"),
      struct_variant<app::agent::ev::ToolPending>("tool_pending"),
      struct_variant<app::agent::ev::ToolStarted>("tool_started"),
      struct_variant<app::agent::ev::ToolFinished>("tool_finished"),
      struct_variant<app::agent::ev::ApprovalNeeded>("approval_needed"),
      struct_variant<app::agent::ev::ParameterNeeded>("parameter_needed"),
      struct_variant<app::agent::ev::WorkflowUpdated>("workflow_updated"),
      struct_variant<app::agent::ev::InjectionSuspected>("injection_suspected"),
      struct_variant<app::agent::ev::Usage>("usage"),
      struct_variant<app::agent::ev::Error>("error"),
  };
};

}  // namespace brindlecrest::core::json
