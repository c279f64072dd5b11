#pragma once

// The field tables of the model's records: one declaration per record and enumeration that
// the JSON readers and writers and the front end's type descriptions are driven by. Kept out
// of the record headers so only JSON users pay for the templates.

#include "core/json/record.hpp"
#include "core/json/type_describe.hpp"
#include "proto/id.hpp"
#include "proto/settings.hpp"
#include "proto/type_collection.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::core::json {

// Identifiers are JSON strings, described under their own type names.
template <class Tag>
struct Codec<proto::Identifier<Tag>> {
  using Id = proto::Identifier<Tag>;
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, Id& out) {
    std::string text;
    RETURN_IF_ERROR(Codec<std::string>::template read_node<H>(n, text));
    out = Id(std::move(text));
    return Ok;
  }
  static rec::TextResult read_text(TextReader& r, Id& out) {
    std::string text;
    RETURN_IF_ERROR(Codec<std::string>::read_text(r, text));
    out = Id(std::move(text));
    return Ok;
  }
  static void write_text(std::string& out, const Id& v) { append_string(out, v.view()); }
  static Value write_value(const Id& v) { return Value(v.text()); }
  static std::string type_name() { return std::string(Tag::kTypeName); }
};

// A variable path is its list of keys.
template <>
struct Codec<proto::VariablePath> {
  using P = proto::VariablePath;
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, P& out) {
    return Codec<std::vector<std::string>>::template read_node<H>(n, out.keys);
  }
  static rec::TextResult read_text(TextReader& r, P& out) {
    return Codec<std::vector<std::string>>::read_text(r, out.keys);
  }
  static void write_text(std::string& out, const P& v) { Codec<std::vector<std::string>>::write_text(out, v.keys); }
  static Value write_value(const P& v) { return Codec<std::vector<std::string>>::write_value(v.keys); }
  static std::string type_name() { return "VariablePath"; }
};

}  // namespace brindlecrest::core::json

// Their type descriptions, for the front end's bindings.
namespace brindlecrest::core::json::types {

// An identifier is a text under its own name: a record of one unnamed field.
template <class Tag>
struct Describe<proto::Identifier<Tag>> {
  struct Table {
    static constexpr std::string_view doc = Tag::kDocumentation;
    static constexpr std::string_view module = proto::kIdModule;
  };
  static DescPtr describe(TypeCollection& types) {
    return detail::named<Table>(types, Tag::kTypeName, [](TypeCollection& c) {
      return make(RecordDesc{std::vector<FieldRecord>{field_of(c.string_type())}, {}});
    });
  }
};

template <>
struct Describe<proto::VariablePath> {
  struct Table {
    static constexpr std::string_view doc = proto::VariablePath::kDocumentation;
    static constexpr std::string_view module = proto::kWorkflowModule;
  };
  static DescPtr describe(TypeCollection& types) {
    return detail::named<Table>(types, "VariablePath", [](TypeCollection& c) {
      return make(RecordDesc{std::vector<FieldRecord>{field_of(c.list_of(c.string_type()))}, {}});
    });
  }
};

}  // namespace brindlecrest::core::json::types

