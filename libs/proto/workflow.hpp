#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "proto/id.hpp"
#include "proto/json_value.hpp"

namespace brindlecrest::proto {

class TypeCollection;
struct TypeDescription;

struct CompileLimits;
struct CompiledGraph;
struct WorkflowValidationError;

// Stored times and counts are kept exactly as read (64-bit); these turn them into values a
// caller can sleep on or loop over without overflow, saturating at the largest duration.
std::chrono::milliseconds saturating_ms(std::uint64_t ms);
std::chrono::milliseconds saturating_add(std::chrono::milliseconds a, std::chrono::milliseconds b);
std::size_t saturating_count(std::uint64_t count);

struct NodePosition {
  static constexpr std::string_view kDocumentation =
      " 2D Canvas coordinate position of a workflow node (excluded from canonical hash)";

  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const NodePosition&, const NodePosition&) = default;
};

struct ExecutionPolicy {
  static constexpr std::string_view kDocumentation = " Execution policy options per node";

  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::uint32_t> max_retries;
  bool continue_on_error = false;

  std::optional<std::chrono::milliseconds> timeout() const;

  friend bool operator==(const ExecutionPolicy&, const ExecutionPolicy&) = default;
};

// Variant order is part of the content hash.
enum class EdgeCondition : std::uint8_t { Always, OnSuccess, OnFailure, OnTrue, OnFalse };
enum class ClickType : std::uint8_t { Single, Double };
enum class MouseButton : std::uint8_t { Left, Middle, Right };
enum class ScreenshotMode : std::uint8_t { Viewport, FullPage, Clip };
enum class ImageFormat : std::uint8_t { Png, Jpeg, Webp };
enum class ComparisonOperator : std::uint8_t { Eq, NotEq, Gt, Gte, Lt, Lte, Contains, Exists };

// Documentation texts of the enumerations, for the front end's type descriptions.
inline constexpr std::string_view kEdgeConditionDoc = " Edge traversal condition";
inline constexpr std::string_view kClickTypeDoc = " Click mouse interaction type";
inline constexpr std::string_view kMouseButtonDoc = " Mouse button selector";
inline constexpr std::string_view kScreenshotModeDoc = " Screenshot capture target mode";
inline constexpr std::string_view kImageFormatDoc = " Image formats for screenshot captures";
inline constexpr std::string_view kComparisonOperatorDoc = " Comparison operators for condition checks";

// The keys leading to a value among the workflow's variables, in order.
struct VariablePath {
  static constexpr std::string_view kDocumentation = " Variable path addressing nested keys";

  std::vector<std::string> keys;
  friend bool operator==(const VariablePath&, const VariablePath&) = default;
};

struct Operand {
  static constexpr std::string_view kDocumentation = " Condition operand";

  struct Literal {
    JsonValue value;
    friend bool operator==(const Literal&, const Literal&) = default;
  };
  struct Variable {
    VariablePath path;
    friend bool operator==(const Variable&, const Variable&) = default;
  };
  std::variant<Literal, Variable> value;

  static Operand literal(JsonValue v) { return {Literal{std::move(v)}}; }
  static Operand variable(VariablePath p) { return {Variable{std::move(p)}}; }

  friend bool operator==(const Operand&, const Operand&) = default;
};

struct ConditionConfig {
  static constexpr std::string_view kDocumentation = " Configuration for conditional evaluation";

  Operand left;
  ComparisonOperator op = ComparisonOperator::Eq;  // JSON key "operator"
  Operand right;
  friend bool operator==(const ConditionConfig&, const ConditionConfig&) = default;
};

// The alternatives carry no member initializers: a nested class's initializers are not yet
// usable inside its enclosing class, which would leave the variant without a default
// constructor. Aggregate initialization still zeroes them.
struct WaitKind {
  static constexpr std::string_view kDocumentation = " Wait node modes";

  struct Duration {
    std::uint64_t duration_ms;
    friend bool operator==(const Duration&, const Duration&) = default;
  };
  struct NetworkIdle {
    std::uint64_t timeout_ms;
    friend bool operator==(const NetworkIdle&, const NetworkIdle&) = default;
  };
  struct DomStable {
    std::uint64_t timeout_ms;
    friend bool operator==(const DomStable&, const DomStable&) = default;
  };
  std::variant<Duration, NetworkIdle, DomStable> value;

  // The wait's one time field as a duration, saturating.
  std::chrono::milliseconds duration() const;

