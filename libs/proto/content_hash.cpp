#include "proto/content_hash.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/crypto.hpp"
#include "core/text.hpp"

#include "proto/workflow.hpp"

namespace brindlecrest::proto {
namespace {

// Appends the canonical bytes. Lengths and counts are 32-bit fields; texts and lists that
// big cannot come out of the readers (their size guards are far below 4 GiB), so they are
// not given a form of their own.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
  void boolean(bool b) { byte(b ? 1 : 0); }
  void u32(std::uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (24 - 8 * i));
    out_.append(b, 4);
  }
  void u64(std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (56 - 8 * i));
    out_.append(b, 8);
  }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void count(std::size_t n) { u32(static_cast<std::uint32_t>(n)); }
  void str(std::string_view s) {
    count(s.size());
    out_.append(s);
  }
  template <class T, class F>
  void opt(const std::optional<T>& v, F&& write) {
    if (!v) {
      byte(0);
      return;
    }
    byte(1);
    write(*v);
  }
  void opt_u64(const std::optional<std::uint64_t>& v) {
    opt(v, [&](std::uint64_t x) { u64(x); });
  }
  void opt_str(const std::optional<std::string>& v) {
    opt(v, [&](const std::string& s) { str(s); });
  }

  void path(const VariablePath& p) {
    count(p.keys.size());
    for (const auto& k : p.keys) str(k);
  }

  void operand(const Operand& o) {
    if (auto* lit = std::get_if<Operand::Literal>(&o.value)) {
      byte(0);
      write_canonical(lit->value, out_);
    } else {
      byte(1);
      path(std::get<Operand::Variable>(o.value).path);
    }
  }

  void condition(const ConditionConfig& c) {
    operand(c.left);
    byte(static_cast<std::uint8_t>(c.op));
    operand(c.right);
  }

  void selector(const SelectorConfig& s) {
    str(s.primary);
    opt_str(s.fallback_xpath);
    opt_str(s.semantic_anchor);
  }

  // Map entries sorted by key bytes; std::map with std::less<> already orders by unsigned
  // byte comparison for std::string (char_traits<char>::lt compares as unsigned char).
  void sorted_map(const JsonMap& m) {
    count(m.size());
    for (const auto& [k, v] : m) {
      str(k);
      write_canonical(v, out_);
    }
  }

  void node_kind(const NodeKind& kind) {
    byte(static_cast<std::uint8_t>(kind.type()));
    std::visit([&](const auto& k) { config(k); }, kind.value);
  }

 private:
  void config(const NodeKind::Start&) {}
  void config(const NodeKind::Reload&) {}
  void config(const NodeKind::Navigate& n) {
    str(n.url);
    opt_str(n.wait_until);
  }
  void config(const NodeKind::Click& c) {
    selector(c.selector);
    byte(static_cast<std::uint8_t>(c.click_type));
    byte(static_cast<std::uint8_t>(c.mouse_button));
    opt_u64(c.wait_before_ms);
    opt_u64(c.wait_after_ms);
  }
  void config(const NodeKind::TypeText& t) {
    str(t.text);
    opt(t.selector, [&](const SelectorConfig& s) { selector(s); });
    opt_u64(t.delay_ms);
    opt(t.clear_before_typing, [&](bool b) { boolean(b); });
  }
  void config(const NodeKind::Wait& w) {
    byte(static_cast<std::uint8_t>(w.wait.value.index()));
    std::visit(
        [&](const auto& k) {
          if constexpr (requires { k.duration_ms; }) {
            u64(k.duration_ms);
          } else {
            u64(k.timeout_ms);
          }
        },
        w.wait.value);
  }
  void config(const NodeKind::Condition& c) { condition(c.condition); }
  void config(const NodeKind::Loop& l) {
    byte(static_cast<std::uint8_t>(l.loop.value.index()));
    if (auto* c = std::get_if<LoopKind::Count>(&l.loop.value)) {
      u64(c->max_iterations);
    } else if (auto* w = std::get_if<LoopKind::WhileCondition>(&l.loop.value)) {
      condition(w->condition);
      u64(w->max_iterations);
    } else {
      const auto& f = std::get<LoopKind::ForEach>(l.loop.value);
      path(f.collection);
      str(f.item_variable.view());
    }
  }
  void config(const NodeKind::Screenshot& s) {
    byte(static_cast<std::uint8_t>(s.mode));
    opt(s.clip, [&](const ClipRegion& c) {
      f64(c.x);
      f64(c.y);
      f64(c.width);
      f64(c.height);
      opt(c.scale, [&](double d) { f64(d); });
    });
    byte(static_cast<std::uint8_t>(s.format));
  }
  void config(const NodeKind::Evaluate& e) {
    str(e.expression);
    opt(e.return_variable, [&](const VariablePath& p) { path(p); });
  }
  void config(const NodeKind::Hover& h) { selector(h.selector); }
  void config(const NodeKind::Scroll& s) {
    opt(s.relative_x, [&](double d) { f64(d); });
    opt(s.relative_y, [&](double d) { f64(d); });
  }
  void config(const NodeKind::WorkflowCall& c) {
    str(c.workflow_ref.workflow_id.view());
    opt(c.workflow_ref.content_hash, [&](const ContentHash& h) { str(h.view()); });
    sorted_map(c.input_parameters);
  }

  std::string& out_;
};

