/*
 * Builds a varied but repeatable workflow from a seed. One mt19937 supplies the random choices,
 * and its numbers are reduced with `%` instead of library distributions, whose results may differ
 * between implementations. The helpers share this generator and each draw shifts those after it,
 * so adding or moving one changes the rest of the workflow for a given seed.
 */
#include "workflow_gen_support.hpp"

#include <random>
#include <string>

namespace brindlecrest::proto::codec::testing {

namespace {

using json = core::json::Value;

struct Gen {
  std::mt19937 rng;
  bool coin() { return rng() % 2 == 0; }
  // One draw in three gives the largest u64, 18446744073709551615, which a detour through a double
  // would round; the others are below 100000.
  std::uint64_t u64() { return rng() % 3 == 0 ? std::uint64_t{18446744073709551615u} : rng() % 100000; }
  // There is no NaN among the picks, since it would not equal itself and would break round-trip
  // comparisons.
  double f64() {
    static const double picks[] = {0.0, -0.5, 120.0, 1e-7, 123456.789, -3.25e12};
    return picks[rng() % std::size(picks)];
  }
  // The number does not make texts unique: two draws may meet, and then a map filled with such
  // keys ends up smaller.
  std::string text(const char* base) {
    std::string s = base;
    s += std::to_string(rng() % 1000);
    if (coin()) s += " \"q\" \\ \n\t\u00e9\xf0\x9f\x98\x80";
    return s;
  }
  json free_value(int depth = 0) {
    // From depth 2 on the modulus drops from 8 to 6, which leaves only the scalar cases, so at
    // most two containers are nested and the recursion ends.
    switch (rng() % (depth > 1 ? 6 : 8)) {
      case 0: return json();
      case 1: return json(coin());
      case 2: return json(std::uint64_t{rng()});
      case 3: return json(-static_cast<std::int64_t>(rng() % 1000) - 1);
      case 4: return json(5.0);
      case 5: return json(text("s"));
      case 6: {
        json a;
        a.push_back(free_value(depth + 1));
        a.push_back(free_value(depth + 1));
        return a;
      }
      default: {
        json o;
        o.set("b", free_value(depth + 1));
        o.set("a", free_value(depth + 1));
        return o;
      }
    }
  }
  SelectorConfig selector() {
    SelectorConfig s{text("#id"), std::nullopt, std::nullopt};
    if (coin()) s.fallback_xpath = text("//div");
    if (coin()) s.semantic_anchor = text("Sign in");
    return s;
  }
  Operand operand() {
    if (coin()) return Operand::literal(free_value());
    VariablePath p;
    // The count is drawn once, before the loop; 0 leaves an empty path, which is a valid operand
    // too.
    for (std::uint32_t i = rng() % 3; i > 0; --i) p.keys.push_back(text("k"));
    return Operand::variable(std::move(p));
  }
  ConditionConfig condition() {
    // The enumeration casts here and below need enumerators numbered from 0 without gaps, and the
    // modulus must follow their count: 8 operators give 0 to 7.
    return ConditionConfig{operand(), static_cast<ComparisonOperator>(rng() % 8), operand()};
  }
  std::optional<std::uint64_t> opt_u64() { return coin() ? std::optional(u64()) : std::nullopt; }