namespace brindlecrest::core::json {

// ---- workflow enumerations ----

template <>
struct Enum<proto::EdgeCondition> {
  using E = proto::EdgeCondition;
  static constexpr std::string_view name = "EdgeCondition";
  static constexpr std::string_view doc = proto::kEdgeConditionDoc;
  static constexpr std::array names = {
      json::name(E::Always, "Always", {"always"}),
      json::name(E::OnSuccess, "OnSuccess", {"onSuccess", "on_success"}),
      json::name(E::OnFailure, "OnFailure", {"onFailure", "on_failure"}),
      json::name(E::OnTrue, "OnTrue", {"onTrue", "on_true"}),
      json::name(E::OnFalse, "OnFalse", {"onFalse", "on_false"}),
  };
};

template <>
struct Enum<proto::ClickType> {
  using E = proto::ClickType;
  static constexpr std::string_view name = "ClickType";
  static constexpr std::string_view doc = proto::kClickTypeDoc;
  static constexpr std::array names = {
      json::name(E::Single, "Single", {"single", "SINGLE"}),
      json::name(E::Double, "Double", {"double", "DOUBLE"}),
  };
  // The error lists capitals first, although the mixed-case name is the one written.
  static constexpr std::array<std::string_view, 6> accepted = {"SINGLE", "Single", "single",
                                                               "DOUBLE", "Double", "double"};
};

template <>
struct Enum<proto::MouseButton> {
  using E = proto::MouseButton;
  static constexpr std::string_view name = "MouseButton";
  static constexpr std::string_view doc = proto::kMouseButtonDoc;
  static constexpr std::array names = {
      json::name(E::Left, "Left", {"left", "LEFT"}),
      json::name(E::Middle, "Middle", {"middle", "MIDDLE"}),
      json::name(E::Right, "Right", {"right", "RIGHT"}),
  };
  static constexpr std::array<std::string_view, 9> accepted = {"LEFT",   "Left",  "left",  "MIDDLE", "Middle",
                                                               "middle", "RIGHT", "Right", "right"};
};

template <>
struct Enum<proto::ScreenshotMode> {
  using E = proto::ScreenshotMode;
  static constexpr std::string_view name = "ScreenshotMode";
  static constexpr std::string_view doc = proto::kScreenshotModeDoc;
  static constexpr std::array names = {json::name(E::Viewport, "Viewport"), json::name(E::FullPage, "FullPage"),
                                       json::name(E::Clip, "Clip")};
};

template <>
struct Enum<proto::ImageFormat> {
  using E = proto::ImageFormat;
  static constexpr std::string_view name = "ImageFormat";
  static constexpr std::string_view doc = proto::kImageFormatDoc;
  static constexpr std::array names = {json::name(E::Png, "Png"), json::name(E::Jpeg, "Jpeg"),
                                       json::name(E::Webp, "Webp")};
};

template <>
struct Enum<proto::ComparisonOperator> {
  using E = proto::ComparisonOperator;
  static constexpr std::string_view name = "ComparisonOperator";
  static constexpr std::string_view doc = proto::kComparisonOperatorDoc;
  static constexpr std::array names = {
      json::name(E::Eq, "Eq"),
      json::name(E::NotEq, "NotEq"),
      json::name(E::Gt, "Gt"),
      json::name(E::Gte, "Gte"),
      json::name(E::Lt, "Lt"),
      json::name(E::Lte, "Lte"),
      json::name(E::Contains, "Contains"),
      json::name(E::Exists, "Exists"),
  };
};

// ---- small workflow records ----

template <>
struct Record<proto::NodePosition> {
  using R = proto::NodePosition;
  static constexpr std::string_view name = "NodePosition";
  static constexpr std::string_view doc = R::kDocumentation;
  static constexpr auto fields = std::tuple{field("x", &R::x), field("y", &R::y)};
};

template <>
struct Record<proto::ExecutionPolicy> {
  using R = proto::ExecutionPolicy;
  static constexpr std::string_view name = "ExecutionPolicy";
  static constexpr std::string_view doc = R::kDocumentation;
  static constexpr auto fields = std::tuple{
      field("timeout_ms", &R::timeout_ms).optional().omit_when_absent().array_default(),
      field("max_retries", &R::max_retries).optional().omit_when_absent().array_default(),
      field("continue_on_error", &R::continue_on_error).defaulted().array_default(),
  };
};

template <>
struct Record<proto::SelectorConfig> {
  using R = proto::SelectorConfig;
  static constexpr std::string_view name = "SelectorConfig";
  static constexpr std::string_view doc = R::kDocumentation;
  static constexpr auto fields = std::tuple{
      field("primary", &R::primary),
      field("fallback_xpath", &R::fallback_xpath).optional().omit_when_absent().array_default(),
      field("semantic_anchor", &R::semantic_anchor).optional().omit_when_absent().array_default(),
  };
};

template <>
struct Record<proto::WorkflowRef> {
  using R = proto::WorkflowRef;
  static constexpr std::string_view name = "WorkflowRef";
  static constexpr std::string_view doc = R::kDocumentation;
  static constexpr auto fields = std::tuple{
      field("workflow_id", &R::workflow_id),
      field("content_hash", &R::content_hash).optional().omit_when_absent().array_default(),
  };
};

template <>
struct Record<proto::ClipRegion> {
  using R = proto::ClipRegion;
  static constexpr std::string_view name = "ClipRegion";
  static constexpr std::string_view doc = R::kDocumentation;
  static constexpr auto fields = std::tuple{
      field("x", &R::x),
      field("y", &R::y),
      field("width", &R::width),
      field("height", &R::height),
      field("scale", &R::scale).optional().omit_when_absent().array_default(),
  };
};

template <>
struct Enum<decltype(proto::Operand::value)> {
  static constexpr std::string_view name = "Operand";
  static constexpr std::string_view doc = proto::Operand::kDocumentation;
  static constexpr auto layout = external();
  static constexpr auto variants = std::tuple{
      newtype("Literal", &proto::Operand::Literal::value),
      newtype("Variable", &proto::Operand::Variable::path),
  };
};

template <>
struct Record<proto::ConditionConfig> {
  using R = proto::ConditionConfig;
  static constexpr std::string_view name = "ConditionConfig";
  static constexpr std::string_view doc = R::kDocumentation;
  static constexpr auto fields =
      std::tuple{field("left", &R::left), field("operator", &R::op), field("right", &R::right)};
};

template <>
struct Record<proto::WaitKind::Duration> {
  static constexpr std::string_view name = "Duration";
  static constexpr auto fields = std::tuple{field("duration_ms", &proto::WaitKind::Duration::duration_ms)};
};
template <>
struct Record<proto::WaitKind::NetworkIdle> {
  static constexpr std::string_view name = "NetworkIdle";
  static constexpr auto fields = std::tuple{field("timeout_ms", &proto::WaitKind::NetworkIdle::timeout_ms)};
};
template <>
struct Record<proto::WaitKind::DomStable> {
  static constexpr std::string_view name = "DomStable";
  static constexpr auto fields = std::tuple{field("timeout_ms", &proto::WaitKind::DomStable::timeout_ms)};
};
template <>
struct Enum<decltype(proto::WaitKind::value)> {
  static constexpr std::string_view name = "WaitKind";
  static constexpr std::string_view doc = proto::WaitKind::kDocumentation;
  static constexpr auto layout = external();
  static constexpr auto variants = std::tuple{
      struct_variant<proto::WaitKind::Duration>("Duration"),
      struct_variant<proto::WaitKind::NetworkIdle>("NetworkIdle"),
      struct_variant<proto::WaitKind::DomStable>("DomStable"),
  };
};

template <>
struct Record<proto::LoopKind::Count> {
  static constexpr std::string_view name = "Count";
  static constexpr auto fields = std::tuple{field("max_iterations", &proto::LoopKind::Count::max_iterations)};
};
template <>
struct Record<proto::LoopKind::WhileCondition> {
  using R = proto::LoopKind::WhileCondition;
  static constexpr std::string_view name = "WhileCondition";
  static constexpr auto fields =
      std::tuple{field("condition", &R::condition), field("max_iterations", &R::max_iterations)};
};
template <>
struct Record<proto::LoopKind::ForEach> {
  using R = proto::LoopKind::ForEach;
  static constexpr std::string_view name = "ForEach";
  static constexpr auto fields =
      std::tuple{field("collection", &R::collection), field("item_variable", &R::item_variable)};
};
template <>
struct Enum<decltype(proto::LoopKind::value)> {
  static constexpr std::string_view name = "LoopKind";
  static constexpr std::string_view doc = proto::LoopKind::kDocumentation;
  static constexpr auto layout = external();
  static constexpr auto variants = std::tuple{
      struct_variant<proto::LoopKind::Count>("Count"),
      struct_variant<proto::LoopKind::WhileCondition>("WhileCondition"),
      struct_variant<proto::LoopKind::ForEach>("ForEach"),
  };
};

// ---- node kinds ----

template <>
struct Record<proto::NodeKind::Navigate> {
  using R = proto::NodeKind::Navigate;
  static constexpr std::string_view name = "Navigate";
  static constexpr auto fields = std::tuple{
      field("url", &R::url),
      field("wait_until", &R::wait_until).optional().omit_when_absent().array_default(),
  };
};
template <>
struct Record<proto::NodeKind::Click> {
  using R = proto::NodeKind::Click;
  static constexpr std::string_view name = "Click";
  static constexpr auto fields = std::tuple{
      field("selector", &R::selector),
      field("click_type", &R::click_type),
      field("mouse_button", &R::mouse_button),
      field("wait_before_ms", &R::wait_before_ms).optional().omit_when_absent().array_default(),
      field("wait_after_ms", &R::wait_after_ms).optional().omit_when_absent().array_default(),
  };
};
template <>
struct Record<proto::NodeKind::TypeText> {
  using R = proto::NodeKind::TypeText;
  static constexpr std::string_view name = "TypeText";
  static constexpr auto fields = std::tuple{
      field("text", &R::text),
      field("selector", &R::selector).optional().omit_when_absent().array_default(),
      field("delay_ms", &R::delay_ms).optional().omit_when_absent().array_default(),
      field("clear_before_typing", &R::clear_before_typing).optional().omit_when_absent().array_default(),
  };
};
template <>
struct Record<proto::NodeKind::Screenshot> {
  using R = proto::NodeKind::Screenshot;
  static constexpr std::string_view name = "Screenshot";
  static constexpr auto fields = std::tuple{
      field("mode", &R::mode),
      field("clip", &R::clip).optional().omit_when_absent(),
      field("format", &R::format),
  };
};
template <>
struct Record<proto::NodeKind::Evaluate> {
  using R = proto::NodeKind::Evaluate;
  static constexpr std::string_view name = "Evaluate";
  static constexpr auto fields = std::tuple{
      field("expression", &R::expression),
      field("return_variable", &R::return_variable).optional().omit_when_absent().array_default(),
  };
};
template <>
struct Record<proto::NodeKind::Hover> {
  using R = proto::NodeKind::Hover;
  static constexpr std::string_view name = "Hover";
  static constexpr auto fields = std::tuple{field("selector", &R::selector)};
};
template <>
struct Record<proto::NodeKind::Scroll> {
  using R = proto::NodeKind::Scroll;
  static constexpr std::string_view name = "Scroll";
  static constexpr auto fields = std::tuple{
      field("relative_x", &R::relative_x).optional().omit_when_absent().array_default(),
      field("relative_y", &R::relative_y).optional().omit_when_absent().array_default(),
  };
};
template <>
struct Record<proto::NodeKind::WorkflowCall> {
  using R = proto::NodeKind::WorkflowCall;
  static constexpr std::string_view name = "WorkflowCall";
  static constexpr auto fields = std::tuple{
      field("workflow_ref", &R::workflow_ref),
      field("input_parameters", &R::input_parameters).defaulted().array_default(),
  };
};

template <>
struct Enum<proto::NodeKind::Value> {
  using K = proto::NodeKind;
  static constexpr std::string_view name = "NodeKind";
  static constexpr std::string_view doc = K::kDocumentation;
  static constexpr auto layout = adjacent("type", "config");
  static constexpr auto variants = std::tuple{
      unit<K::Start>("Start"),
      struct_variant<K::Navigate>("Navigate"),
      struct_variant<K::Click>("Click"),
      struct_variant<K::TypeText>("TypeText"),
      newtype("Wait", &K::Wait::wait),
      newtype("Condition", &K::Condition::condition),
      newtype("Loop", &K::Loop::loop),
      struct_variant<K::Screenshot>("Screenshot"),
      struct_variant<K::Evaluate>("Evaluate"),
      unit<K::Reload>("Reload"),
      struct_variant<K::Hover>("Hover"),
      struct_variant<K::Scroll>("Scroll"),
      struct_variant<K::WorkflowCall>("WorkflowCall"),
  };
};

// ---- definition, nodes, edges, parameters ----

// The node's older `type`/`data` form is read by the workflow JSON readers; this table is
// the current form.
template <>
struct Record<proto::WorkflowNode> {
  using R = proto::WorkflowNode;
  static constexpr std::string_view name = "WorkflowNode";
  static constexpr std::string_view doc = R::kDocumentation;
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("position", &R::position).defaulted(),
      field("policy", &R::policy).defaulted(),
      field("kind", &R::kind),
      field("data", &R::data).optional().omit_when_absent().array_default(),
  };
};

