#pragma once

// Field tables of the selector, target, macro, step, plan and synchronizer records.

#include "proto/macro.hpp"
#include "proto/macro_result.hpp"
#include "proto/macro_step.hpp"
#include "proto/record_tables.hpp"
#include "proto/selector.hpp"
#include "proto/synchronizer.hpp"
#include "proto/target.hpp"

namespace brindlecrest::core::json {

// ---- selector triples, anchors, points and boxes ----

template <>
struct Record<proto::NormalizedPoint> {
  using R = proto::NormalizedPoint;
  static constexpr std::string_view name = "NormalizedPoint";
  static constexpr auto fields = std::tuple{
      field("u", &R::u).doc(" 0.0 -> 1.0 (x / viewport_width)"),
      field("v", &R::v).doc(" 0.0 -> 1.0 (y / viewport_height)"),
  };
};

template <>
struct Record<proto::SemanticAnchor> {
  using R = proto::SemanticAnchor;
  static constexpr std::string_view name = "SemanticAnchor";
  static constexpr auto fields = std::tuple{
      field("tag_name", &R::tag_name).doc(" e.g. \"BUTTON\", \"INPUT\", \"A\""),
      field("text_content", &R::text_content).doc(" e.g. \"Đăng nhập\", \"Submit\""),
      field("aria_label", &R::aria_label).doc(" e.g. \"Search Google\""),
      field("aria_role", &R::aria_role).doc(" e.g. \"button\", \"textbox\""),
      field("relative_pos", &R::relative_pos).optional().doc(" Normalized (u, v) on viewport"),
      field("nearby_label", &R::nearby_label).doc(" Associated label or placeholder (e.g. \"Mật khẩu\")"),
  };
};

template <>
struct Record<proto::TriSelector> {
  using R = proto::TriSelector;
  static constexpr std::string_view name = "TriSelector";
  static constexpr auto fields = std::tuple{
      field("primary_selector", &R::primary_selector)
          .doc(" CSS/ID: e.g. \"#login-btn\", \"\\[data-testid='submit'\\]\""),
      field("fallback_xpath", &R::fallback_xpath)
          .doc(" Robust Relative XPath: e.g. \"//button\\[normalize-space()='Đăng nhập'\\]\""),
      field("semantic_anchor", &R::semantic_anchor).optional().doc(" Semantic Text + Position + ARIA"),
  };
};

template <>
struct Record<proto::BoundingBox> {
  using R = proto::BoundingBox;
  static constexpr std::string_view name = "BoundingBox";
  static constexpr auto fields =
      std::tuple{field("x", &R::x), field("y", &R::y), field("width", &R::width), field("height", &R::height)};
};

// ---- element targets ----

template <>
struct Enum<proto::TargetFallback> {
  using E = proto::TargetFallback;
  static constexpr std::string_view name = "TargetFallback";
  static constexpr std::string_view doc =
      " How a step found its element when its selectors did not: the recorded anchor, or the recorded point";
  static constexpr std::array names = {json::name(E::Anchor, "anchor"), json::name(E::RecordedPoint, "recorded_point")};
};

template <>
struct Enum<proto::SelectorType> {
  using E = proto::SelectorType;
  static constexpr std::string_view name = "SelectorType";
  static constexpr std::string_view doc = " Type of selector candidate ordered by stability and semantic preference";
  static constexpr std::array names = {
      json::name(E::TestId, "test_id"),
      json::name(E::StableId, "stable_id"),
      json::name(E::AriaLabel, "aria_label"),
      json::name(E::AriaRole, "aria_role"),
      json::name(E::SemanticText, "semantic_text"),
      json::name(E::Name, "name"),
      json::name(E::Css, "css"),
      json::name(E::XPath, "xpath", {"x_path"}),
      json::name(E::Relative, "relative"),
      json::name(E::Coordinate, "coordinate"),
  };
  // The error lists the older spelling "x_path" before "xpath".
  static constexpr std::array<std::string_view, 11> accepted = {"test_id",       "stable_id", "aria_label", "aria_role",
                                                                "semantic_text", "name",      "css",        "x_path",
                                                                "xpath",         "relative",  "coordinate"};
};

template <>
struct Record<proto::SelectorCandidate> {
  using R = proto::SelectorCandidate;
  static constexpr std::string_view name = "SelectorCandidate";
  static constexpr std::string_view doc =
      " An individual selector candidate with semantic classification and confidence score";
  static constexpr auto fields = std::tuple{field("selector", &R::selector), field("selector_type", &R::selector_type),
                                            field("confidence", &R::confidence)};
};

template <>
struct Record<proto::TargetDefinition> {
  using R = proto::TargetDefinition;
  static constexpr std::string_view name = "TargetDefinition";
  static constexpr std::string_view doc =
      " Rich target definition encapsulating multi-tier selector candidates,\n"
      " semantic hints, frame hierarchy, and contextual metadata.";
  static constexpr auto fields = std::tuple{
      field("primary_selector", &R::primary_selector),
      field("fallback_xpath", &R::fallback_xpath).optional().omit_when_absent().array_default(),
      field("semantic_anchor", &R::semantic_anchor).optional().omit_when_absent().array_default(),
      field("candidates", &R::candidates).defaulted().array_default(),
      field("semantic_role", &R::semantic_role).optional().omit_when_absent().array_default(),
      field("tag_name", &R::tag_name).defaulted().array_default(),
      field("text_hint", &R::text_hint).optional().omit_when_absent().array_default(),
      field("aria_label", &R::aria_label).optional().omit_when_absent().array_default(),
      field("name", &R::name).optional().omit_when_absent().array_default(),
      field("id", &R::id).optional().omit_when_absent().array_default(),
      field("frame_context", &R::frame_context).optional().omit_when_absent().array_default(),
      field("confidence", &R::confidence).defaulted().array_default(),
  };
};

template <>
struct Record<proto::TargetValidationStatus::FoundUnique> {
  using R = proto::TargetValidationStatus::FoundUnique;
  static constexpr std::string_view name = "FoundUnique";
  static constexpr auto fields = std::tuple{
      field("bounding_box", &R::bounding_box).optional().omit_when_absent(),
      field("is_interactive", &R::is_interactive),
  };
};
template <>
struct Record<proto::TargetValidationStatus::FoundMultiple> {
  static constexpr std::string_view name = "FoundMultiple";
  static constexpr auto fields =
      std::tuple{field("match_count", &proto::TargetValidationStatus::FoundMultiple::match_count)};
};
template <>
struct Record<proto::TargetValidationStatus::FoundNotInteractable> {
  static constexpr std::string_view name = "FoundNotInteractable";
  static constexpr auto fields =
      std::tuple{field("reason", &proto::TargetValidationStatus::FoundNotInteractable::reason)};
};
template <>
struct Record<proto::TargetValidationStatus::ContextMismatch> {
  using R = proto::TargetValidationStatus::ContextMismatch;
  static constexpr std::string_view name = "ContextMismatch";
  static constexpr auto fields = std::tuple{field("expected", &R::expected), field("actual", &R::actual)};
};
template <>
struct Enum<decltype(proto::TargetValidationStatus::value)> {
  using S = proto::TargetValidationStatus;
  static constexpr std::string_view name = "TargetValidationStatus";
  static constexpr std::string_view doc = " Status of target validation on a live page";
  static constexpr auto layout = adjacent("type", "details");
  static constexpr auto variants = std::tuple{
      unit<S::NotFound>("NotFound"),
      struct_variant<S::FoundUnique>("FoundUnique"),
      struct_variant<S::FoundMultiple>("FoundMultiple"),
      struct_variant<S::FoundNotInteractable>("FoundNotInteractable"),
      struct_variant<S::ContextMismatch>("ContextMismatch"),
  };
};

template <>
struct Record<proto::TargetValidationResult> {
  using R = proto::TargetValidationResult;
  static constexpr std::string_view name = "TargetValidationResult";
  static constexpr std::string_view doc = " Comprehensive outcome of validating an element target";
  static constexpr auto fields = std::tuple{
      field("status", &R::status),
      field("matched_candidate", &R::matched_candidate).optional().omit_when_absent(),
      field("match_count", &R::match_count),
      field("is_visible", &R::is_visible),
      field("is_enabled", &R::is_enabled),
      field("bounding_box", &R::bounding_box).optional().omit_when_absent(),
      field("diagnostics", &R::diagnostics).defaulted(),
  };
};

template <>
struct Record<proto::TargetRepairOutcome> {
  using R = proto::TargetRepairOutcome;
  static constexpr std::string_view name = "TargetRepairOutcome";
  static constexpr std::string_view doc = " Result of attempting to repair a broken target definition";
  static constexpr auto fields = std::tuple{
      field("repaired", &R::repaired),
      field("repaired_target", &R::repaired_target).optional().omit_when_absent(),
      field("confidence", &R::confidence),
      field("original_selector", &R::original_selector),
      // Written as null while absent, and required on reading.
      field("new_primary_selector", &R::new_primary_selector),
      field("reasoning", &R::reasoning),
      field("diagnostics", &R::diagnostics).defaulted(),
  };
};

template <>
struct Enum<proto::DiagnosticSeverity> {
  using E = proto::DiagnosticSeverity;
  static constexpr std::string_view name = "DiagnosticSeverity";
  static constexpr std::string_view doc = " Severity classification for macro diagnostics";
  static constexpr std::array names = {json::name(E::Info, "info"), json::name(E::Warning, "warning"),
                                       json::name(E::Error, "error")};
};

template <>
struct Enum<proto::DiagnosticCategory> {
  using E = proto::DiagnosticCategory;
  static constexpr std::string_view name = "DiagnosticCategory";
  static constexpr std::string_view doc = " Category classification for macro quality diagnostics";
  static constexpr std::array names = {
      json::name(E::FragileSelector, "fragile_selector"),
      json::name(E::FixedSleep, "fixed_sleep"),
      json::name(E::MissingWait, "missing_wait"),
      json::name(E::AmbiguousTarget, "ambiguous_target"),
      json::name(E::RepeatedAction, "repeated_action"),
      json::name(E::UnsafeNavigation, "unsafe_navigation"),
      json::name(E::BrittleCoordinate, "brittle_coordinate"),
      json::name(E::MissingTarget, "missing_target"),
  };
};

template <>
struct Record<proto::MacroDiagnostic> {
  using R = proto::MacroDiagnostic;
  static constexpr std::string_view name = "MacroDiagnostic";
  static constexpr std::string_view doc = " Detailed actionable diagnostic item produced by the macro auditor";
  static constexpr auto fields = std::tuple{
      field("action_index", &R::action_index), field("action_id", &R::action_id),
      field("severity", &R::severity),         field("category", &R::category),
      field("message", &R::message),           field("suggestion", &R::suggestion).optional().omit_when_absent(),
  };
};

template <>
struct Record<proto::MacroHealthReport> {
  using R = proto::MacroHealthReport;
  static constexpr std::string_view name = "MacroHealthReport";
  static constexpr std::string_view doc = " Overall macro sequence quality score and health diagnostic report";
  static constexpr auto fields = std::tuple{
      field("score", &R::score),
      field("total_actions", &R::total_actions),
      field("fragile_selectors_count", &R::fragile_selectors_count),
      field("fixed_sleeps_count", &R::fixed_sleeps_count),
      field("semantic_waits_count", &R::semantic_waits_count),
      field("diagnostics", &R::diagnostics),
  };
};

// ---- recorded actions and sequences: every field has a default ----

template <>
struct Record<proto::MacroAction> {
  using R = proto::MacroAction;
  static constexpr std::string_view name = "MacroAction";
  static constexpr auto fields = std::tuple{
      field("id", &R::id).defaulted().array_default().doc(" UUID v4"),
      field("action_type", &R::action_type).defaulted().array_default(),
      field("description", &R::description).defaulted().array_default().doc(" Human-readable summary"),
      field("target_element", &R::target_element).optional().array_default().doc(" Target element if applicable"),
      field("navigate_url", &R::navigate_url).defaulted().array_default().doc(" For NAVIGATE"),
      field("text_value", &R::text_value).defaulted().array_default().doc(" For TYPE_TEXT"),
      field("is_masked", &R::is_masked).defaulted().array_default().doc(" True if password / secret"),
      field("variable_name", &R::variable_name)
          .defaulted()
          .array_default()
          .doc(" Auto-mapped variable (e.g. \"{{profile.password}}\")"),
      field("typing_delay_ms", &R::typing_delay_ms).defaulted().array_default().doc(" Average keystroke delay"),
      field("key_name", &R::key_name).defaulted().array_default().doc(" For KEYPRESS (\"Enter\", \"Tab\", \"Escape\")"),
      field("scroll_delta_x", &R::scroll_delta_x).defaulted().array_default().doc(" For SCROLL"),
      field("scroll_delta_y", &R::scroll_delta_y).defaulted().array_default(),
      field("sleep_min_ms", &R::sleep_min_ms).defaulted().array_default().doc(" For SLEEP (min jitter)"),
      field("sleep_max_ms", &R::sleep_max_ms).defaulted().array_default().doc(" For SLEEP (max jitter)"),
      field("timeout_ms", &R::timeout_ms).defaulted().array_default().doc(" Execution timeout (default 5000ms)"),
      field("is_optional", &R::is_optional).defaulted().array_default().doc(" Continue on error if true"),
      field("order", &R::order).defaulted().array_default().doc(" Explicit 1-based order/position in sequence"),
      field("is_disabled", &R::is_disabled)
          .defaulted()
          .array_default()
          .doc(" True if step is disabled in execution plan"),
  };
};

template <>
struct Enum<proto::MacroActionType> {
  using E = proto::MacroActionType;
  static constexpr std::string_view name = "MacroActionType";
  static constexpr std::array names = {
      json::name(E::Navigate, "Navigate"),       json::name(E::Click, "Click"),
      json::name(E::DoubleClick, "DoubleClick"), json::name(E::Hover, "Hover"),
      json::name(E::TypeText, "TypeText"),       json::name(E::Keypress, "Keypress"),
      json::name(E::Scroll, "Scroll"),           json::name(E::Sleep, "Sleep"),
      json::name(E::WaitElement, "WaitElement"), json::name(E::ExtractText, "ExtractText"),
  };
};

template <>
struct Record<proto::MacroSequence> {
  using R = proto::MacroSequence;
  static constexpr std::string_view name = "MacroSequence";
  static constexpr auto fields = std::tuple{
      field("id", &R::id).defaulted().array_default(),
      field("name", &R::name).defaulted().array_default(),
      field("profile_id", &R::profile_id).defaulted().array_default(),
      field("actions", &R::actions).defaulted().array_default(),
      field("created_at", &R::created_at).defaulted().array_default(),
      field("updated_at", &R::updated_at).defaulted().array_default(),
  };
};

// ---- canonical steps ----

inline std::uint32_t default_typing_delay_ms() { return 50; }
inline std::uint32_t default_step_timeout_ms() { return 5000; }

template <>
struct Record<proto::MacroStepPayload::Navigate> {
  static constexpr std::string_view name = "Navigate";
  static constexpr auto fields = std::tuple{field("url", &proto::MacroStepPayload::Navigate::url)};
};
template <>
struct Record<proto::MacroStepPayload::Click> {
  static constexpr std::string_view name = "Click";
  static constexpr auto fields = std::tuple{field("selector", &proto::MacroStepPayload::Click::selector)};
};
template <>
struct Record<proto::MacroStepPayload::DoubleClick> {
  static constexpr std::string_view name = "DoubleClick";
  static constexpr auto fields = std::tuple{field("selector", &proto::MacroStepPayload::DoubleClick::selector)};
};
template <>
struct Record<proto::MacroStepPayload::Hover> {
  static constexpr std::string_view name = "Hover";
  static constexpr auto fields = std::tuple{field("selector", &proto::MacroStepPayload::Hover::selector)};
};
template <>
struct Record<proto::MacroStepPayload::TypeText> {
  using R = proto::MacroStepPayload::TypeText;
  static constexpr std::string_view name = "TypeText";
  static constexpr auto fields = std::tuple{
      field("selector", &R::selector).optional().omit_when_absent(),
      field("text", &R::text),
      field("is_masked", &R::is_masked).defaulted(),
      field("variable_name", &R::variable_name).optional().omit_when_absent(),
      field("typing_delay_ms", &R::typing_delay_ms).defaulted(&default_typing_delay_ms),
  };
};
template <>
struct Record<proto::MacroStepPayload::Keypress> {
  using R = proto::MacroStepPayload::Keypress;
  static constexpr std::string_view name = "Keypress";
  static constexpr auto fields =
      std::tuple{field("key", &R::key), field("selector", &R::selector).optional().omit_when_absent()};
};
template <>
struct Record<proto::MacroStepPayload::Scroll> {
  using R = proto::MacroStepPayload::Scroll;
  static constexpr std::string_view name = "Scroll";
  static constexpr auto fields = std::tuple{field("delta_x", &R::delta_x), field("delta_y", &R::delta_y),
                                            field("selector", &R::selector).optional().omit_when_absent()};
};
template <>
struct Record<proto::MacroStepPayload::Sleep> {
  using R = proto::MacroStepPayload::Sleep;
  static constexpr std::string_view name = "Sleep";
  static constexpr auto fields = std::tuple{field("duration_ms", &R::duration_ms),
                                            field("jitter_ms", &R::jitter_ms).optional().omit_when_absent()};
};
template <>
struct Record<proto::MacroStepPayload::WaitElement> {
  using R = proto::MacroStepPayload::WaitElement;
  static constexpr std::string_view name = "WaitElement";
  static constexpr auto fields = std::tuple{field("selector", &R::selector),
                                            field("timeout_ms", &R::timeout_ms).defaulted(&default_step_timeout_ms)};
};
template <>
struct Record<proto::MacroStepPayload::ExtractText> {
  using R = proto::MacroStepPayload::ExtractText;
  static constexpr std::string_view name = "ExtractText";
  static constexpr auto fields = std::tuple{field("selector", &R::selector),
                                            field("variable_name", &R::variable_name).optional().omit_when_absent()};
};

template <>
struct Enum<proto::MacroStepPayload::Value> {
  using P = proto::MacroStepPayload;
  static constexpr std::string_view name = "MacroStepPayload";
  static constexpr std::string_view doc =
      " Strongly-typed, discriminated payload for macro steps.\n"
      " Each action variant contains strictly the fields required for its execution,\n"
      " eliminating the need for giant placeholder schemas or dummy values.";
  static constexpr auto layout = adjacent("type", "payload");
  static constexpr auto variants = std::tuple{
      struct_variant<P::Navigate>("navigate"),
      struct_variant<P::Click>("click"),
      struct_variant<P::DoubleClick>("double_click"),
      struct_variant<P::Hover>("hover"),
      struct_variant<P::TypeText>("type_text"),
      struct_variant<P::Keypress>("keypress"),
      struct_variant<P::Scroll>("scroll"),
      struct_variant<P::Sleep>("sleep"),
      struct_variant<P::WaitElement>("wait_element"),
      struct_variant<P::ExtractText>("extract_text"),
  };
};

template <>
struct Record<proto::MacroStep> {
  using R = proto::MacroStep;
  static constexpr std::string_view name = "MacroStep";
  static constexpr std::string_view doc =
      " Canonical, strongly-typed Macro Step representation.\n"
      " Guarantees stable UUID identity, explicit 1-based order, and discriminated action payload.";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("order", &R::order),
      field("description", &R::description).defaulted(),
      field("payload", &R::payload),
      // The array form may end after the payload.
      field("timeout_ms", &R::timeout_ms).defaulted(&default_step_timeout_ms).array_default(),
      field("is_optional", &R::is_optional).defaulted().array_default(),
      field("is_disabled", &R::is_disabled).defaulted().array_default(),
  };
};