  // The kind depends on the index alone: 13 consecutive nodes cover all cases, and the default
  // count of 26 covers them twice. A new kind needs both a case and a larger modulus.
  NodeKind kind(std::size_t i) {
    switch (i % 13) {
      case 0: return {NodeKind::Start{}};
      case 1:
        return {NodeKind::Navigate{text("https://example.test/"), coin() ? std::optional(text("load")) : std::nullopt}};
      case 2:
        return {NodeKind::Click{selector(), static_cast<ClickType>(rng() % 2), static_cast<MouseButton>(rng() % 3),
                                opt_u64(), opt_u64()}};
      case 3: {
        NodeKind::TypeText t{text("hello"), std::nullopt, opt_u64(), std::nullopt};
        if (coin()) t.selector = selector();
        // Gives absent, true and false a third each: 1/3 skips the assignment, and the coin halves
        // the remaining 2/3.
        if (rng() % 3 != 0) t.clear_before_typing = coin();
        return {t};
      }
      case 4: {
        WaitKind w;
        switch (rng() % 3) {
          case 0: w.value = WaitKind::Duration{u64()}; break;
          case 1: w.value = WaitKind::NetworkIdle{u64()}; break;
          default: w.value = WaitKind::DomStable{u64()}; break;
        }
        return {NodeKind::Wait{w}};
      }
      case 5: return {NodeKind::Condition{condition()}};
      case 6: {
        LoopKind l;
        switch (rng() % 3) {
          case 0: l.value = LoopKind::Count{u64()}; break;
          case 1: l.value = LoopKind::WhileCondition{condition(), u64()}; break;
          default: l.value = LoopKind::ForEach{VariablePath{{text("items")}}, VariableName(text("item"))}; break;
        }
        return {NodeKind::Loop{l}};
      }
      case 7: {
        NodeKind::Screenshot s{static_cast<ScreenshotMode>(rng() % 3), std::nullopt,
                               static_cast<ImageFormat>(rng() % 3)};
        // The clip is drawn independently of the mode, so either can occur without the other.
        if (coin()) s.clip = ClipRegion{f64(), f64(), f64(), f64(), coin() ? std::optional(f64()) : std::nullopt};
        return {s};
      }
      case 8: {
        NodeKind::Evaluate e{text("document.title"), std::nullopt};
        if (coin()) e.return_variable = VariablePath{{text("out"), text("x")}};
        return {e};
      }
      case 9: return {NodeKind::Reload{}};
      case 10: return {NodeKind::Hover{selector()}};
      case 11:
        return {NodeKind::Scroll{coin() ? std::optional(f64()) : std::nullopt,
                                 coin() ? std::optional(f64()) : std::nullopt}};
      default: {
        NodeKind::WorkflowCall c{WorkflowRef{WorkflowId(text("sub")), std::nullopt}, {}};
        if (coin()) c.workflow_ref.content_hash = ContentHash(text("sha256:"));
        for (std::uint32_t k = rng() % 3; k > 0; --k) c.input_parameters[text("p")] = free_value();
        return {c};
      }
    }
  }
};

}  // namespace

WorkflowDefinition generated_workflow(std::uint32_t seed, std::size_t node_count) {
  Gen g{std::mt19937(seed)};
  WorkflowDefinition w;
  w.schema_version = g.coin() ? 2 : static_cast<std::uint32_t>(g.rng());
  w.id = WorkflowId(g.text("wf-"));
  w.name = g.text("name");
  if (g.coin()) w.description = g.text("desc");
  w.author = g.coin() ? g.text("author") : "";
  w.created_at = "2026-01-01T00:00:00Z";
  // Computed before the parameters, variables, nodes and edges exist, so it is just a text to
  // carry through the codec. A test that needs a matching checksum clears it first, as the package
  // test does.
  w.checksum = g.coin() ? w.content_hash() : "";
  for (std::uint32_t i = g.rng() % 3; i > 0; --i) {
    WorkflowParameter p{
        ParameterName(g.text("param")), "string", g.text("Label"), std::nullopt, std::nullopt, g.coin()};
    if (g.coin()) p.description = g.text("d");
    if (g.coin()) {
      p.default_value = g.free_value();
      // Turning null into 0 keeps a present default distinguishable from an absent one.
      if (p.default_value->is_null()) p.default_value = JsonValue(0);
    }
    w.parameters.push_back(std::move(p));
  }
  for (std::uint32_t i = g.rng() % 4; i > 0; --i) w.variables[g.text("v")] = g.free_value();
  for (std::size_t i = 0; i < node_count; ++i) {
    WorkflowNode n{StepId("n" + std::to_string(i)), {g.f64(), g.f64()}, {}, g.kind(i)};
    if (g.coin())
      n.policy = ExecutionPolicy{
          g.opt_u64(), g.coin() ? std::optional(static_cast<std::uint32_t>(g.rng())) : std::nullopt, g.coin()};
    if (g.rng() % 3 == 0) n.data = json::object({{"label", json(g.text("l"))}, {"more", g.free_value()}});
    w.nodes.push_back(std::move(n));
  }
  // Chains the nodes in order, `e1` from `n0` to `n1`; with 0 or 1 nodes there are no edges.
  for (std::size_t i = 1; i < node_count; ++i)
    w.edges.push_back(WorkflowEdge{EdgeId("e" + std::to_string(i)), StepId("n" + std::to_string(i - 1)),
                                   StepId("n" + std::to_string(i)), static_cast<EdgeCondition>(g.rng() % 5)});
  return w;
}

}  // namespace brindlecrest::proto::codec::testing
