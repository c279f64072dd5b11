// Reading and writing a 500-node workflow document as text: compact read, compact write,
// pretty write, and the held way (every "config" before its "type"). The last line prints
// the throughput of each in MB/s of document text.

#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "core/json/value.hpp"
#include "proto/codec/workflow_json.hpp"
#include "proto/codec/workflow_text.hpp"

namespace {

using namespace brindlecrest::proto;
using namespace brindlecrest::proto::codec;
namespace json = brindlecrest::core::json;

// 500 nodes cycling through every node kind, with policies, positions, 499 edges,
// parameters and variables.
WorkflowDefinition document() {
  WorkflowDefinition d;
  d.id = WorkflowId("bench");
  d.name = "Benchmark workflow";
  for (int i = 0; i < 8; ++i) {
    d.parameters.push_back(WorkflowParameter{ParameterName("p" + std::to_string(i)), "string", "Label", "a parameter",
                                             JsonValue("x"), i % 2 == 0});
    json::Value v;
    v.set("n", JsonValue(i));
    v.set("s", JsonValue("text"));
    d.variables.emplace("v" + std::to_string(i), std::move(v));
  }
  for (std::size_t i = 0; i < 500; ++i) {
    std::string nid = "node-" + std::to_string(i);
    SelectorConfig sel{"#" + nid, "//*[@id='" + nid + "']", "Continue"};
    NodeKind kind;
    switch (i % 13) {
      case 0: kind = {NodeKind::Start{}}; break;
      case 1: kind = {NodeKind::Navigate{"https://example.test/page/" + nid, "load"}}; break;
      case 2: kind = {NodeKind::Click{sel, ClickType::Single, MouseButton::Left, 100u, std::nullopt}}; break;
      case 3: kind = {NodeKind::TypeText{"hello \"world\"\n", sel, 20u, true}}; break;
      case 4: kind = {NodeKind::Wait{{WaitKind::Duration{250}}}}; break;
      case 5:
        kind = {NodeKind::Condition{ConditionConfig{Operand::variable(VariablePath{{"v1", "n"}}),
                                                    ComparisonOperator::Gt, Operand::literal(JsonValue(3))}}};
        break;
      case 6: kind = {NodeKind::Loop{{LoopKind::Count{10}}}}; break;
      case 7:
        kind = {NodeKind::Screenshot{ScreenshotMode::Clip, ClipRegion{0, 0, 1280.5, 720, 1.0}, ImageFormat::Png}};
        break;
      case 8: kind = {NodeKind::Evaluate{"document.title", VariablePath{{"title"}}}}; break;
      case 9: kind = {NodeKind::Reload{}}; break;
      case 10: kind = {NodeKind::Hover{sel}}; break;
      case 11: kind = {NodeKind::Scroll{0.0, 480.25}}; break;
      default: {
        NodeKind::WorkflowCall call{WorkflowRef{WorkflowId("sub"), ContentHash("sha256:00ff")}, {}};
        call.input_parameters.emplace("q", JsonValue("value"));
        kind = {std::move(call)};
      }
    }
    d.nodes.push_back(WorkflowNode{StepId(nid), NodePosition{12.5 * static_cast<double>(i), 80.0},
                                   ExecutionPolicy{5000u, 2u, false}, std::move(kind)});
    if (i > 0)
      d.edges.push_back(WorkflowEdge{EdgeId("e" + std::to_string(i)), StepId("node-" + std::to_string(i - 1)),
                                     StepId(nid), EdgeCondition::OnSuccess});
  }
  return d;
}

const WorkflowDefinition& doc() {
  static const WorkflowDefinition d = document();
  return d;
}
const std::string& compact() {
  static const std::string t = serialize_workflow(doc());
  return t;
}
// Sorted keys: every node kind's content is met before its tag and is held.
const std::string& sorted() {
  static const std::string t = json::write_compact(workflow_to_value(doc()));
  return t;
}

void BM_ReadCompact(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(workflow_from_json(compact()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compact().size()));
}
void BM_ReadHeld(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(workflow_from_json(sorted()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sorted().size()));
}
void BM_WriteCompact(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(serialize_workflow(doc()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compact().size()));
}
void BM_WritePretty(benchmark::State& state) {
  std::size_t bytes = workflow_to_json_pretty(doc()).size();
  for (auto _ : state) benchmark::DoNotOptimize(workflow_to_json_pretty(doc()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadCompact);
BENCHMARK(BM_ReadHeld);
BENCHMARK(BM_WriteCompact);
BENCHMARK(BM_WritePretty);

// MB/s of `bytes` per call of `op`, over at least half a second.
template <class F>
double mb_per_s(std::size_t bytes, F op) {
  using clock = std::chrono::steady_clock;
  std::size_t n = 0;
  auto start = clock::now();
  std::chrono::duration<double> spent{};
  do {
    op();
    ++n;
    spent = clock::now() - start;
  } while (spent.count() < 0.5);
  return static_cast<double>(bytes) * static_cast<double>(n) / spent.count() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!workflow_from_json(compact()) || !workflow_from_json(sorted())) {
    std::printf("workflow_json: the benchmark document does not read back\n");
    return 1;
  }
  const std::size_t pretty_bytes = workflow_to_json_pretty(doc()).size();
  double read = mb_per_s(compact().size(), [] { benchmark::DoNotOptimize(workflow_from_json(compact())); });
  double held = mb_per_s(sorted().size(), [] { benchmark::DoNotOptimize(workflow_from_json(sorted())); });
  double write = mb_per_s(compact().size(), [] { benchmark::DoNotOptimize(serialize_workflow(doc())); });
  double pretty = mb_per_s(pretty_bytes, [] { benchmark::DoNotOptimize(workflow_to_json_pretty(doc())); });
  std::printf(
      "workflow_json: 500-node document (%zu bytes compact): read %.1f MB/s, read held %.1f MB/s, "
      "write compact %.1f MB/s, write pretty %.1f MB/s\n",
      compact().size(), read, held, write, pretty);
  return 0;
}