template <>
struct Enum<decltype(proto::MacroStepInput::value)> {
  static constexpr std::string_view name = "MacroStepInput";
  static constexpr std::string_view doc =
      " Untagged flexible input for macro step execution commands,\n"
      " safely accepting either strongly-typed `MacroStep` or legacy `MacroAction`.";
  static constexpr auto layout = untagged();
  static constexpr auto variants = std::tuple{form<proto::MacroStep>("Step"), form<proto::MacroAction>("Action")};
};

// ---- plans and reports ----

template <>
struct Enum<proto::ValidationPhase> {
  using E = proto::ValidationPhase;
  static constexpr std::string_view name = "ValidationPhase";
  static constexpr std::string_view doc = " Validation phases distinguishing structural and semantic issues";
  static constexpr std::array names = {json::name(E::Structural, "structural"), json::name(E::Semantic, "semantic")};
};

template <>
struct Enum<proto::ValidationLevel> {
  using E = proto::ValidationLevel;
  static constexpr std::string_view name = "ValidationLevel";
  static constexpr std::string_view doc = " Severity level for validation issues";
  static constexpr std::array names = {json::name(E::Error, "error"), json::name(E::Warning, "warning"),
                                       json::name(E::Info, "info")};
};

template <>
struct Enum<proto::MacroErrorCategory> {
  using E = proto::MacroErrorCategory;
  static constexpr std::string_view name = "MacroErrorCategory";
  static constexpr std::string_view doc = " Structured error categories preserving full error context";
  static constexpr std::array names = {
      json::name(E::ValidationError, "VALIDATION_ERROR"),
      json::name(E::SchemaError, "SCHEMA_ERROR"),
      json::name(E::SelectorError, "SELECTOR_ERROR"),
      json::name(E::NavigationError, "NAVIGATION_ERROR"),
      json::name(E::Timeout, "TIMEOUT"),
      json::name(E::RuntimeError, "RUNTIME_ERROR"),
      json::name(E::UserStopped, "USER_STOPPED"),
  };
};

