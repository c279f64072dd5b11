// Prints random workflows, one JSON line each, with the content hash this library gives
// them; reference_hash.py re-encodes each workflow on its own and compares.
//
// Free JSON values and floats are dumped in a tagged form (floats as their bit patterns)
// so the comparison does not lean on any float printing or number parsing.

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "proto/workflow.hpp"

namespace bc = brindlecrest;
using bc::core::json::Value;
using namespace bc::proto;

namespace {

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }

  std::string text() {
    // Shared prefixes, case pairs and multi-byte text exercise the byte-order sorts.
    static const char* kPool[] = {"",     "a",           "ab",   "a b",   "B",         "b",  "\xc3\xa9", "\xe2\x82\xac",
                                  "z\"q", "line\nbreak", "\x01", " pad ", "a\xc3\xa9", "abc"};
    std::string s = kPool[below(std::size(kPool))];
    if (coin()) s += std::to_string(below(4));
    return s;
  }

  double f64() {
    static const double kPool[] = {0.0, -0.0, 1.0, 0.1, -2.5, 1e300, 5e-324, 123456.789};
    if (coin()) return kPool[below(std::size(kPool))];
    return std::bit_cast<double>(rng_() & 0x7fefffffffffffffULL);
  }

  JsonValue value(int depth) {
    switch (below(depth > 0 ? 8 : 6)) {
      case 0: return JsonValue();
      case 1: return JsonValue(coin());
      case 2: return JsonValue(std::uint64_t{rng_()});
      case 3: return JsonValue(-static_cast<std::int64_t>(below(1ULL << 62)) - 1);
      case 4: return JsonValue(f64());
      case 5: return JsonValue(text());
      case 6: {
        JsonValue::Array a;
        for (auto n = below(4); n > 0; --n) a.push_back(value(depth - 1));
        return JsonValue(std::move(a));
      }
      default: {
        JsonValue o = JsonValue::empty_object();
        for (auto n = below(4); n > 0; --n) o.set(text(), value(depth - 1));
        return o;
      }
    }
  }

  template <class T>
  std::optional<T> maybe(T v) {
    return coin() ? std::optional<T>(std::move(v)) : std::nullopt;
  }

  SelectorConfig selector() { return {text(), maybe(text()), maybe(text())}; }
  VariablePath path() {
    VariablePath p;
    for (auto n = below(3); n > 0; --n) p.keys.push_back(text());
    return p;
  }
  Operand operand() { return coin() ? Operand::literal(value(2)) : Operand::variable(path()); }
  ConditionConfig condition() { return {operand(), static_cast<ComparisonOperator>(below(8)), operand()}; }

  NodeKind kind() {
    using K = NodeKind;
    switch (static_cast<NodeType>(below(13))) {
      case NodeType::Start: return K{K::Start{}};
      case NodeType::Navigate: return K{K::Navigate{text(), maybe(text())}};
      case NodeType::Click:
        return K{K::Click{selector(), static_cast<ClickType>(below(2)), static_cast<MouseButton>(below(3)),
                          maybe(rng_()), maybe(rng_())}};
      case NodeType::TypeText: return K{K::TypeText{text(), maybe(selector()), maybe(rng_()), maybe(coin())}};
      case NodeType::Wait:
        switch (below(3)) {
          case 0: return K{K::Wait{WaitKind{WaitKind::Duration{rng_()}}}};
          case 1: return K{K::Wait{WaitKind{WaitKind::NetworkIdle{rng_()}}}};
          default: return K{K::Wait{WaitKind{WaitKind::DomStable{rng_()}}}};
        }
      case NodeType::Condition: return K{K::Condition{condition()}};
      case NodeType::Loop:
        switch (below(3)) {
          case 0: return K{K::Loop{LoopKind{LoopKind::Count{rng_()}}}};
          case 1: return K{K::Loop{LoopKind{LoopKind::WhileCondition{condition(), rng_()}}}};
          default: return K{K::Loop{LoopKind{LoopKind::ForEach{path(), VariableName(text())}}}};
        }
      case NodeType::Screenshot:
        return K{K::Screenshot{static_cast<ScreenshotMode>(below(3)),
                               maybe(ClipRegion{f64(), f64(), f64(), f64(), maybe(f64())}),
                               static_cast<ImageFormat>(below(3))}};
      case NodeType::Evaluate: return K{K::Evaluate{text(), maybe(path())}};
      case NodeType::Reload: return K{K::Reload{}};
      case NodeType::Hover: return K{K::Hover{selector()}};
      case NodeType::Scroll: return K{K::Scroll{maybe(f64()), maybe(f64())}};
      case NodeType::WorkflowCall: {
        JsonMap inputs;
        for (auto n = below(4); n > 0; --n) inputs.insert_or_assign(text(), value(2));
        return K{K::WorkflowCall{WorkflowRef{WorkflowId(text()), maybe(ContentHash(text()))}, std::move(inputs)}};
      }
    }
    return K{K::Start{}};
  }

  WorkflowDefinition workflow() {
    WorkflowDefinition d;
    d.schema_version = coin() ? 2 : static_cast<std::uint32_t>(rng_());
    d.id = WorkflowId(text());
    d.name = text();
    for (auto n = below(4); n > 0; --n) {
      d.parameters.push_back(
          WorkflowParameter{ParameterName(text()), text(), text(), maybe(text()), maybe(value(2)), coin()});
    }
    for (auto n = below(4); n > 0; --n) d.variables.insert_or_assign(text(), value(3));
    for (auto n = below(8); n > 0; --n) {
      WorkflowNode node{StepId(text()), NodePosition{f64(), f64()},
                        ExecutionPolicy{maybe(rng_()), maybe(static_cast<std::uint32_t>(rng_())), coin()}, kind()};
      d.nodes.push_back(std::move(node));
    }
    for (auto n = below(8); n > 0; --n) {
      d.edges.push_back(
          WorkflowEdge{EdgeId(text()), StepId(text()), StepId(text()), static_cast<EdgeCondition>(below(5))});
    }
    return d;
  }

 private:
  std::mt19937_64 rng_;
};

