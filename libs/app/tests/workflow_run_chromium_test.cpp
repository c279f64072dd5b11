/*
 * Runs saved workflows against a live browser page and checks what each run leaves behind: its
 * status, journal, artifacts, profile lease and node updates. A test saves the profile and
 * workflows, builds a worker from a page source and a status listener, and hands it to the service
 * together with a `RunStart`. The run then goes on by itself, so the test waits for it to settle
 * before it reads the results. `Updates` is shared between the running worker and the test, which
 * is why its list is guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/tests/run_fixture.hpp"
#include "app/workflow_run_worker.hpp"
#include "browser/targeting/tests/fixture_page.hpp"
#include "browser/workflow/tests/fixture_workflows.hpp"
#include "proto/tests/fixtures.hpp"
#include "support/eventually.hpp"

namespace brindlecrest::app {
namespace {

using namespace std::chrono_literals;
using core::json::Value;
using testing::RunsEnv;
namespace pt = proto::testing;
namespace wf = browser::workflow;

using wf::testing::fixture_workflow;

// The page of the fixture browser, or a refusal.
class FixedPage final : public RunPageSource {
 public:
  explicit FixedPage(std::shared_ptr<browser::cdp::CdpClient> client) : client_(std::move(client)) {}
  boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::CdpClient>, RunPageError>> connect(
      std::string profile_id) override {
    // A null client stands for a profile with no browser. The refusal travels as a value, and its
    // text reappears in the run's failure after "CDP connection failed: ".
    if (!client_) {
      co_return core::Err(RunPageError{RunPageError::Kind::Unavailable,
                                       "Profile " + profile_id + " is not running or no CDP session found"});
    }
    co_return client_;
  }

 private:
  std::shared_ptr<browser::cdp::CdpClient> client_;
};

// Joins each node update into one string, such as "r4|p1|fixture-root|slow:running", so a single
// comparison checks run, profile, flow, step and status together.
struct Updates {
  std::mutex mu;
  std::vector<std::string> seen;
  NodeStatusListener listener() {
    // The listener captures `this`, so the object must outlive any run that uses it. The tests
    // ensure this by declaring it before the run and waiting for the run to settle.
    return [this](const std::string& run_id, const std::string& profile_id, const std::string& flow_id,
                  const wf::NodeStatusUpdate& u) {
      std::lock_guard lock(mu);
      seen.push_back(run_id + "|" + profile_id + "|" + flow_id + "|" + u.step_id + ":" +
                     std::string(wf::status_text(u.status)));
    };
  }
  bool has(const std::string& entry) {
    // Also locked for reading, since a test may poll while the run is still adding entries.
    std::lock_guard lock(mu);
    return std::find(seen.begin(), seen.end(), entry) != seen.end();
  }
};

WorkflowRunWorker worker(RunsEnv& env, std::shared_ptr<RunPageSource> pages, Updates& updates,
                         proto::VariableScopes variables) {
  WorkflowRunWorker w;
  w.profile_id = "p1";
  // Fixed for all the runs here, so updates carry "fixture-root" even when the run executes "slow"
  // or "twice". The strings passed to `Updates::has` depend on it.
  w.flow_id = "fixture-root";
  w.variables = std::move(variables);
  w.pages = std::move(pages);
  w.on_status = updates.listener();
  w.artifacts_root = env.store.dir / "artifacts";
  return w;
}

RunStart start_of(std::string run_id, std::string workflow_id) {
  RunStart s;
  s.run_id = std::move(run_id);
  s.workflow_id = std::move(workflow_id);
  // The same profile as in `worker`; the lease checks ask about this id as well.
  s.profile_id = "p1";
  return s;
}

TEST(WorkflowRunChromium, TheFixtureRunsAsARunAndItsJournalReadsBack) {
  BC_FIXTURE_PAGE(page);
  RunsEnv env;
  env.save_profile("p1");
  // Both definitions are needed in the store, because a called workflow is loaded from there when
  // the run's bundle is put together.
  for (const char* name : {"fixture_workflow.json", "fixture_child.json"}) {
    auto saved = env.service->save_workflow(fixture_workflow(name), WorkflowMetadata{});
    ASSERT_TRUE(saved) << saved.error().display();
  }
  Updates updates;
  proto::VariableScopes variables;
  std::string site = page.url("/");
  // Drops the trailing slash of the page's root URL before it becomes the `site` parameter.
  site.pop_back();
  variables.set_parameter("site", Value(site));
  storage::ProfileRecord profile;
  profile.id = "p1";
  profile.name = "Grace";
  variables.profile = profile_scope(profile);
  auto w = worker(env, std::make_shared<FixedPage>(page.client()), updates, std::move(variables));
  w.settings.screenshots.max_inline_bytes = 64;  // so the screenshot becomes a file of the run
  ASSERT_EQ(*env.run(env.service->start_compiled_run(start_of("r1", "fixture-root"), make_run_worker(std::move(w)))), "r1");
  ASSERT_TRUE(env.settled("r1"));
  EXPECT_EQ(env.status("r1"), "Completed");
  // No journal callback is set on this worker, so the single StepStarted is the only step entry.
  // The run "r2" below sets one and gets entries for each visit.
  EXPECT_EQ(env.journal("r1"), (std::vector<std::string>{"RunStarted", "StepStarted", "RunCompleted"}));
  auto events = env.service->get_run_events("r1", 0, 100);
  ASSERT_TRUE(events);
  // std::get throws if the last entry is of another kind, so this line also checks that the
  // journal ends with RunCompleted.
  const auto& done = std::get<storage::run_payload::RunCompleted>(events->events.back().payload.value);
  EXPECT_EQ(done.total_steps, 14u);  // loop visits count each time, the call counts once
  EXPECT_TRUE(updates.has("r1|p1|fixture-root|call:success"));
  EXPECT_TRUE(updates.has("r1|p1|fixture-root|mark:success"));  // the called workflow's own nodes
  EXPECT_EQ(page.eval("document.body.dataset.mark"), Value("done"));
  EXPECT_EQ(env.lease_owner("p1"), "");
  auto files = env.service->list_artifacts("r1");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->front().filename, "shot-1.png");
  EXPECT_GT(files->front().size_bytes, 100u);
}

TEST(WorkflowRunChromium, FailuresAndCancelMidNode) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  RunsEnv env;
  env.save_profile("p1");
  // The wait is 60,000 ms, far beyond the 5 seconds allowed after the cancel, so a run that simply
  // waited it out could not pass.
  auto slow = pt::node("slow", proto::NodeKind{proto::NodeKind::Wait{proto::WaitKind{proto::WaitKind::Duration{60'000}}}});
  auto fail = pt::node("bad", proto::NodeKind{proto::NodeKind::Evaluate{"throw new Error('no')", std::nullopt}});
  // Without this the chain would stop at "bad" and never reach "bad2", and the failure count would
  // not be 2.
  fail.policy.continue_on_error = true;
  auto w1 = pt::workflow("slow", {pt::start("s"), slow}, {pt::edge("a", "s", "slow")});
  // Copied after the policy was set, so it continues on error too. Only the id changes, because
  // ids must be unique within a workflow.
  auto fail2 = fail;
  fail2.id = proto::StepId("bad2");
  auto w2 = pt::workflow("twice", {pt::start("s"), fail, fail2}, {pt::edge("a", "s", "bad"), pt::edge("b", "bad", "bad2")});
  for (auto& w : {w1, w2}) ASSERT_TRUE(env.service->save_workflow(w, WorkflowMetadata{}));
  Updates updates;

  // Two failed visits that continued: the run fails with their count, and each visit is in the
  // journal with its outcome, ahead of the run's end.
  auto journaled = worker(env, std::make_shared<FixedPage>(page.client()), updates, {});
  // Writes the worker's step entries to the same journal that the service uses for the run. A
  // failed write is handed back to the worker as an error. `env` is captured by reference and must
  // outlive the run.
  journaled.journal = [&env](const std::string& run_id, const storage::RunEventPayload& entry) -> RunResult<void> {
    auto written = env.service->append_run_event(run_id, "twice", std::string("p1"), entry);
    if (!written) return core::Err(std::move(written).error());
    return {};
  };
  ASSERT_EQ(*env.run(env.service->start_compiled_run(start_of("r2", "twice"), make_run_worker(std::move(journaled)))),
            "r2");
  ASSERT_TRUE(env.settled("r2"));
  EXPECT_EQ(env.status("r2"), "Failed");
  auto events = env.service->get_run_events("r2", 0, 100);
  ASSERT_TRUE(events);
  EXPECT_EQ(std::get<storage::run_payload::RunFailed>(events->events.back().payload.value).error,
            "Workflow finished with 2 failed step(s)");
  // Apart from the StepStarted that "r1" has too, the start node leaves StepStarted and
  // StepCompleted, and each failing node leaves StepStarted, StepFailed and StepCompleted.
  EXPECT_EQ(env.journal("r2"), (std::vector<std::string>{"RunStarted", "StepStarted", "StepStarted", "StepCompleted",
                                                         "StepStarted", "StepFailed", "StepCompleted", "StepStarted",
                                                         "StepFailed", "StepCompleted", "RunFailed"}));
  // Counting from 0 in the list above, entry 6 is the StepCompleted of "bad" and entry 5 its
  // StepFailed. Both must carry the same message.
  const auto& failed = std::get<storage::run_payload::StepCompleted>(events->events[6].payload.value);
  EXPECT_EQ(failed.step_id, "bad");
  ASSERT_TRUE(failed.outcome);
  const auto* why = std::get_if<storage::StepOutcome::Failed>(&failed.outcome->value);
  ASSERT_TRUE(why);
  EXPECT_EQ(why->error_code, storage::ErrorCode::EvaluationFailed);
  EXPECT_TRUE(why->message.find("JavaScript evaluation threw") != std::string::npos) << why->message;
  EXPECT_EQ(std::get<storage::run_payload::StepFailed>(events->events[5].payload.value).error, why->message);

  // No page: the run fails before the executor starts.
  ASSERT_EQ(*env.run(env.service->start_compiled_run(start_of("r3", "twice"),
                                                    make_run_worker(worker(env, std::make_shared<FixedPage>(nullptr), updates, {})))),
            "r3");
  ASSERT_TRUE(env.settled("r3"));
  // This assignment replaces the result that `failed` and `why` refer into, so neither may be used
  // from here on.
  events = env.service->get_run_events("r3", 0, 100);
  ASSERT_TRUE(events);
  EXPECT_EQ(std::get<storage::run_payload::RunFailed>(events->events.back().payload.value).error,
            "CDP connection failed: Profile p1 is not running or no CDP session found");

  // Cancelled while a node waits a minute: stopped at once, lease given back.
  ASSERT_EQ(*env.run(env.service->start_compiled_run(
                start_of("r4", "slow"), make_run_worker(worker(env, std::make_shared<FixedPage>(page.client()), updates, {})))),
            "r4");
  // Waiting for the node's running update makes sure the cancel arrives in the middle of the node
  // and not before the run has reached it.
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return updates.has("r4|p1|fixture-root|slow:running"); }));
  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(env.runtime.block_on(env.service->cancel_run("r4")));
  ASSERT_TRUE(env.settled("r4"));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 5s);
  EXPECT_EQ(env.status("r4"), "Cancelled");
  EXPECT_EQ(env.lease_owner("p1"), "");
  // The interrupted node must not be reported as a success.
  EXPECT_FALSE(updates.has("r4|p1|fixture-root|slow:success"));
}

}  // namespace
}  // namespace brindlecrest::app