template <>
struct Record<proto::MacroValidationIssue> {
  using R = proto::MacroValidationIssue;
  static constexpr std::string_view name = "MacroValidationIssue";
  static constexpr std::string_view doc = " Individual validation issue item";
  static constexpr auto fields = std::tuple{field("step_id", &R::step_id), field("step_order", &R::step_order),
                                            field("phase", &R::phase),     field("level", &R::level),
                                            field("code", &R::code),       field("message", &R::message)};
};

template <>
struct Record<proto::MacroValidationReport> {
  using R = proto::MacroValidationReport;
  static constexpr std::string_view name = "MacroValidationReport";
  static constexpr std::string_view doc = " Comprehensive validation report";
  static constexpr auto fields = std::tuple{
      field("is_valid", &R::is_valid),       field("total_steps", &R::total_steps),
      field("error_count", &R::error_count), field("warning_count", &R::warning_count),
      field("issues", &R::issues),
  };
};

template <>
struct Record<proto::MacroPlanStep> {
  using R = proto::MacroPlanStep;
  static constexpr std::string_view name = "MacroPlanStep";
  static constexpr std::string_view doc = " An individual step within an immutable execution plan";
  static constexpr auto fields = std::tuple{
      field("step_id", &R::step_id),
      field("original_order", &R::original_order),
      field("execution_index", &R::execution_index),
      field("action", &R::action),
      field("is_optional", &R::is_optional),
  };
};

