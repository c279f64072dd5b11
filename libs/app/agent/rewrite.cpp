#include "app/agent/rewrite.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace brindlecrest::app::agent {

namespace {

using proto::NodeKind;
using Nodes = std::vector<proto::WorkflowNode>;

proto::SelectorConfig merged_selector(const proto::SelectorConfig& base, const proto::SelectorConfig& rewrite) {
  if (rewrite.primary != base.primary) return rewrite;
  proto::SelectorConfig out = base;
  if (rewrite.fallback_xpath) out.fallback_xpath = rewrite.fallback_xpath;
  if (rewrite.semantic_anchor) out.semantic_anchor = rewrite.semantic_anchor;
  return out;
}

bool waits_for_page(const proto::WaitKind& w) {
  return !std::holds_alternative<proto::WaitKind::Duration>(w.value);
}

// The model says nothing about a screenshot's mode, how a click presses, how typing goes or
// what a navigation waits for, and only the vertical part of a scroll: the base step's
// settings stand for what the plan cannot say.
NodeKind merged_kind(const NodeKind& base, const NodeKind& rewrite) {
  if (base.type() != rewrite.type()) return rewrite;
  NodeKind out = base;
  std::visit(
      [&](auto& kept) {
        using K = std::decay_t<decltype(kept)>;
        const K& said = std::get<K>(rewrite.value);
        if constexpr (std::is_same_v<K, NodeKind::Navigate>) {
          kept.url = said.url;
        } else if constexpr (std::is_same_v<K, NodeKind::Click> || std::is_same_v<K, NodeKind::Hover>) {
          kept.selector = merged_selector(kept.selector, said.selector);
        } else if constexpr (std::is_same_v<K, NodeKind::TypeText>) {
          kept.text = said.text;
          if (!said.selector) kept.selector.reset();
          else kept.selector = kept.selector ? merged_selector(*kept.selector, *said.selector) : *said.selector;
        } else if constexpr (std::is_same_v<K, NodeKind::Wait>) {
          // A wait for the page keeps how and how long the base waited for it.
          if (!(waits_for_page(said.wait) && waits_for_page(kept.wait))) kept = said;
        } else if constexpr (std::is_same_v<K, NodeKind::Scroll>) {
          kept.relative_y = said.relative_y;
        } else if constexpr (!std::is_same_v<K, NodeKind::Screenshot> && !std::is_same_v<K, NodeKind::Start> &&
                             !std::is_same_v<K, NodeKind::Reload>) {
          kept = said;
        }
      },
      out.value);
  return out;
}

// The rewrite's step says what the base step says: nothing the plan can say differs.
bool alike(const proto::WorkflowNode& base, const proto::WorkflowNode& rewrite) {
  return merged_kind(base.kind, rewrite.kind) == base.kind;
}

// The pairs (base index, rewrite index) of a longest common run of alike steps, in order.
std::vector<std::pair<std::size_t, std::size_t>> alike_in_order(const Nodes& a, const Nodes& b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::vector<std::uint32_t>> len(n + 1, std::vector<std::uint32_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      len[i][j] = alike(a[i], b[j]) ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (alike(a[i], b[j])) {
      out.emplace_back(i++, j++);
    } else if (len[i + 1][j] >= len[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

// Of the base step's `data`, what stays true of a step the rewrite changed: the user's label and
// whether it is switched off. Its editor fields describe the old settings and are left behind.
std::optional<proto::JsonValue> kept_marks(const std::optional<proto::JsonValue>& data) {
  if (!data || !data->is_object()) return std::nullopt;
  core::json::Object out;
  for (const char* key : {"label", "disabled"})
    if (const auto* v = data->find(key)) out.insert_or_assign(key, *v);
  if (out.empty()) return std::nullopt;
  return proto::JsonValue(std::move(out));
}

}  // namespace

void carry_over(const proto::WorkflowDefinition& base, proto::WorkflowDefinition& rewrite) {
  rewrite.id = base.id;
  rewrite.name = base.name;
  rewrite.author = base.author;
  rewrite.created_at = base.created_at;
  rewrite.updated_at = base.updated_at;
  if (rewrite.description.empty()) rewrite.description = base.description;

  const Nodes& a = base.nodes;
  Nodes& b = rewrite.nodes;
  std::vector<std::optional<std::size_t>> from(b.size());  // rewrite index -> base index
  std::vector<bool> used(a.size(), false);
  auto pair = [&](std::size_t i, std::size_t j) {
    from[j] = i;
    used[i] = true;
  };
  const auto anchors = alike_in_order(a, b);
  for (const auto& [i, j] : anchors) pair(i, j);
  // Between two anchors (and before the first, after the last): a step edited in place.
  std::size_t ai = 0;
  std::size_t bj = 0;
  for (std::size_t k = 0; k <= anchors.size(); ++k) {
    const std::size_t a_end = k < anchors.size() ? anchors[k].first : a.size();
    const std::size_t b_end = k < anchors.size() ? anchors[k].second : b.size();
    std::size_t next = ai;
    for (std::size_t j = bj; j < b_end; ++j) {
      for (std::size_t i = next; i < a_end; ++i) {
        if (a[i].kind.type() == b[j].kind.type()) {
          pair(i, j);
          next = i + 1;
          break;
        }
      }
    }
    if (k < anchors.size()) {
      ai = anchors[k].first + 1;
      bj = anchors[k].second + 1;
    }
  }
  // A step moved elsewhere.
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (from[j]) continue;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!used[i] && alike(a[i], b[j])) {
        pair(i, j);
        break;
      }
    }
  }

  // A step that stands for a base step is that step: its id (so that the two versions can be
  // told apart step by step), its policy (the plan has none) and the settings the plan cannot
  // say; the base's data whole when nothing changed, else only what stays true of it.
  // A step of its own takes no id of the base, kept or dropped: that would make it the other step.
  std::map<std::string, std::string, std::less<>> renamed;
  std::set<std::string, std::less<>> taken;
  for (const auto& n : a) taken.insert(n.id.text());
  for (std::size_t j = 0; j < b.size(); ++j) {
    proto::WorkflowNode& node = b[j];
    std::string id;
    if (from[j]) {
      const proto::WorkflowNode& was = a[*from[j]];
      id = was.id.text();
      node.kind = merged_kind(was.kind, node.kind);
      node.policy = was.policy;
      node.data = node.kind == was.kind ? was.data : kept_marks(was.data);
    } else {
      id = node.id.text();
      for (std::size_t n = 2; taken.contains(id); ++n) id = fmt::format("{}-{}", node.id.text(), n);
      taken.insert(id);
    }
    if (id != node.id.text()) renamed.emplace(node.id.text(), id);
    node.id = proto::StepId(id);
  }
  for (auto& edge : rewrite.edges) {
    if (auto r = renamed.find(edge.source.text()); r != renamed.end()) edge.source = proto::StepId(r->second);
    if (auto r = renamed.find(edge.target.text()); r != renamed.end()) edge.target = proto::StepId(r->second);
  }
}

}  // namespace brindlecrest::app::agent
