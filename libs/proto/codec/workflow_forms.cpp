/*
 * Turns what the readers parsed into the model's types: a version given as text becomes a u32, and
 * a raw node in either form becomes a checked node. The text codecs fill a raw form first and then
 * pass it to build_node or version_from_text, the same functions the value readers call, so both
 * routes follow one set of rules. A complete definition form is finally moved field by field into
 * the model.
 */
#include "proto/codec/workflow_forms.hpp"

#include <cmath>
#include <utility>

namespace brindlecrest::proto::codec {

namespace {

// The range is tested after each digit, so v is at most 4294967295 before the next step and the
// 64-bit product cannot wrap, however long the text is. A lone "+" gives nothing.
std::optional<std::uint32_t> decimal_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

core::Result<void, core::json::JsonError> finite(double v) {
  if (std::isfinite(v)) return core::Ok;
  return core::Err(core::json::invalid_value(core::json::found_f64(v), "a finite f64"));
}

// Numbers that reach a page or a file must survive being written and read back.
core::Result<void, core::json::JsonError> check_finite(const WorkflowNode& node) {
  RETURN_IF_ERROR(finite(node.position.x));
  RETURN_IF_ERROR(finite(node.position.y));
  if (const auto* shot = node.kind.get_if<NodeKind::Screenshot>(); shot && shot->clip) {
    const ClipRegion& c = *shot->clip;
    RETURN_IF_ERROR(finite(c.x));
    RETURN_IF_ERROR(finite(c.y));
    RETURN_IF_ERROR(finite(c.width));
    RETURN_IF_ERROR(finite(c.height));
    if (c.scale) RETURN_IF_ERROR(finite(*c.scale));
  }
  if (const auto* scroll = node.kind.get_if<NodeKind::Scroll>()) {
    if (scroll->relative_x) RETURN_IF_ERROR(finite(*scroll->relative_x));
    if (scroll->relative_y) RETURN_IF_ERROR(finite(*scroll->relative_y));
  }
  return core::Ok;
}

}  // namespace

std::uint32_t version_from_text(std::string_view text) {
  if (auto v = decimal_u32(text)) return *v;
  // For "1.0.0" the whole text fails at the dot and the part before it gives 1. Without a dot the
  // same text fails twice, so "4294967296" ends at 2, not at an error.
  if (auto v = decimal_u32(text.substr(0, text.find('.')))) return *v;
  return 2;
}

core::Result<WorkflowNode, core::json::JsonError> build_node(RawNode raw) {
  WorkflowNode node;
  node.id = std::move(raw.id);
  node.position = raw.position;
  node.policy = raw.policy;
  if (raw.kind) {
    node.kind = std::move(*raw.kind);
  } else if (raw.type) {
    // from_legacy reads raw.data through a pointer, so data may be moved into node.data only after
    // this call.
    ASSIGN_OR_RETURN(node.kind, NodeKind::from_legacy(*raw.type, raw.data ? &*raw.data : nullptr));
  } else {
    return core::Err(core::json::missing_field("kind"));
  }
  RETURN_IF_ERROR(check_finite(node));
  // Kept whole beside the kind: the studio's fields and the user's label are stored, read back,
  // exported and imported with the node.
  if (raw.data) {
    // Measured as compact text, so whitespace in the input does not count; a size equal to the
    // limit passes.
    if (const std::size_t size = core::json::write_compact(*raw.data).size(); size > kMaxNodeDataBytes)
      return core::Err(core::json::JsonError("the data of node '" + node.id.text() + "' is too large: " +
                                             std::to_string(size) + " bytes, the limit is " +
                                             std::to_string(kMaxNodeDataBytes)));
    node.data = std::move(raw.data);
  }
  return node;
}

// Empties the form, hence the rvalue qualifier. A field added to both types must also be moved
// here, or it keeps its default in the result.
WorkflowDefinition DefinitionForm::into_definition() && {
  WorkflowDefinition w;
  w.schema_version = schema_version.value;
  w.id = std::move(id);
  w.name = std::move(name);
  w.description = std::move(description);
  w.author = std::move(author);
  w.created_at = std::move(created_at);
  w.updated_at = std::move(updated_at);
  w.checksum = std::move(checksum);
  w.parameters = std::move(parameters);
  w.variables = std::move(variables);
  w.nodes.reserve(nodes.size());
  for (auto& n : nodes) w.nodes.push_back(std::move(n.node));
  w.edges = std::move(edges);
  return w;
}

}  // namespace brindlecrest::proto::codec

namespace brindlecrest::core::json {

rec::TextResult Codec<proto::codec::LenientVersion>::read_text(TextReader& r, V& out) {
  ASSIGN_OR_RETURN(Token t, r.peek());
  if (t == Token::String) {
    std::string text;
    RETURN_IF_ERROR(r.read_string(text));
    out.value = proto::codec::version_from_text(text);
    return Ok;
  }
  if (t != Token::Number) return Err(rec::type_error_text(r, proto::codec::kLenientVersionExpect));
  ASSIGN_OR_RETURN(Number n, r.read_number());
  // 4294967295 is kept and 4294967296 ends in the invalid-value error below: unlike a version
  // text, a number out of range does not fall back to 2.
  if (n.kind == Kind::U64 && n.u <= std::numeric_limits<std::uint32_t>::max()) {
    out.value = static_cast<std::uint32_t>(n.u);
    return Ok;
  }
  if (n.kind == Kind::F64) return Err(r.error(invalid_type(found_text(n), proto::codec::kLenientVersionExpect)));
  return Err(r.error(invalid_value(found_text(n), proto::codec::kLenientVersionExpect)));
}

rec::TextResult Codec<proto::codec::NodeIn>::read_text(TextReader& r, V& out) {
  proto::codec::RawNode raw;
  RETURN_IF_ERROR(Codec<proto::codec::RawNode>::read_text(r, raw));
  auto node = proto::codec::build_node(std::move(raw));
  // The whole node has been consumed by now, so the error is raised from the reader's place after
  // it; out is left untouched.
  if (!node) return Err(r.error(std::move(node).error().message));
  out.node = std::move(*node);
  return Ok;
}

}  // namespace brindlecrest::core::json