template <>
struct Record<proto::MacroExecutionPlan> {
  using R = proto::MacroExecutionPlan;
  static constexpr std::string_view name = "MacroExecutionPlan";
  static constexpr std::string_view doc =
      " Canonical, immutable execution plan.\n"
      " Defines the exact list of runnable steps, explicit counts, and filtered/skipped IDs.\n"
      " Guarantees that UI, runtime, and progress counters share an identical reference.";
  static constexpr auto fields = std::tuple{
      field("sequence_id", &R::sequence_id),
      field("sequence_name", &R::sequence_name),
      field("profile_id", &R::profile_id),
      field("total_sequence_steps", &R::total_sequence_steps),
      field("runnable_steps", &R::runnable_steps),
      field("skipped_step_ids", &R::skipped_step_ids),
      field("invalid_step_ids", &R::invalid_step_ids),
  };
};

// ---- synchronizer telemetry ----

template <>
struct Enum<proto::SlaveActorState> {
  using E = proto::SlaveActorState;
  static constexpr std::string_view name = "SlaveActorState";
  static constexpr std::array names = {
      json::name(E::Active, "Active"),
      json::name(E::Degraded, "Degraded"),
      json::name(E::Recovering, "Recovering"),
      json::name(E::Replaying, "Replaying"),
      json::name(E::SnapshotRestoring, "SnapshotRestoring"),
      json::name(E::Reconnecting, "Reconnecting"),
      json::name(E::Terminated, "Terminated"),
  };
};