  friend bool operator==(const WaitKind&, const WaitKind&) = default;
};

struct LoopKind {
  static constexpr std::string_view kDocumentation = " Loop execution modes";

  struct Count {
    std::uint64_t max_iterations;
    friend bool operator==(const Count&, const Count&) = default;
  };
  struct WhileCondition {
    ConditionConfig condition;
    std::uint64_t max_iterations;
    friend bool operator==(const WhileCondition&, const WhileCondition&) = default;
  };
  struct ForEach {
    VariablePath collection;
    VariableName item_variable;
    friend bool operator==(const ForEach&, const ForEach&) = default;
  };
  std::variant<Count, WhileCondition, ForEach> value;

  // The iteration cap of Count and WhileCondition, saturating; nullopt for ForEach.
  std::optional<std::size_t> iteration_limit() const;

  friend bool operator==(const LoopKind&, const LoopKind&) = default;
};

struct ClipRegion {
  static constexpr std::string_view kDocumentation = " Sub-region clipping coordinates for screenshots";

  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  std::optional<double> scale;
  friend bool operator==(const ClipRegion&, const ClipRegion&) = default;
};

struct TargetDefinition;

struct SelectorConfig {
  static constexpr std::string_view kDocumentation = " 3-Tier Self-Healing Tri-Selector configuration";

  std::string primary;
  std::optional<std::string> fallback_xpath;
  std::optional<std::string> semantic_anchor;

  // The target's primary selector and fallback XPath, and as anchor its text hint, else its
  // anchor's text. Never fails.
  static SelectorConfig from_target(const TargetDefinition& target);
  friend bool operator==(const SelectorConfig&, const SelectorConfig&) = default;
};

struct WorkflowRef {
  static constexpr std::string_view kDocumentation = " Reference to a sub-workflow";

  WorkflowId workflow_id;
  std::optional<ContentHash> content_hash;
  friend bool operator==(const WorkflowRef&, const WorkflowRef&) = default;
};

// Which of the thirteen node kinds a node is; the order is part of the content hash.
enum class NodeType : std::uint8_t {
  Start,
  Navigate,
  Click,
  TypeText,
  Wait,
  Condition,
  Loop,
  Screenshot,
  Evaluate,
  Reload,
  Hover,
  Scroll,
  WorkflowCall,
};

struct NodeKind {
  static constexpr std::string_view kDocumentation = " Strongly-typed AST node definition";

  struct Start {
    friend bool operator==(const Start&, const Start&) = default;
  };
  struct Navigate {
    std::string url;
    std::optional<std::string> wait_until;
    friend bool operator==(const Navigate&, const Navigate&) = default;
  };
  struct Click {
    SelectorConfig selector;
    ClickType click_type = ClickType::Single;
    MouseButton mouse_button = MouseButton::Left;
    std::optional<std::uint64_t> wait_before_ms;
    std::optional<std::uint64_t> wait_after_ms;
    friend bool operator==(const Click&, const Click&) = default;
  };
  struct TypeText {
    std::string text;
    std::optional<SelectorConfig> selector;
    std::optional<std::uint64_t> delay_ms;
    std::optional<bool> clear_before_typing;
    friend bool operator==(const TypeText&, const TypeText&) = default;
  };
  struct Wait {
    WaitKind wait;
    friend bool operator==(const Wait&, const Wait&) = default;
  };
  struct Condition {
    ConditionConfig condition;
    friend bool operator==(const Condition&, const Condition&) = default;
  };
  struct Loop {
    LoopKind loop;
    friend bool operator==(const Loop&, const Loop&) = default;
  };
  struct Screenshot {
    ScreenshotMode mode = ScreenshotMode::Viewport;
    std::optional<ClipRegion> clip;
    ImageFormat format = ImageFormat::Png;
    friend bool operator==(const Screenshot&, const Screenshot&) = default;
  };
  struct Evaluate {
    std::string expression;
    std::optional<VariablePath> return_variable;
    friend bool operator==(const Evaluate&, const Evaluate&) = default;
  };
  struct Reload {
    friend bool operator==(const Reload&, const Reload&) = default;
  };
  struct Hover {
    SelectorConfig selector;
    friend bool operator==(const Hover&, const Hover&) = default;
  };
  struct Scroll {
    std::optional<double> relative_x;
    std::optional<double> relative_y;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  struct WorkflowCall {
    WorkflowRef workflow_ref;
    JsonMap input_parameters;
    friend bool operator==(const WorkflowCall&, const WorkflowCall&) = default;
  };

