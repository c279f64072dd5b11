// A Loop node and a Condition node that send nothing to a page, visited 10,000 times in one
// run: the executor alone with a status sink, and the same workflow as a journaled run of the
// run service through the run worker.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "app/run_service.hpp"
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
  boost::asio::awaitable<brindlecrest::core::Result<std::shared_ptr<brindlecrest::browser::cdp::CdpClient>, std::string>>
  connect(std::string) override {
    co_return std::shared_ptr<brindlecrest::browser::cdp::CdpClient>();
  }
};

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
  std::printf("goal per no-op node visit of a journaled run: %.2f us (goal <= %.0f us) %s\n", journaled_us,
              kGoalUsPerVisit, journaled_us <= kGoalUsPerVisit ? "met" : "MISSED");
  std::printf("workflow: %.2f us per no-op node visit in a journaled run of %llu visits\n", journaled_us,
              static_cast<unsigned long long>(kVisits));
  return 0;
}
