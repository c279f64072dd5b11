/*
 * Reads and writes macros as JSON through the core::json functions, and adds a finite-number check
 * to the readers. Each reader decodes first and then passes its result through checked, which
 * turns a record with a non-finite point coordinate into an error. The step input is read by
 * trying two forms in turn, while the writers run no such check.
 */
#include "proto/codec/macro_json.hpp"

#include "proto/codec/member_text.hpp"
#include "proto/codec/selector_json.hpp"
#include "proto/record_tables_macro.hpp"

namespace brindlecrest::proto::codec {

namespace json = core::json;

namespace {

// The call must be qualified: the overloads in this unnamed namespace hide the selector overloads
// of codec from plain lookup.
JsonResult check_finite(const MacroAction& a) { return codec::check_finite(a.target_element); }

JsonResult check_finite(const MacroSequence& s) {
  for (const auto& a : s.actions) RETURN_IF_ERROR(check_finite(a));
  return core::Ok;
}

// Payload kinds are told apart at compile time by whether they have a member called selector. A
// payload that kept its selector under another name would pass unchecked.
JsonResult check_finite(const MacroStep& step) {
  return std::visit(
      [](const auto& p) -> JsonResult {
        if constexpr (requires { p.selector; }) return codec::check_finite(p.selector);
        else return core::Ok;
      },
      step.payload.value);
}

// A read error is passed on as it came; the check runs only on a record that was decoded, with the
// overload chosen by T.
template <class T>
core::Result<T, json::JsonError> checked(core::Result<T, json::JsonError> read) {
  if (!read) return read;
  if (auto ok = check_finite(*read); !ok) return core::Err(std::move(ok).error());
  return read;
}

// Reads one form of the step input by the rules of buffered content.
template <class T>
core::Result<T, json::JsonError> read_held(const json::Value& value) {
  // The record is filled in place, so T must be default constructible; on an error the partly
  // filled record is dropped.
  T out{};
  auto r = json::Codec<T>::template read_node<true>(value, out);
  if (!r) return core::Err(std::move(r).error());
  return checked(core::Result<T, json::JsonError>(std::move(out)));
}

}  // namespace

core::Result<MacroSequence, json::JsonError> macro_sequence_from_json(std::string_view text) {
  return checked(json::from_text<MacroSequence>(text));
}

core::Result<MacroSequence, json::JsonError> macro_sequence_from_value(const json::Value& value) {
  return checked(json::from_value<MacroSequence>(value));
}

core::Result<MacroAction, json::JsonError> macro_action_from_value(const json::Value& value) {
  return checked(json::from_value<MacroAction>(value));
}

std::string macro_sequence_to_json(const MacroSequence& sequence) { return json::write_text(sequence); }
std::string macro_sequence_to_json_pretty(const MacroSequence& sequence) { return json::write_pretty_text(sequence); }

std::string macro_sequences_to_json(std::span<const MacroSequence> sequences) {
  std::string out = "[";
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    if (i) out += ',';
    json::append_text(out, sequences[i]);
  }
  out += ']';
  return out;
}

json::Value macro_sequence_to_value(const MacroSequence& sequence) { return json::write_value(sequence); }
std::string macro_action_to_json(const MacroAction& action) { return json::write_text(action); }
json::Value macro_action_to_value(const MacroAction& action) { return json::write_value(action); }

void append_macro_action_type(std::string& out, MacroActionType type) { json::append_text(out, type); }

core::Result<MacroStepInput, json::JsonError> macro_step_input_from_value(const json::Value& value) {
  auto step = read_held<MacroStep>(value);
  if (step) return MacroStepInput{std::move(*step)};
  // A step with a non-finite coordinate also counts as a failed read, since read_held runs the
  // check, and it ends here with that error. Without "payload" the step's error is discarded and
  // the action form decides.
  if (value.is_object() && value.contains("payload")) return core::Err(std::move(step).error());
  auto action = read_held<MacroAction>(value);
  if (action) return MacroStepInput{std::move(*action)};
  return core::Err(json::JsonError(json::no_matching_form("MacroStepInput")));
}

core::Result<MacroStep, json::JsonError> macro_step_from_value(const json::Value& value) {
  return read_held<MacroStep>(value);
}

std::string macro_step_to_json(const MacroStep& step) { return json::write_text(step); }

std::string macro_execution_plan_to_json(const MacroExecutionPlan& plan) { return json::write_text(plan); }
std::string macro_validation_report_to_json(const MacroValidationReport& report) { return json::write_text(report); }

void append_error_category_member(std::string& out, std::string_view key,
                                  const std::optional<MacroErrorCategory>& category, bool first) {
  append_member(out, key, category, first);
}

}  // namespace brindlecrest::proto::codec