// Unsigned byte order; a prefix sorts first.
bool bytes_less(std::string_view a, std::string_view b) { return a.compare(b) < 0; }

}  // namespace

// Iterative, so a deeply nested value built in memory cannot exhaust the stack.
void write_canonical(const JsonValue& root, std::string& out) {
  using core::json::Kind;
  Writer w(out);
  struct Frame {
    const JsonValue* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const JsonValue* value = &root;
  while (true) {
    switch (value->kind()) {
      case Kind::Null: w.byte(0); break;
      case Kind::Bool:
        w.byte(1);
        w.boolean(value->bool_value());
        break;
      case Kind::U64: {
        std::uint64_t u = value->u64_value();
        w.byte(2);
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
          w.byte(0);
          w.i64(static_cast<std::int64_t>(u));
        } else {
          w.byte(1);
          w.u64(u);
        }
        break;
      }
      case Kind::I64:
        w.byte(2);
        w.byte(0);
        w.i64(value->i64_value());
        break;
      case Kind::F64:
        w.byte(2);
        w.byte(2);
        w.f64(value->f64_value());
        break;
      case Kind::String:
        w.byte(3);
        w.str(value->string());
        break;
      case Kind::Array:
        w.byte(4);
        w.count(value->array_items().size());
        stack.push_back({value, 0});
        break;
      case Kind::Object:
        // Members are unique and already in ascending byte order of their keys.
        w.byte(5);
        w.count(value->object_members().size());
        stack.push_back({value, 0});
        break;
    }
    // Find the next value to write: the next element of the innermost open container.
    value = nullptr;
    while (!stack.empty() && value == nullptr) {
      Frame& top = stack.back();
      if (top.container->is_array()) {
        const auto& items = top.container->array_items();
        if (top.next < items.size()) {
          value = &items[top.next++];
        } else {
          stack.pop_back();
        }
      } else {
        const auto& members = top.container->object_members();
        if (top.next < members.size()) {
          const auto& m = members[top.next++];
          w.str(m.key);
          value = &m.value;
        } else {
          stack.pop_back();
        }
      }
    }
    if (value == nullptr) return;
  }
}

std::string sha256_text(const std::string& bytes) {
  std::string out = "sha256:";
  core::append_hex(out, core::sha256(bytes));
  return out;
}

std::string WorkflowDefinition::canonical_bytes() const {
  std::string out;
  out.reserve(64 + nodes.size() * 48 + edges.size() * 32);
  Writer w(out);
  w.u32(schema_version);
  w.str(id.view());

  std::vector<const WorkflowParameter*> params;
  params.reserve(parameters.size());
  for (const auto& p : parameters) params.push_back(&p);
  std::stable_sort(params.begin(), params.end(),
                   [](const auto* a, const auto* b) { return bytes_less(a->name.view(), b->name.view()); });
  w.count(params.size());
  for (const auto* p : params) {
    w.str(p->name.view());
    w.str(p->type);
    w.str(p->label);
    w.opt(p->default_value, [&](const JsonValue& v) { write_canonical(v, out); });
    w.boolean(p->required);
  }

  w.sorted_map(variables);

  std::vector<const WorkflowNode*> sorted_nodes;
  sorted_nodes.reserve(nodes.size());
  for (const auto& n : nodes) sorted_nodes.push_back(&n);
  std::stable_sort(sorted_nodes.begin(), sorted_nodes.end(),
                   [](const auto* a, const auto* b) { return bytes_less(a->id.view(), b->id.view()); });
  w.count(sorted_nodes.size());
  for (const auto* n : sorted_nodes) {
    w.str(n->id.view());
    w.opt_u64(n->policy.timeout_ms);
    w.opt(n->policy.max_retries, [&](std::uint32_t r) { w.u32(r); });
    w.boolean(n->policy.continue_on_error);
    w.node_kind(n->kind);
  }

  std::vector<const WorkflowEdge*> sorted_edges;
  sorted_edges.reserve(edges.size());
  for (const auto& e : edges) sorted_edges.push_back(&e);
  std::stable_sort(sorted_edges.begin(), sorted_edges.end(), [](const auto* a, const auto* b) {
    if (int c = a->source.view().compare(b->source.view())) return c < 0;
    if (int c = a->target.view().compare(b->target.view())) return c < 0;
    if (a->condition != b->condition) return a->condition < b->condition;
    return bytes_less(a->id.view(), b->id.view());
  });
  w.count(sorted_edges.size());
  for (const auto* e : sorted_edges) {
    w.str(e->id.view());
    w.str(e->source.view());
    w.str(e->target.view());
    w.byte(static_cast<std::uint8_t>(e->condition));
  }
  return out;
}

std::string WorkflowDefinition::content_hash() const { return sha256_text(canonical_bytes()); }

void WorkflowDefinition::update_checksum() { checksum = content_hash(); }

bool WorkflowDefinition::verify_checksum() const { return !checksum.empty() && checksum == content_hash(); }

}  // namespace brindlecrest::proto
