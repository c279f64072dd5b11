#include "proto/macro_step.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_set>

#include <fmt/format.h>

#include "core/text.hpp"

namespace brindlecrest::proto {
namespace {

constexpr std::uint32_t kDefaultTimeoutMs = 5000;
constexpr std::uint32_t kDefaultTypingDelayMs = 50;

template <class Action>
MacroStep convert(Action&& a) {
  constexpr bool kMove = !std::is_lvalue_reference_v<Action>;
  auto take = [](auto& field) -> decltype(auto) {
    if constexpr (kMove) {
      return std::move(field);
    } else {
      return static_cast<const std::remove_reference_t<decltype(field)>&>(field);
    }
  };
  auto selector_or_empty = [&] { return a.target_element ? TriSelector(take(*a.target_element)) : TriSelector{}; };
  auto optional_text = [&](auto& s) { return s.empty() ? std::nullopt : std::optional<std::string>(take(s)); };

  MacroStep step;
  step.id = take(a.id);
  step.order = a.order;
  step.description = take(a.description);
  step.timeout_ms = a.timeout_ms == 0 ? kDefaultTimeoutMs : a.timeout_ms;
  step.is_optional = a.is_optional;
  step.is_disabled = a.is_disabled;

  using P = MacroStepPayload;
  switch (a.action_type) {
    case 1: step.payload = {P::Click{selector_or_empty()}}; break;
    case 2: step.payload = {P::DoubleClick{selector_or_empty()}}; break;
    case 3: step.payload = {P::Hover{selector_or_empty()}}; break;
    case 4:
      step.payload = {P::TypeText{take(a.target_element), take(a.text_value), a.is_masked,
                                  optional_text(a.variable_name),
                                  a.typing_delay_ms == 0 ? kDefaultTypingDelayMs : a.typing_delay_ms}};
      break;
    case 5:
      step.payload = {P::Keypress{a.key_name.empty() ? std::string("Enter") : std::string(take(a.key_name)),
                                  take(a.target_element)}};
      break;
    case 6: step.payload = {P::Scroll{a.scroll_delta_x, a.scroll_delta_y, take(a.target_element)}}; break;
    case 7: {
      // The sum of two 32-bit pauses can exceed 32 bits; the mean cannot.
      auto sum = std::uint64_t{a.sleep_min_ms} + std::uint64_t{a.sleep_max_ms};
      std::optional<std::uint32_t> jitter;
      if (a.sleep_max_ms > a.sleep_min_ms) jitter = a.sleep_max_ms - a.sleep_min_ms;
      step.payload = {P::Sleep{static_cast<std::uint32_t>(sum / 2), jitter}};
      break;
    }
    case 8: step.payload = {P::WaitElement{selector_or_empty(), step.timeout_ms}}; break;
    case 9: step.payload = {P::ExtractText{selector_or_empty(), optional_text(a.variable_name)}}; break;
    default: {
      auto& source = core::is_blank(a.navigate_url) ? a.text_value : a.navigate_url;
      step.payload = {P::Navigate{std::string(take(source))}};
    }
  }
  return step;
}

bool selector_texts_blank(const TriSelector& s) {
  return core::is_blank(s.primary_selector) && core::is_blank(s.fallback_xpath);
}

MacroValidationIssue issue(const std::string& id, std::uint32_t order, ValidationPhase phase, ValidationLevel level,
                           std::string_view code, std::string message) {
  return MacroValidationIssue{id, order, phase, level, std::string(code), std::move(message)};
}

}  // namespace

MacroStep MacroStep::from_action(const MacroAction& action) { return convert(action); }

MacroStep MacroStep::from_action_owned(MacroAction&& action) { return convert(std::move(action)); }

MacroStep MacroStepInput::into_step() && {
  if (auto* step = std::get_if<MacroStep>(&value)) return std::move(*step);
  return MacroStep::from_action_owned(std::move(std::get<MacroAction>(value)));
}

std::vector<MacroValidationIssue> MacroStep::semantic_issues() const {
  std::vector<MacroValidationIssue> out;
  const std::string sid = id.empty() ? fmt::format("step-{}", order) : id;
  auto add = [&](ValidationPhase phase, ValidationLevel level, std::string_view code, std::string msg) {
    out.push_back(issue(sid, order, phase, level, code, std::move(msg)));
  };
  if (core::is_blank(id)) {
    add(ValidationPhase::Structural, ValidationLevel::Error, "MISSING_STEP_ID",
        "Macro step lacks a stable UUID identity");
  }
  // Static: clang 16 refuses a local constant named inside the generic lambda's discarded branches.
  static constexpr auto kSem = ValidationPhase::Semantic;
  static constexpr auto kErr = ValidationLevel::Error;
  using P = MacroStepPayload;
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, P::Navigate>) {
          if (core::is_blank(p.url)) {
            add(kSem, kErr, "EMPTY_NAVIGATE_URL", "Navigate action requires a non-empty target URL");
            return;
          }
          std::string_view url = core::trim_white_space(p.url);
          static constexpr std::string_view kAccepted[] = {"http://", "https://", "about:", "chrome://", "{{"};
          if (std::none_of(std::begin(kAccepted), std::end(kAccepted),
                           [&](std::string_view prefix) { return url.starts_with(prefix); })) {
            add(kSem, ValidationLevel::Warning, "UNUSUAL_URL_SCHEME",
                fmt::format("URL '{}' does not start with standard http:// or https:// scheme", url));
          }
        } else if constexpr (std::is_same_v<T, P::Click> || std::is_same_v<T, P::DoubleClick> ||
                             std::is_same_v<T, P::Hover>) {
          if (selector_texts_blank(p.selector) && !p.selector.semantic_anchor) {
            add(kSem, kErr, "MISSING_TARGET_SELECTOR",
                fmt::format("{} action requires a valid target element selector", payload.name()));
          }
        } else if constexpr (std::is_same_v<T, P::TypeText>) {
          if (p.text.empty() && (!p.variable_name || core::is_blank(*p.variable_name))) {
            add(kSem, kErr, "EMPTY_TYPE_TEXT", "Type action requires non-empty textValue or variableName");
          }
        } else if constexpr (std::is_same_v<T, P::Keypress>) {
          if (core::is_blank(p.key)) {
            add(kSem, kErr, "EMPTY_KEY_NAME", "Keypress action requires a valid key name (e.g. 'Enter', 'Tab')");
          }
        } else if constexpr (std::is_same_v<T, P::WaitElement>) {
          if (selector_texts_blank(p.selector)) {
            add(kSem, kErr, "MISSING_WAIT_TARGET", "WaitElement requires target selector to poll");
          }
        } else if constexpr (std::is_same_v<T, P::ExtractText>) {
          if (selector_texts_blank(p.selector)) {
            add(kSem, kErr, "MISSING_EXTRACT_TARGET", "ExtractText requires target element to extract from");
          }
        }
      },
      payload.value);
  return out;
}

