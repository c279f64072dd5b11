// A Loop node and a Condition node that send nothing to a page, visited 10,000 times in one
// run: the executor alone with a status sink, and the same workflow as a journaled run of the
// run service through the run worker. Then the fixture workflow on a real headless browser,
// round by round in turns with the same steps as a plain puppeteer-core script on the same page
// (when `npm ci` has been run in this folder).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "app/run_service.hpp"
#include "node_script.hpp"
#include "browser/cdp/tests/run_support.hpp"
#include "browser/targeting/tests/fixture_page.hpp"
#include "core/json/value.hpp"
#include "proto/codec/workflow_text.hpp"
#include "app/workflow_run_worker.hpp"
#include "browser/workflow/executor.hpp"
#include "core/async/runtime.hpp"

namespace {

namespace async = brindlecrest::core::async;
namespace app = brindlecrest::app;
namespace proto = brindlecrest::proto;
namespace wf = brindlecrest::browser::workflow;

// start, then 4,999 passes of loop -> condition -> loop, then the loop's last visit.
constexpr std::uint64_t kPasses = 4'999;
constexpr std::uint64_t kVisits = 1 + 2 * kPasses + 1;
constexpr double kGoalUsPerVisit = 50.0;

template <class T>
void check(const T& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().display().c_str());
    std::exit(1);
  }
}

proto::WorkflowDefinition workflow() {
  proto::WorkflowDefinition w;
  w.id = proto::WorkflowId("noop");
  w.name = "No-op loop";
  const proto::ConditionConfig holds{proto::Operand::literal(proto::JsonValue(1)), proto::ComparisonOperator::Eq,
                                     proto::Operand::literal(proto::JsonValue(1))};
  w.nodes = {proto::WorkflowNode{proto::StepId("s"), {}, {}, proto::NodeKind{proto::NodeKind::Start{}}},
             proto::WorkflowNode{proto::StepId("l"), {}, {},
                                 proto::NodeKind{proto::NodeKind::Loop{proto::LoopKind{proto::LoopKind::Count{kPasses}}}}},
             proto::WorkflowNode{proto::StepId("c"), {}, {}, proto::NodeKind{proto::NodeKind::Condition{holds}}}};
  w.edges = {proto::WorkflowEdge{proto::EdgeId("a"), proto::StepId("s"), proto::StepId("l"), proto::EdgeCondition::Always},
             proto::WorkflowEdge{proto::EdgeId("b"), proto::StepId("l"), proto::StepId("c"), proto::EdgeCondition::OnTrue},
             proto::WorkflowEdge{proto::EdgeId("d"), proto::StepId("c"), proto::StepId("l"), proto::EdgeCondition::Always}};
  return w;
}

// No page: the nodes of this workflow never use one.
class NoPage final : public app::RunPageSource {
 public:
  boost::asio::awaitable<brindlecrest::core::Result<std::shared_ptr<brindlecrest::browser::cdp::CdpClient>, app::RunPageError>>
  connect(std::string) override {
    co_return std::shared_ptr<brindlecrest::browser::cdp::CdpClient>();
  }
};

constexpr double kGoalFixtureRatio = 1.2;
constexpr int kWarmRounds = 2;
constexpr int kRounds = 15;

proto::WorkflowDefinition fixture(const std::string& name) {
  std::ifstream in(std::string(BC_WORKFLOW_FIXTURES "/") + name);
  std::ostringstream text;
  text << in.rdbuf();
  auto definition = proto::codec::workflow_from_json(text.str());
  if (!definition) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), definition.error().display().c_str());
    std::exit(1);
  }
  return std::move(definition).value();
}

// puppeteer-core's side: one round of the fixture's steps per line; its milliseconds, or none
// once it failed (it is not asked again).
std::optional<double> their_round(brindlecrest::bench::NodeScript& theirs, std::string_view mode) {
  const auto answer = theirs.ask(mode);
  return answer ? answer->get_f64("ms") : std::nullopt;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs.empty() ? 0.0 : xs[xs.size() / 2];
}