Value bits(double d) { return Value(fmt::format("{:016x}", std::bit_cast<std::uint64_t>(d))); }

Value tagged(const JsonValue& v) {
  using bc::core::json::Kind;
  switch (v.kind()) {
    case Kind::Null: return Value::array({"null"});
    case Kind::Bool: return Value::array({"bool", v.bool_value()});
    case Kind::U64: return Value::array({"u64", std::to_string(v.u64_value())});
    case Kind::I64: return Value::array({"i64", std::to_string(v.i64_value())});
    case Kind::F64: return Value::array({"f64", bits(v.f64_value())});
    case Kind::String: return Value::array({"str", v.string()});
    case Kind::Array: {
      Value items = Value::empty_array();
      for (const auto& e : v.array_items()) items.push_back(tagged(e));
      return Value::array({"arr", std::move(items)});
    }
    case Kind::Object: {
      Value members = Value::empty_array();
      // Members in the value's own order; the reference sorts them itself.
      for (const auto& m : v.object_members()) members.push_back(Value::array({m.key, tagged(m.value)}));
      return Value::array({"obj", std::move(members)});
    }
  }
  return Value();
}

template <class T, class F>
Value opt(const std::optional<T>& v, F&& f) {
  return v ? f(*v) : Value();
}
Value str(const std::string& s) { return Value(s); }
Value num(std::uint64_t n) { return Value(std::to_string(n)); }
Value path(const VariablePath& p) {
  Value a = Value::empty_array();
  for (const auto& k : p.keys) a.push_back(Value(k));
  return a;
}
Value selector(const SelectorConfig& s) {
  return Value::object({{"primary", s.primary},
                        {"fallback_xpath", opt(s.fallback_xpath, str)},
                        {"semantic_anchor", opt(s.semantic_anchor, str)}});
}
Value operand(const Operand& o) {
  if (auto* l = std::get_if<Operand::Literal>(&o.value)) return Value::array({"literal", tagged(l->value)});
  return Value::array({"variable", path(std::get<Operand::Variable>(o.value).path)});
}
Value condition(const ConditionConfig& c) {
  return Value::object({{"left", operand(c.left)}, {"op", static_cast<int>(c.op)}, {"right", operand(c.right)}});
}
Value map(const JsonMap& m) {
  Value a = Value::empty_array();
  for (const auto& [k, v] : m) a.push_back(Value::array({k, tagged(v)}));
  return a;
}