template <>
struct Record<proto::WorkflowEdge> {
  using R = proto::WorkflowEdge;
  static constexpr std::string_view name = "WorkflowEdge";
  static constexpr std::string_view doc = R::kDocumentation;
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("source", &R::source),
      field("target", &R::target),
      field("condition", &R::condition).defaulted().array_default(),
  };
};

template <>
struct Record<proto::WorkflowParameter> {
  using R = proto::WorkflowParameter;
  static constexpr std::string_view name = "WorkflowParameter";
  static constexpr std::string_view doc = R::kDocumentation;
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("type", &R::type),
      field("label", &R::label),
      field("description", &R::description).optional().omit_when_absent().array_default(),
      field("default_value", &R::default_value).optional().omit_when_absent().array_default(),
      field("required", &R::required).defaulted().array_default(),
  };
};

// The definition's keys, for the model's record and for any reading form with members of the
// same names (the codec's lenient form differs only in the version's and the nodes' types).
template <class R>
constexpr auto workflow_definition_fields() {
  return std::tuple{
      field("schema_version", &R::schema_version).defaulted().array_default(),
      field("id", &R::id),
      field("name", &R::name).defaulted().array_default(),
      field("description", &R::description).defaulted().array_default(),
      field("author", &R::author).defaulted().array_default(),
      field("created_at", &R::created_at).defaulted().array_default(),
      field("updated_at", &R::updated_at).defaulted().array_default(),
      field("checksum", &R::checksum).defaulted().array_default(),
      field("parameters", &R::parameters).defaulted().array_default(),
      field("variables", &R::variables).defaulted().array_default(),
      field("nodes", &R::nodes).defaulted().array_default(),
      field("edges", &R::edges).defaulted().array_default(),
  };
}