std::vector<std::string> working_identities(const MacroSequence& sequence) {
  std::unordered_set<std::string_view> taken;
  for (const MacroAction& a : sequence.actions) {
    if (!a.id.empty()) taken.insert(a.id);
  }
  std::vector<std::string> out;
  out.reserve(sequence.actions.size());
  std::unordered_set<std::string> generated;
  for (std::size_t i = 0; i < sequence.actions.size(); ++i) {
    const MacroAction& a = sequence.actions[i];
    if (!a.id.empty()) {
      out.push_back(a.id);
      continue;
    }
    std::string candidate = fmt::format("step-{}", i + 1);
    for (std::size_t k = 2; taken.contains(candidate) || generated.contains(candidate); ++k) {
      candidate = fmt::format("step-{}-{}", i + 1, k);
    }
    generated.insert(candidate);
    out.push_back(std::move(candidate));
  }
  return out;
}

MacroValidationReport MacroValidationReport::for_sequence(const MacroSequence& sequence) {
  MacroValidationReport report;
  const auto ids = working_identities(sequence);
  std::unordered_set<std::string_view> seen_ids;
  std::unordered_set<std::uint32_t> seen_orders;
  const auto kStruct = ValidationPhase::Structural;
  const auto kErr = ValidationLevel::Error;
  for (std::size_t i = 0; i < sequence.actions.size(); ++i) {
    const MacroAction& a = sequence.actions[i];
    const std::size_t pos = i + 1;
    const std::string& wid = ids[i];
    const auto effective = static_cast<std::uint32_t>(a.order != 0 ? a.order : pos);
    auto add = [&](std::string_view code, std::string msg) {
      report.issues.push_back(issue(wid, effective, kStruct, kErr, code, std::move(msg)));
    };
    if (core::is_blank(a.id)) {
      add("MISSING_STEP_ID", fmt::format("Step at position {} lacks a stable UUID identity", pos));
    } else if (!seen_ids.insert(a.id).second) {
      add("DUPLICATE_STEP_ID", fmt::format("Duplicate step ID '{}' at position {}", a.id, pos));
    }
    if (a.order != 0 && !seen_orders.insert(a.order).second) {
      add("DUPLICATE_ORDER", fmt::format("Duplicate step order {} at position {}", a.order, pos));
    }
    if (!macro_action_type_from_code(a.action_type)) {
      add("INVALID_ACTION_TYPE", fmt::format("Unknown action type code {}", a.action_type));
      continue;
    }
    MacroStep step = MacroStep::from_action(a);
    if (a.id.empty()) step.id = wid;
    step.order = effective;
    auto found = step.semantic_issues();
    report.issues.insert(report.issues.end(), std::make_move_iterator(found.begin()),
                         std::make_move_iterator(found.end()));
  }
  for (const auto& i : report.issues) {
    if (i.level == ValidationLevel::Error) ++report.error_count;
    if (i.level == ValidationLevel::Warning) ++report.warning_count;
  }
  report.is_valid = report.error_count == 0;
  report.total_steps = sequence.actions.size();
  return report;
}

