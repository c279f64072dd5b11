/*
 * Turns stored 64-bit times and counts into bounded values, reads the studio's label and disabled
 * flag from a node's data, and checks a workflow's structure. The duration and limit accessors go
 * through the saturating helpers, so an oversized stored number becomes a very long wait or a very
 * high cap instead of wrapping round. validate() stops at the first fault and returns it as a
 * WorkflowStructureError, which display() turns into a message.
 */
#include "proto/workflow.hpp"

#include <limits>
#include <unordered_set>

#include "core/text.hpp"

namespace brindlecrest::proto {

// The duration's count is signed, so a plain cast of a huge value could come out negative, making
// a wait end at once.
std::chrono::milliseconds saturating_ms(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms > kMax ? kMax : ms));
}

std::chrono::milliseconds saturating_add(std::chrono::milliseconds a, std::chrono::milliseconds b) {
  std::chrono::milliseconds::rep out = 0;
  if (__builtin_add_overflow(a.count(), b.count(), &out)) {
    // A sum overflows only when both operands have the same sign, so the sign of b alone tells
    // which end to stop at.
    return b.count() > 0 ? std::chrono::milliseconds::max() : std::chrono::milliseconds::min();
  }
  return std::chrono::milliseconds(out);
}

std::size_t saturating_count(std::uint64_t count) {
  constexpr auto kMax = std::numeric_limits<std::size_t>::max();
  // The cap matters only where size_t is narrower than 64 bits.
  return count > kMax ? kMax : static_cast<std::size_t>(count);
}

std::optional<std::chrono::milliseconds> ExecutionPolicy::timeout() const {
  // Unset and zero differ: a stored 0 gives a timeout of zero, not nullopt.
  if (!timeout_ms) return std::nullopt;
  return saturating_ms(*timeout_ms);
}

std::chrono::milliseconds WaitKind::duration() const {
  return std::visit(
      [](const auto& w) {
        // Picks the field by which member the alternative has. A new alternative must name its
        // time duration_ms or timeout_ms, or this does not compile.
        if constexpr (requires { w.duration_ms; }) {
          return saturating_ms(w.duration_ms);
        } else {
          return saturating_ms(w.timeout_ms);
        }
      },
      value);
}

std::optional<std::size_t> LoopKind::iteration_limit() const {
  if (auto* c = std::get_if<Count>(&value)) return saturating_count(c->max_iterations);
  if (auto* w = std::get_if<WhileCondition>(&value)) return saturating_count(w->max_iterations);
  // Any alternative not tested above ends here as having no limit, so a new capped loop kind needs
  // its own line.
  return std::nullopt;
}

std::optional<std::string> WorkflowNode::label() const {
  if (!data) return std::nullopt;
  const auto text = data->get_string("label");
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  // Cut before the lead byte of the first character past the bound.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts characters, not bytes.
    if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
    // True at the lead byte of character 201, so exactly 200 characters are kept and the ellipsis
    // follows them. A label of exactly 200 never gets here and is returned whole.
    if (chars++ == kMaxShownLabelChars) return std::string(trimmed.substr(0, i)) + "\xE2\x80\xA6";
  }
  return std::string(trimmed);
}

bool WorkflowNode::disabled() const { return data && data->get_bool("disabled") == true; }

std::string WorkflowStructureError::display() const {
  switch (kind) {
    case Kind::EmptyWorkflowId: return "Workflow ID cannot be empty";
    case Kind::EmptyNodeId: return "Node ID cannot be empty";
    case Kind::DuplicateNodeId: return "Duplicate node ID found: " + node;
    case Kind::EmptyEdgeId: return "Edge ID cannot be empty";
    case Kind::MissingSourceNode: return "Edge " + edge + " references non-existent source node: " + node;
    case Kind::MissingTargetNode: return "Edge " + edge + " references non-existent target node: " + node;
  }
  return "invalid workflow";
}

core::Result<void, WorkflowStructureError> WorkflowDefinition::validate() const {
  using K = WorkflowStructureError::Kind;
  if (core::is_blank(id.view())) return core::Err(WorkflowStructureError{K::EmptyWorkflowId});
  // Holds views of the ids in `nodes`, not copies, which works because nothing changes the nodes
  // during the check.
  std::unordered_set<std::string_view> known;
  known.reserve(nodes.size());
  for (const WorkflowNode& node : nodes) {
    if (core::is_blank(node.id.view())) return core::Err(WorkflowStructureError{K::EmptyNodeId});
    // insert() reports false when the id is already present, so the fault is found at the second
    // node bearing it.
    if (!known.insert(node.id.view()).second)
      return core::Err(WorkflowStructureError{K::DuplicateNodeId, node.id.text()});
  }
  // Runs after all nodes are collected, since an edge may name a node anywhere in the list. An
  // edge from a node to itself passes.
  for (const WorkflowEdge& edge : edges) {
    if (core::is_blank(edge.id.view())) return core::Err(WorkflowStructureError{K::EmptyEdgeId});
    // The missing node goes first and the edge second, as the struct declares them: edge "e1" from
    // an unknown "s9" displays as "Edge e1 references non-existent source node: s9".
    if (!known.contains(edge.source.view()))
      return core::Err(WorkflowStructureError{K::MissingSourceNode, edge.source.text(), edge.id.text()});
    if (!known.contains(edge.target.view()))
      return core::Err(WorkflowStructureError{K::MissingTargetNode, edge.target.text(), edge.id.text()});
  }
  return core::Ok;
}

}  // namespace brindlecrest::proto