template <>
struct Record<proto::WorkflowDefinition> {
  using R = proto::WorkflowDefinition;
  static constexpr std::string_view name = "WorkflowDefinition";
  static constexpr std::string_view doc = R::kDocumentation;
  static constexpr auto fields = workflow_definition_fields<R>();
};

// ---- settings ----

template <>
struct Record<proto::BehaviorSettings> {
  using R = proto::BehaviorSettings;
  static constexpr std::string_view name = "BehaviorSettings";
  static constexpr std::string_view doc = R::kDocumentation;
  static constexpr auto fields = std::tuple{
      field("check_profile_proxies_on_startup", &R::check_profile_proxies_on_startup)
          .defaulted()
          .array_default()
          .doc(" On app launch, test the proxy of every profile once and show the result on the\n Profiles page."),
      field("close_to_tray", &R::close_to_tray)
          .defaulted()
          .array_default()
          .doc(" Closing the main window keeps the app (and every running profile) alive in the system\n"
               " tray instead of quitting. Quitting is then done from the tray menu."),
  };
};

template <>
struct Record<proto::AppSettings> {
  using R = proto::AppSettings;
  static constexpr std::string_view name = "AppSettings";
  static constexpr auto fields = std::tuple{
      field("min_available_ram_mb", &R::min_available_ram_mb),
      field("max_cpu_percent", &R::max_cpu_percent),
      field("max_active_browsers", &R::max_active_browsers),
      field("max_active_light_workers", &R::max_active_light_workers),
      field("log_retention_days", &R::log_retention_days),
      field("cdp_timeout_ms", &R::cdp_timeout_ms),
      field("behaviors", &R::behaviors).defaulted().array_default().doc(" Automatic actions the app takes on its own."),
  };
};

template <>
struct Record<proto::CasGcReport> {
  using R = proto::CasGcReport;
  static constexpr std::string_view name = "CasGcReport";
  static constexpr auto fields = std::tuple{
      field("total_chunks_scanned", &R::total_chunks_scanned),
      field("active_chunks", &R::active_chunks),
      field("reclaimed_chunks", &R::reclaimed_chunks),
      field("reclaimed_bytes", &R::reclaimed_bytes),
      field("duration_ms", &R::duration_ms),
      field("dry_run", &R::dry_run),
  };
};

}  // namespace brindlecrest::core::json
