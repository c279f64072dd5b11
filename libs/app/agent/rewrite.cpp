#include "app/agent/rewrite.hpp"

#include <optional>
#include <vector>

namespace brindlecrest::app::agent {

namespace {

using Nodes = std::vector<proto::WorkflowNode>;

// The pairs (base index, rewrite index) of a longest common run of equal kinds, in order.
std::vector<std::pair<std::size_t, std::size_t>> alike_in_order(const Nodes& a, const Nodes& b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::vector<std::uint32_t>> len(n + 1, std::vector<std::uint32_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      len[i][j] = a[i].kind == b[j].kind ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (a[i].kind == b[j].kind) {
      out.emplace_back(i++, j++);
    } else if (len[i + 1][j] >= len[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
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
      if (!used[i] && a[i].kind == b[j].kind) {
        pair(i, j);
        break;
      }
    }
  }
  for (std::size_t j = 0; j < b.size(); ++j)
    if (from[j] && a[*from[j]].data) b[j].data = a[*from[j]].data;
}

}  // namespace brindlecrest::app::agent