  // Alternative index == NodeType.
  using Value = std::variant<Start, Navigate, Click, TypeText, Wait, Condition, Loop, Screenshot, Evaluate, Reload,
                             Hover, Scroll, WorkflowCall>;
  Value value;

  NodeType type() const { return static_cast<NodeType>(value.index()); }

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  // Converts the older node form: a free type text (any letter case) and its loose data
  // object. Only an unknown type text fails, with the reader's message.
  static core::Result<NodeKind, core::json::JsonError> from_legacy(std::string_view type, const JsonValue* data);

  friend bool operator==(const NodeKind&, const NodeKind&) = default;
};

// The first structural fault of a workflow definition. `node` is the repeated or missing
// node's id, `edge` the id of the edge that names a missing node.
struct WorkflowStructureError {
  enum class Kind : std::uint8_t {
    EmptyWorkflowId,
    EmptyNodeId,
    DuplicateNodeId,
    EmptyEdgeId,
    MissingSourceNode,
    MissingTargetNode,
  };
  Kind kind = Kind::EmptyWorkflowId;
  std::string node;
  std::string edge;

  std::string display() const;
  friend bool operator==(const WorkflowStructureError&, const WorkflowStructureError&) = default;
};

struct WorkflowNode {
  static constexpr std::string_view kDocumentation = " Canvas step node";

  StepId id;
  NodePosition position;
  ExecutionPolicy policy;
  NodeKind kind;
  // What the studio keeps of the node (its editor fields, the user's label), as given. It is
  // neither run nor part of the content hash.
  std::optional<JsonValue> data;

  // The user's label: the text under "label" in `data`, trimmed, at most kMaxShownLabelChars
  // characters ("…" ending a longer one); none when it is missing, not a text, or blank.
  std::optional<std::string> label() const;
  // Switched off in the studio ("disabled": true in `data`): a run passes it by without acting.
  bool disabled() const;

  friend bool operator==(const WorkflowNode&, const WorkflowNode&) = default;
};

// How much a node's `data` may hold, as compact JSON text; a node beyond it is refused.
inline constexpr std::size_t kMaxNodeDataBytes = 256 * 1024;
inline constexpr std::size_t kMaxShownLabelChars = 200;

struct WorkflowEdge {
  static constexpr std::string_view kDocumentation = " Directed edge between workflow nodes";

  EdgeId id;
  StepId source;
  StepId target;
  EdgeCondition condition = EdgeCondition::Always;
  friend bool operator==(const WorkflowEdge&, const WorkflowEdge&) = default;
};

struct WorkflowParameter {
  static constexpr std::string_view kDocumentation = " Parameter schema declaration for shareable workflows";

  ParameterName name;
  std::string type;
  std::string label;
  std::optional<std::string> description;
  std::optional<JsonValue> default_value;
  bool required = false;
  friend bool operator==(const WorkflowParameter&, const WorkflowParameter&) = default;
};

struct WorkflowDefinition {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  static constexpr std::string_view kDocumentation = " Pure Semantic AST Workflow Definition";

  std::uint32_t schema_version = 2;
  WorkflowId id;
  std::string name;
  std::string description;
  std::string author;
  std::string created_at;
  std::string updated_at;
  std::string checksum;
  std::vector<WorkflowParameter> parameters;
  JsonMap variables;
  std::vector<WorkflowNode> nodes;
  std::vector<WorkflowEdge> edges;

  // The structural checks: a non-blank workflow id, non-blank unique node ids, non-blank
  // edge ids, and edges between known nodes. Returns the first failure.
  core::Result<void, WorkflowStructureError> validate() const;

  // The structural graph checks of compilation for this one workflow, and the resolution of
  // every node's successors (declared with the compiler in proto/compile.hpp).
  core::Result<CompiledGraph, WorkflowValidationError> validate_graph(const CompileLimits& limits) const;

  // The canonical bytes of what the workflow does (not its name, layout or list order).
  std::string canonical_bytes() const;
  // "sha256:" and the 64 lowercase hex digits of the canonical bytes' digest.
  std::string content_hash() const;
  void update_checksum();
  // False for an empty checksum; otherwise whether it equals the content hash exactly.
  bool verify_checksum() const;

  friend bool operator==(const WorkflowDefinition&, const WorkflowDefinition&) = default;
};

}  // namespace brindlecrest::proto