template <>
struct Enum<proto::InputSyncMode> {
  using E = proto::InputSyncMode;
  static constexpr std::string_view name = "InputSyncMode";
  static constexpr std::array names = {json::name(E::Text, "Text"), json::name(E::Physical, "Physical")};
};

template <>
struct Record<proto::SlaveTelemetrySnapshot> {
  using R = proto::SlaveTelemetrySnapshot;
  static constexpr std::string_view name = "SlaveTelemetrySnapshot";
  static constexpr auto fields = std::tuple{
      field("profile_id", &R::profile_id),
      field("state", &R::state),
      field("last_applied_sequence", &R::last_applied_sequence),
      field("sequence_gap_count", &R::sequence_gap_count),
      field("queue_depth", &R::queue_depth),
      field("events_coalesced_count", &R::events_coalesced_count),
      field("events_dropped_count", &R::events_dropped_count),
      field("events_replayed_count", &R::events_replayed_count),
      field("events_resynced_count", &R::events_resynced_count),
      field("cdp_latency_p50_ms", &R::cdp_latency_p50_ms),
      field("cdp_latency_p95_ms", &R::cdp_latency_p95_ms),
      field("cdp_latency_p99_ms", &R::cdp_latency_p99_ms),
  };
};

template <>
struct Record<proto::SynchronizerTelemetrySnapshot> {
  using R = proto::SynchronizerTelemetrySnapshot;
  static constexpr std::string_view name = "SynchronizerTelemetrySnapshot";
  static constexpr auto fields = std::tuple{
      field("session_id", &R::session_id),
      field("master_profile_id", &R::master_profile_id),
      field("master_sequence", &R::master_sequence),
      field("events_captured_per_sec", &R::events_captured_per_sec),
      field("active_slaves_count", &R::active_slaves_count),
      field("slaves", &R::slaves),
  };
};

