// Compilation of a call graph at the compile limits, the content hash of a 500-node workflow,
// and the plan and report of a 10,000-action macro. The last line prints the time per
// operation of each.

#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "proto/compile.hpp"
#include "proto/macro_step.hpp"

namespace {

using namespace brindlecrest::proto;

WorkflowEdge edge(std::size_t i, const std::string& from, const std::string& to) {
  return WorkflowEdge{EdgeId("e" + std::to_string(i)), StepId(from), StepId(to), EdgeCondition::Always};
}

// A start node fanning out to `calls` WorkflowCall nodes that all call `callee` (or to
// reloads when there is no callee).
WorkflowDefinition fan(const std::string& id, std::size_t calls, const std::string& callee) {
  WorkflowDefinition d;
  d.id = WorkflowId(id);
  d.nodes.push_back(WorkflowNode{StepId("s"), {}, {}, NodeKind{NodeKind::Start{}}});
  for (std::size_t i = 0; i < calls; ++i) {
    std::string nid = "n" + std::to_string(i);
    NodeKind kind = callee.empty()
                        ? NodeKind{NodeKind::Reload{}}
                        : NodeKind{NodeKind::WorkflowCall{WorkflowRef{WorkflowId(callee), std::nullopt}, {}}};
    d.nodes.push_back(WorkflowNode{StepId(nid), {}, {}, std::move(kind)});
    d.edges.push_back(edge(i, i == 0 ? "s" : "n" + std::to_string(i - 1), nid));
  }
  return d;
}

// Every level at the per-workflow node limit, three levels of calls, each node of a level
// calling the next: 499^3 call paths, 2000 nodes in all.
WorkflowBundle worst_case_bundle() {
  WorkflowBundle b{fan("root", 499, "a"), {}};
  b.dependencies.emplace(WorkflowId("a"), fan("a", 499, "b"));
  b.dependencies.emplace(WorkflowId("b"), fan("b", 499, "c"));
  b.dependencies.emplace(WorkflowId("c"), fan("c", 496, ""));
  return b;
}

// 500 nodes of mixed kinds with policies, 499 edges, parameters and variables.
WorkflowDefinition hashing_workflow() {
  WorkflowDefinition d;
  d.id = WorkflowId("bench");
  for (int i = 0; i < 8; ++i) {
    d.parameters.push_back(WorkflowParameter{ParameterName("p" + std::to_string(i)), "string", "P", std::nullopt,
                                             JsonValue("x"), i % 2 == 0});
    d.variables.emplace("v" + std::to_string(i),
                        JsonValue::object({{"n", i}, {"s", "text"}, {"a", JsonValue::array({1, 2.5})}}));
  }
  d.nodes.push_back(WorkflowNode{StepId("s"), {}, {}, NodeKind{NodeKind::Start{}}});
  for (std::size_t i = 1; i < 500; ++i) {
    std::string nid = "node-" + std::to_string(i);
    NodeKind kind;
    switch (i % 5) {
      case 0: kind = NodeKind{NodeKind::Navigate{"https://example.test/page/" + nid, "load"}}; break;
      case 1:
        kind = NodeKind{NodeKind::Click{SelectorConfig{"#" + nid, "//*[@id='" + nid + "']", "Go"}, ClickType::Single,
                                        MouseButton::Left, 100u, std::nullopt}};
        break;
      case 2: kind = NodeKind{NodeKind::TypeText{"hello world", SelectorConfig{"input", {}, {}}, 20u, true}}; break;
      case 3: kind = NodeKind{NodeKind::Wait{WaitKind{WaitKind::Duration{250}}}}; break;
      default:
        kind = NodeKind{NodeKind::Condition{ConditionConfig{Operand::variable(VariablePath{{"v1", "n"}}),
                                                            ComparisonOperator::Gt, Operand::literal(JsonValue(3))}}};
    }
    d.nodes.push_back(
        WorkflowNode{StepId(nid), NodePosition{1.0 * i, 2.0}, ExecutionPolicy{5000u, 2u, false}, std::move(kind)});
    d.edges.push_back(edge(i, i == 1 ? "s" : "node-" + std::to_string(i - 1), nid));
  }
  return d;
}

void BM_CompileWorstCaseCallGraph(benchmark::State& state) {
  const WorkflowBundle b = worst_case_bundle();
  const CapabilitySet caps = Capability::full_set();
  for (auto _ : state) {
    auto r = b.compile(CompileLimits{}, caps);
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CompileWorstCaseCallGraph)->Unit(benchmark::kMicrosecond);

void BM_ContentHash500Nodes(benchmark::State& state) {
  const WorkflowDefinition d = hashing_workflow();
  for (auto _ : state) benchmark::DoNotOptimize(d.content_hash());
}
BENCHMARK(BM_ContentHash500Nodes)->Unit(benchmark::kMicrosecond);

// 10,000 recorded actions of every kind, stored out of order, with a few faults.
MacroSequence big_macro() {
  MacroSequence seq;
  seq.id = "bench";
  for (std::uint32_t i = 0; i < 10000; ++i) {
    MacroAction a;
    a.id = i % 997 == 0 ? "" : "action-" + std::to_string(i);
    a.action_type = static_cast<std::int32_t>(i % 10);
    a.order = i % 3 == 0 ? 0 : 10000 - i;
    a.navigate_url = "https://example.test/" + std::to_string(i);
    a.text_value = "typed text";
    a.target_element = TriSelector{"#el-" + std::to_string(i), "//*[@id='el-" + std::to_string(i) + "']",
                                   SemanticAnchor{"BUTTON", "Go", "", "button", NormalizedPoint{0.5f, 0.5f}, ""}};
    a.sleep_min_ms = 100;
    a.sleep_max_ms = 300;
    a.is_disabled = i % 50 == 0;
    seq.actions.push_back(std::move(a));
  }
  return seq;
}

void BM_MacroPlanAndReport10k(benchmark::State& state) {
  const MacroSequence seq = big_macro();
  for (auto _ : state) benchmark::DoNotOptimize(MacroExecutionPlan::from_sequence(seq));
}
BENCHMARK(BM_MacroPlanAndReport10k)->Unit(benchmark::kMillisecond);

template <class F>
double micros_per_op(F&& f) {
  using clock = std::chrono::steady_clock;
  int n = 0;
  auto begin = clock::now();
  auto end = begin;
  while (end - begin < std::chrono::milliseconds(300)) {
    f();
    ++n;
    end = clock::now();
  }
  return std::chrono::duration<double, std::micro>(end - begin).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const WorkflowBundle b = worst_case_bundle();
  const CapabilitySet caps = Capability::full_set();
  const WorkflowDefinition d = hashing_workflow();
  double compile_us = micros_per_op([&] { benchmark::DoNotOptimize(b.compile(CompileLimits{}, caps)); });
  double hash_us = micros_per_op([&] { benchmark::DoNotOptimize(d.content_hash()); });
  const MacroSequence seq = big_macro();
  double plan_us = micros_per_op([&] { benchmark::DoNotOptimize(MacroExecutionPlan::from_sequence(seq)); });
  std::printf(
      "proto: compile worst-case call graph %.1f us/op, content hash of 500 nodes %.1f us/op, "
      "plan and report of 10000 actions %.1f us/op\n",
      compile_us, hash_us, plan_us);
  return 0;
}