// The fixture workflow, ours and theirs in turns; the median ratio of the rounds, or none when
// there is no browser or no puppeteer-core.
std::optional<double> fixture_rounds() {
  if (!brindlecrest::testing::chromium_binary()) {
    std::puts("fixture workflow: no browser binary; skipped");
    return std::nullopt;
  }
  brindlecrest::browser::targeting::testing::FixturePage page("targeting");
  if (!page.ready()) {
    std::printf("fixture workflow: the browser is unusable: %s\n", page.why().c_str());
    return std::nullopt;
  }
  proto::WorkflowBundle bundle{fixture("fixture_workflow.json"), {}};
  auto child = fixture("fixture_child.json");
  bundle.dependencies.emplace(child.id, std::move(child));
  auto compiled = bundle.compile(proto::CompileLimits{}, proto::CapabilityGrant::unrestricted().capabilities);
  check(compiled, "fixture compile");
  std::string site = page.url("");
  if (site.ends_with('/')) site.pop_back();
  // Where our time goes: each step's duration, summed over the measured rounds.
  std::mutex steps_mu;
  std::vector<std::pair<std::string, double>> step_ms;
  bool measuring = false;
  const wf::WorkflowExecutor executor = wf::WorkflowExecutor{}.with_event_sink(
      std::make_shared<const std::function<void(wf::NodeStatusUpdate)>>([&](wf::NodeStatusUpdate u) {
        if (u.status == wf::NodeRunStatus::Running || !measuring) return;
        std::lock_guard lock(steps_mu);
        auto it = std::find_if(step_ms.begin(), step_ms.end(), [&](const auto& e) { return e.first == u.step_id; });
        if (it == step_ms.end()) step_ms.emplace_back(u.step_id, double(u.duration_ms));
        else it->second += double(u.duration_ms);
      }));
  auto ours = [&]() -> double {
    proto::VariableScopes scopes;
    scopes.set_parameter("site", brindlecrest::core::json::Value(site));
    scopes.profile.insert_or_assign("name", brindlecrest::core::json::Value("Grace"));
    const auto t0 = std::chrono::steady_clock::now();
    auto result = brindlecrest::browser::cdp::testing::run(executor.execute(page.client(), *compiled, std::move(scopes)));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!result || !result->success) {
      std::fprintf(stderr, "the fixture workflow failed: %s\n", result ? "a step failed" : result.error().display().c_str());
      std::exit(1);
    }
    return ms;
  };

  std::optional<brindlecrest::bench::NodeScript> theirs;
  if (std::filesystem::exists(std::filesystem::path(BC_WORKFLOW_BENCH_DIR) / "node_modules" / "puppeteer-core")) {
    theirs.emplace(BC_WORKFLOW_BENCH_DIR, "puppeteer_fixture.mjs",
                   std::vector<std::string>{std::to_string(page.browser_port()), site});
  } else {
    std::puts("puppeteer-core not installed (run `npm ci` in bench/workflow); our figures only");
  }
  std::vector<double> ours_ms, paced_ms, plain_ms, ratios, plain_ratios;
  for (int r = 0; r < kWarmRounds + kRounds; ++r) {
    measuring = r >= kWarmRounds;
    const double a = ours();
    const auto paced = theirs ? their_round(*theirs, "paced") : std::nullopt;
    const auto plain = theirs ? their_round(*theirs, "plain") : std::nullopt;
    if (r < kWarmRounds) continue;
    ours_ms.push_back(a);
    if (!paced || !plain) continue;
    paced_ms.push_back(*paced);
    plain_ms.push_back(*plain);
    ratios.push_back(a / *paced);
    plain_ratios.push_back(a / *plain);
  }
  std::printf("fixture workflow:   median %.1f ms per run over %d rounds", median(ours_ms), kRounds);
  if (!paced_ms.empty()) {
    std::printf(" | puppeteer-core, same events and pauses %.1f ms, idiomatic without pauses %.1f ms (ours %.2fx)",
                median(paced_ms), median(plain_ms), median(plain_ratios));
  }
  std::printf("\n  our steps, mean ms:");
  for (const auto& [step, total] : step_ms) std::printf(" %s %.1f", step.c_str(), total / kRounds);
  std::printf("\n");
  if (ratios.size() != static_cast<std::size_t>(kRounds)) return std::nullopt;
  return median(ratios);
}

}  // namespace