Value config(const NodeKind& kind) {
  using K = NodeKind;
  Value c = Value::empty_object();
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, K::Navigate>) {
          c.set("url", k.url);
          c.set("wait_until", opt(k.wait_until, str));
        } else if constexpr (std::is_same_v<T, K::Click>) {
          c.set("selector", selector(k.selector));
          c.set("click_type", static_cast<int>(k.click_type));
          c.set("mouse_button", static_cast<int>(k.mouse_button));
          c.set("wait_before_ms", opt(k.wait_before_ms, num));
          c.set("wait_after_ms", opt(k.wait_after_ms, num));
        } else if constexpr (std::is_same_v<T, K::TypeText>) {
          c.set("text", k.text);
          c.set("selector", opt(k.selector, selector));
          c.set("delay_ms", opt(k.delay_ms, num));
          c.set("clear_before_typing", opt(k.clear_before_typing, [](bool b) { return Value(b); }));
        } else if constexpr (std::is_same_v<T, K::Wait>) {
          c.set("mode", static_cast<int>(k.wait.value.index()));
          c.set("ms", num(std::visit(
                          [](const auto& w) {
                            if constexpr (requires { w.duration_ms; }) return w.duration_ms;
                            else return w.timeout_ms;
                          },
                          k.wait.value)));
        } else if constexpr (std::is_same_v<T, K::Condition>) {
          c.set("condition", condition(k.condition));
        } else if constexpr (std::is_same_v<T, K::Loop>) {
          c.set("mode", static_cast<int>(k.loop.value.index()));
          if (auto* n = std::get_if<LoopKind::Count>(&k.loop.value)) {
            c.set("max_iterations", num(n->max_iterations));
          } else if (auto* w = std::get_if<LoopKind::WhileCondition>(&k.loop.value)) {
            c.set("condition", condition(w->condition));
            c.set("max_iterations", num(w->max_iterations));
          } else {
            const auto& f = std::get<LoopKind::ForEach>(k.loop.value);
            c.set("collection", path(f.collection));
            c.set("item_variable", f.item_variable.text());
          }
        } else if constexpr (std::is_same_v<T, K::Screenshot>) {
          c.set("mode", static_cast<int>(k.mode));
          c.set("clip", opt(k.clip, [](const ClipRegion& r) {
                  return Value::object({{"x", bits(r.x)},
                                        {"y", bits(r.y)},
                                        {"width", bits(r.width)},
                                        {"height", bits(r.height)},
                                        {"scale", opt(r.scale, bits)}});
                }));
          c.set("format", static_cast<int>(k.format));
        } else if constexpr (std::is_same_v<T, K::Evaluate>) {
          c.set("expression", k.expression);
          c.set("return_variable", opt(k.return_variable, path));
        } else if constexpr (std::is_same_v<T, K::Hover>) {
          c.set("selector", selector(k.selector));
        } else if constexpr (std::is_same_v<T, K::Scroll>) {
          c.set("relative_x", opt(k.relative_x, bits));
          c.set("relative_y", opt(k.relative_y, bits));
        } else if constexpr (std::is_same_v<T, K::WorkflowCall>) {
          c.set("workflow_id", k.workflow_ref.workflow_id.text());
          c.set("content_hash", opt(k.workflow_ref.content_hash, [](const ContentHash& h) { return Value(h.text()); }));
          c.set("input_parameters", map(k.input_parameters));
        }
      },
      kind.value);
  return c;
}

Value dump(const WorkflowDefinition& d) {
  Value params = Value::empty_array();
  for (const auto& p : d.parameters) {
    params.push_back(
        Value::object({{"name", p.name.text()},
                       {"type", p.type},
                       {"label", p.label},
                       {"default_value", opt(p.default_value, [](const JsonValue& v) { return tagged(v); })},
                       {"required", p.required}}));
  }
  Value nodes = Value::empty_array();
  for (const auto& n : d.nodes) {
    nodes.push_back(Value::object({{"id", n.id.text()},
                                   {"timeout_ms", opt(n.policy.timeout_ms, num)},
                                   {"max_retries", opt(n.policy.max_retries, [](std::uint32_t r) { return num(r); })},
                                   {"continue_on_error", n.policy.continue_on_error},
                                   {"tag", static_cast<int>(n.kind.type())},
                                   {"config", config(n.kind)}}));
  }
  Value edges = Value::empty_array();
  for (const auto& e : d.edges) {
    edges.push_back(Value::object({{"id", e.id.text()},
                                   {"source", e.source.text()},
                                   {"target", e.target.text()},
                                   {"condition", static_cast<int>(e.condition)}}));
  }
  return Value::object({{"schema_version", d.schema_version},
                        {"id", d.id.text()},
                        {"parameters", std::move(params)},
                        {"variables", map(d.variables)},
                        {"nodes", std::move(nodes)},
                        {"edges", std::move(edges)}});
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  int count = argc > 2 ? std::atoi(argv[2]) : 200;
  Gen gen(seed);
  for (int i = 0; i < count; ++i) {
    WorkflowDefinition d = gen.workflow();
    Value line = Value::object({{"workflow", dump(d)}, {"hash", d.content_hash()}});
    std::string text = bc::core::json::write_compact(line);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