template <>
struct Record<proto::MacroStepResult> {
  using R = proto::MacroStepResult;
  static constexpr std::string_view name = "MacroStepResult";
  static constexpr std::string_view doc = " Result of executing a single macro action step";
  static constexpr std::string_view module = "brindlecrest_browser::macro_runner";
  static constexpr auto fields = std::tuple{
      field("step_index", &R::step_index),
      field("action_id", &R::action_id),
      field("action_type", &R::action_type),
      field("success", &R::success),
      field("error_message", &R::error_message).optional(),
      field("duration_ms", &R::duration_ms),
      field("error_category", &R::error_category).optional().omit_when_absent(),
      field("step_order", &R::step_order).optional().omit_when_absent(),
      field("macro_id", &R::macro_id).optional().omit_when_absent(),
      field("execution_attempt", &R::execution_attempt).optional().omit_when_absent(),
      field("target_fallback", &R::target_fallback).optional().omit_when_absent(),
  };
};

template <>
struct Record<proto::MacroExecutionReport> {
  using R = proto::MacroExecutionReport;
  static constexpr std::string_view name = "MacroExecutionReport";
  static constexpr std::string_view doc = " Complete execution report for an entire macro sequence";
  static constexpr std::string_view module = "brindlecrest_browser::macro_runner";
  static constexpr auto fields = std::tuple{
      field("sequence_id", &R::sequence_id),       field("total_steps", &R::total_steps),
      field("executed_steps", &R::executed_steps), field("successful_steps", &R::successful_steps),
      field("failed_steps", &R::failed_steps),     field("duration_ms", &R::duration_ms),
      field("step_results", &R::step_results),
  };
};

}  // namespace brindlecrest::core::json