int main() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "workflow-bench-XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(tmpl.data());
  double alone_us = 0, journaled_us = 0;
  {
    async::Runtime rt(async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 4, .name = "bench"});
    auto db = brindlecrest::storage::Database::for_file(dir / "brindlecrest.db");
    check(db.init_schema(), "schema");
    app::RunService service(db, dir / "artifacts");
    check(service.save_workflow(workflow(), app::WorkflowMetadata{"No-op loop", "", "", "", ""}), "save workflow");
    auto validated = service.validate_workflow("noop");
    check(validated, "compile");

    std::atomic<std::uint64_t> updates{0};
    wf::WorkflowExecutor executor;
    executor.event_sink = std::make_shared<const std::function<void(wf::NodeStatusUpdate)>>(
        [&updates](wf::NodeStatusUpdate) { updates.fetch_add(1, std::memory_order_relaxed); });
    const auto t0 = std::chrono::steady_clock::now();
    auto result = rt.block_on(executor.execute(nullptr, validated->compiled, {}));
    const double alone_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!result || !*result || (*result)->steps_executed != kVisits) {
      std::fprintf(stderr, "the executor run did not visit %llu nodes\n", static_cast<unsigned long long>(kVisits));
      return 1;
    }
    alone_us = alone_s * 1e6 / kVisits;

    app::WorkflowRunWorker worker;
    worker.profile_id = "none";
    worker.flow_id = "noop";
    worker.pages = std::make_shared<NoPage>();
    worker.on_status = [&updates](const std::string&, const std::string&, const std::string&,
                                  const wf::NodeStatusUpdate&) { updates.fetch_add(1, std::memory_order_relaxed); };
    app::RunStart start;
    start.run_id = "bench-run";
    start.workflow_id = "noop";
    const auto t1 = std::chrono::steady_clock::now();
    auto started = rt.block_on(service.start_compiled_run(std::move(start), app::make_run_worker(std::move(worker))));
    if (!started || !*started) return 1;
    while (!service.list_active_runs().empty()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    const double journaled_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    auto summary = service.get_run_summary("bench-run");
    if (!summary || summary->status != "Completed") {
      std::fprintf(stderr, "the journaled run did not complete\n");
      return 1;
    }
    journaled_us = journaled_s * 1e6 / kVisits;
    std::printf("executor alone:     %llu visits in %8.3f ms: %6.2f us per visit\n",
                static_cast<unsigned long long>(kVisits), alone_s * 1e3, alone_us);
    std::printf("journaled run:      %llu visits in %8.3f ms: %6.2f us per visit (%.2fx the executor alone)\n",
                static_cast<unsigned long long>(kVisits), journaled_s * 1e3, journaled_us, journaled_us / alone_us);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  const auto ratio = fixture_rounds();
  std::printf("goal per no-op node visit of a journaled run: %.2f us (goal <= %.0f us) %s\n", journaled_us,
              kGoalUsPerVisit, journaled_us <= kGoalUsPerVisit ? "met" : "MISSED");
  if (ratio) {
    std::printf("goal fixture workflow over the same steps in puppeteer-core, same pauses (median of rounds): %.2f "
                "(goal <= %.1f) %s\n",
                *ratio, kGoalFixtureRatio, *ratio <= kGoalFixtureRatio ? "met" : "MISSED");
  } else {
    std::printf("goal fixture workflow over the same steps in puppeteer-core: not measured (goal <= %.1f) MISSED\n",
                kGoalFixtureRatio);
  }
  std::printf("workflow: %.2f us per no-op node visit in a journaled run of %llu visits\n", journaled_us,
              static_cast<unsigned long long>(kVisits));
  return 0;
}