MacroExecutionPlan::WithReport MacroExecutionPlan::from_sequence(const MacroSequence& sequence) {
  WithReport out;
  out.report = MacroValidationReport::for_sequence(sequence);
  std::unordered_set<std::string_view> invalid;
  for (const auto& i : out.report.issues) {
    if (i.level == ValidationLevel::Error) invalid.insert(i.step_id);
  }
  const auto ids = working_identities(sequence);

  std::vector<std::size_t> sorted(sequence.actions.size());
  std::iota(sorted.begin(), sorted.end(), std::size_t{0});
  auto key = [&](std::size_t i) {
    std::uint32_t o = sequence.actions[i].order;
    return o == 0 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t{o};
  };
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });

  MacroExecutionPlan& plan = out.plan;
  for (std::size_t n = 0; n < sorted.size(); ++n) {
    const MacroAction& a = sequence.actions[sorted[n]];
    const std::string& id = ids[sorted[n]];
    if (invalid.contains(id)) {
      plan.invalid_step_ids.push_back(id);
    } else if (a.is_disabled) {
      plan.skipped_step_ids.push_back(id);
    } else {
      MacroStep step = MacroStep::from_action(a);
      if (step.order == 0) step.order = static_cast<std::uint32_t>(n + 1);
      MacroPlanStep ps;
      ps.step_id = id;
      ps.original_order = step.order;
      ps.execution_index = plan.runnable_steps.size();
      ps.is_optional = step.is_optional;
      ps.action = std::move(step);
      plan.runnable_steps.push_back(std::move(ps));
    }
  }
  plan.sequence_id = sequence.id;
  plan.sequence_name = sequence.name;
  plan.profile_id = sequence.profile_id;
  plan.total_sequence_steps = sequence.actions.size();
  return out;
}

}  // namespace brindlecrest::proto
