#pragma once

// The reading forms of a workflow: the whole definition and the node as they arrive, before
// the lenient version and the older node form are settled. One table each, read by both the
// value readers and the text readers; the writers use the model's own tables.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "proto/record_tables.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::proto::codec {

// A schema version as an integer or as a version text such as "1" or "1.0.0".
struct LenientVersion {
  std::uint32_t value = 2;
};

inline constexpr std::string_view kLenientVersionExpect = "a u32 integer or a version string like '1' or '1.0.0'";

// The whole text as a decimal u32 (one leading "+" allowed), else the part before the first
// ".", else 2.
std::uint32_t version_from_text(std::string_view text);

// A node as written: the current form under "kind", or the older form under "type"/"data".
struct RawNode {
  StepId id;
  NodePosition position;
  ExecutionPolicy policy;
  std::optional<NodeKind> kind;
  std::optional<std::string> type;
  std::optional<JsonValue> data;
};

// A node read through RawNode and built into the model's node.
struct NodeIn {
  WorkflowNode node;
};

// Builds the node from its reading form: "kind" wins, else the older form, else "kind" is
// missing. Coordinates and clip regions must be finite.
core::Result<WorkflowNode, core::json::JsonError> build_node(RawNode raw);

struct DefinitionForm {
  LenientVersion schema_version;
  WorkflowId id;
  std::string name;
  std::string description;
  std::string author;
  std::string created_at;
  std::string updated_at;
  std::string checksum;
  std::vector<WorkflowParameter> parameters;
  JsonMap variables;
  std::vector<NodeIn> nodes;
  std::vector<WorkflowEdge> edges;

  WorkflowDefinition into_definition() &&;
};

}  // namespace brindlecrest::proto::codec

namespace brindlecrest::core::json {

template <>
struct Codec<proto::codec::LenientVersion> {
  using V = proto::codec::LenientVersion;
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, V& out) {
    if (n.is_u64()) {
      // Beyond 32 bits there is no version to keep; taking the low bits would name another one.
      if (n.u64_value() > std::numeric_limits<std::uint32_t>::max())
        return Err(invalid_value(found_text(n), proto::codec::kLenientVersionExpect));
      out.value = static_cast<std::uint32_t>(n.u64_value());
      return Ok;
    }
    if (n.is_i64()) return Err(invalid_value(found_text(n), proto::codec::kLenientVersionExpect));
    if (n.is_string()) {
      out.value = proto::codec::version_from_text(n.string());
      return Ok;
    }
    return Err(invalid_type(found_text(n), proto::codec::kLenientVersionExpect));
  }
  static rec::TextResult read_text(TextReader& r, V& out);
  static void write_text(std::string& out, const V& v) { append_u64(out, v.value); }
  static Value write_value(const V& v) { return Value(static_cast<std::uint64_t>(v.value)); }
  static std::string type_name() { return "u32"; }
};

template <>
struct Record<proto::codec::RawNode> {
  using R = proto::codec::RawNode;
  static constexpr std::string_view name = "RawNode";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("position", &R::position).defaulted().array_default(),
      field("policy", &R::policy).defaulted().array_default(),
      field("kind", &R::kind).optional(),
      field("type", &R::type).optional(),
      field("data", &R::data).optional(),
  };
};

template <>
struct Codec<proto::codec::NodeIn> {
  using V = proto::codec::NodeIn;
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, V& out) {
    proto::codec::RawNode raw;
    RETURN_IF_ERROR(Codec<proto::codec::RawNode>::template read_node<H>(n, raw));
    ASSIGN_OR_RETURN(out.node, proto::codec::build_node(std::move(raw)));
    return Ok;
  }
  static rec::TextResult read_text(TextReader& r, V& out);
  static void write_text(std::string& out, const V& v) { Codec<proto::WorkflowNode>::write_text(out, v.node); }
  static Value write_value(const V& v) { return Codec<proto::WorkflowNode>::write_value(v.node); }
  static std::string type_name() { return "WorkflowNode"; }
};

template <>
struct Record<proto::codec::DefinitionForm> {
  using R = proto::codec::DefinitionForm;
  static constexpr std::string_view name = "WorkflowDefinition";
  static constexpr auto fields = workflow_definition_fields<R>();
};

}  // namespace brindlecrest::core::json

namespace brindlecrest::core::json::types {

// The lenient reading forms describe what they read into.
template <>
struct Describe<proto::codec::LenientVersion> {
  static DescPtr describe(TypeCollection& types) { return types::describe<std::uint32_t>(types); }
};
template <>
struct Describe<proto::codec::NodeIn> {
  static DescPtr describe(TypeCollection& types) { return types::describe<proto::WorkflowNode>(types); }
};

}  // namespace brindlecrest::core::json::types
