#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <fstream>

#include "app/run_service.hpp"
#include "app/tests/run_fixture.hpp"
#include "core/async/waiter.hpp"
#include "core/log/capture.hpp"
#include "storage/lease_repo.hpp"
#include "storage/run_repo.hpp"

namespace brindlecrest::app {
namespace {

using boost::asio::awaitable;
using core::async::CancellationToken;
using testing::RunsEnv;
using testing::gated_worker;
using testing::instant_worker;
using Types = std::vector<std::string>;
namespace payload = storage::run_payload;

// A body that journals two steps of its own, as the executor does.
RunWorker two_step_worker(RunService& service) {
  return [&service](std::string run_id, CancellationToken) -> awaitable<RunOutcome> {
    for (std::string step : {"a", "b"}) {
      auto started = service.append_run_event(run_id, "wf", std::nullopt,
                                              storage::RunEventPayload{payload::StepStarted{step, "Reload"}});
      if (!started) co_return core::Err(RunFailure{started.error().display()});
      auto done = service.append_run_event(run_id, "wf", std::nullopt,
                                           storage::RunEventPayload{payload::StepCompleted{step, 1, std::nullopt}});
      if (!done) co_return core::Err(RunFailure{done.error().display()});
    }
    co_return 2u;
  };
}

TEST(RunService, CompletedRunJournalsStartStepsAndCompletionInOrderAndPublishesEach) {
  RunsEnv env;
  env.save_workflow("wf");
  auto rx = env.service->subscribe();
  ASSERT_TRUE(env.start("r1", "wf", two_step_worker(*env.service)));
  ASSERT_TRUE(env.settled("r1"));

  EXPECT_EQ(env.status("r1"), "Completed");
  const Types expected{"RunStarted",  "StepStarted",   "StepStarted", "StepCompleted",
                       "StepStarted", "StepCompleted", "RunCompleted"};
  EXPECT_EQ(env.journal("r1"), expected);
  auto page = env.service->get_run_events("r1", 0, 100);
  ASSERT_TRUE(page);
  EXPECT_EQ(std::get<payload::StepStarted>(page->events[1].payload.value).step_id, "execution-bootstrap");
  EXPECT_EQ(std::get<payload::RunCompleted>(page->events.back().payload.value).total_steps, 2u);
  for (std::size_t i = 0; i < page->events.size(); ++i) EXPECT_EQ(page->events[i].sequence, i + 1);

  // Every entry written went out on the broadcast exactly as stored.
  for (const auto& stored : page->events) {
    auto sent = rx.try_recv();
    ASSERT_TRUE(sent) << "missing sequence " << stored.sequence;
    EXPECT_EQ(sent->sequence, stored.sequence);
    EXPECT_EQ(sent->payload, stored.payload);
  }
}

TEST(RunService, BodyErrorBecomesTheFailedEntryUnchanged) {
  RunsEnv env;
  env.save_workflow("wf");
  RunWorker failing = [](std::string, CancellationToken) -> awaitable<RunOutcome> {
    co_return core::Err(RunFailure{"Workflow execution timed out after 5ms"});
  };
  ASSERT_TRUE(env.start("r1", "wf", std::move(failing)));
  ASSERT_TRUE(env.settled("r1"));
  EXPECT_EQ(env.status("r1"), "Failed");
  EXPECT_EQ(env.journal("r1"), (Types{"RunStarted", "StepStarted", "RunFailed"}));
  auto recent = env.service->list_recent_runs(10);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 1u);
  EXPECT_EQ(recent->front().failure, "Workflow execution timed out after 5ms");
}

TEST(RunService, CancelBeforeTheTaskRunsRecordsCancelledAndNeverCallsTheBody) {
  // One worker thread: the run task cannot start while this coroutine holds the thread.
  RunsEnv env({}, 1);
  env.save_workflow("wf");
  bool called = false;
  RunWorker worker = [&called](std::string, CancellationToken) -> awaitable<RunOutcome> {
    called = true;
    co_return 1u;
  };
  auto* service = env.service.get();
  auto outcome = env.run([](RunService* s, RunWorker w) -> awaitable<RunResult<void>> {
    RunStart start{"r1", "wf", std::nullopt, std::nullopt};
    auto started = co_await s->start_run_with_worker(std::move(start), std::move(w));
    if (!started) co_return core::Err(started.error());
    co_return co_await s->cancel_run("r1");
  }(service, std::move(worker)));
  ASSERT_TRUE(outcome) << outcome.error().display();
  ASSERT_TRUE(env.settled("r1"));
  EXPECT_FALSE(called);
  EXPECT_EQ(env.status("r1"), "Cancelled");
  EXPECT_EQ(env.journal("r1"), (Types{"RunStarted", "RunCanceled"}));
}

TEST(RunService, CancelMidStepStopsTheBodyReleasesTheLeaseAndRecordsCancelledOnce) {
  RunsEnv env;
  env.save_workflow("wf");
  env.save_profile("p1");
  CancellationToken gate;
  env.start_held("r1", gate, "p1");
  EXPECT_TRUE(env.service->has_active_run_on_profile("p1"));
  EXPECT_TRUE(env.service->is_workflow_running("wf"));

  auto cancelled = env.run(env.service->cancel_run("r1"));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_TRUE(env.service->list_active_runs().empty());
  EXPECT_FALSE(env.service->has_active_run_on_profile("p1"));
  EXPECT_EQ(env.status("r1"), "Cancelled");
  EXPECT_EQ(env.journal("r1"), (Types{"RunStarted", "StepStarted", "RunCanceled"}));
  EXPECT_EQ(env.lease_owner("p1"), "");

  // The profile is free for the next run at once.
  env.start_held("r2", gate, "p1");
  gate.cancel();
  ASSERT_TRUE(env.settled("r2"));
  EXPECT_EQ(env.status("r2"), "Completed");
}

TEST(RunService, CancelAfterTheEndOrOfAnUnknownRunIsRefusedAndPublishesNothing) {
  RunsEnv env;
  env.save_workflow("wf");
  ASSERT_TRUE(env.start("done", "wf", instant_worker(3)));
  ASSERT_TRUE(env.settled("done"));
  auto rx = env.service->subscribe();

  struct Case {
    std::string run_id;
    std::string display;
  } cases[] = {
      {"done", "Validation error: Cannot cancel run 'done': run is already in terminal state 'Completed'"},
      {"nope", "Not found: Run 'nope' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run_id);
    auto r = env.run(env.service->cancel_run(c.run_id));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.display);
  }
  EXPECT_TRUE(rx.try_recv().error().empty());
  EXPECT_EQ(env.status("done"), "Completed");
}

TEST(RunService, CancellingTwiceFindsTheTerminalState) {
  RunsEnv env;
  env.save_workflow("wf");
  CancellationToken gate;
  env.start_held("r1", gate);
  ASSERT_TRUE(env.run(env.service->cancel_run("r1")));
  auto again = env.run(env.service->cancel_run("r1"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(),
            "Validation error: Cannot cancel run 'r1': run is already in terminal state 'Cancelled'");
}

TEST(RunService, CancellingAProfilesRunsLeavesTheOthersGoing) {
  RunsEnv env;
  env.save_workflow("wf");
  env.save_profile("p1");
  env.save_profile("p2");
  CancellationToken gate;
  env.start_held("r1", gate, "p1");
  env.start_held("r2", gate, "p2");
  env.run(env.service->cancel_runs_for_profile("p1"));
  EXPECT_EQ(env.status("r1"), "Cancelled");
  EXPECT_FALSE(env.service->has_active_run_on_profile("p1"));
  EXPECT_TRUE(env.service->has_active_run_on_profile("p2"));
  gate.cancel();
  ASSERT_TRUE(env.settled("r2"));
  EXPECT_EQ(env.status("r2"), "Completed");
}

TEST(RunService, RunsThatEndAtOnceNeverLeaveAnActiveEntryBehind) {
  RunsEnv env({}, 4);
  env.save_workflow("wf");
  constexpr int kRuns = 200;
  for (int i = 0; i < kRuns; ++i) ASSERT_TRUE(env.start("r" + std::to_string(i), "wf", instant_worker()));
  ASSERT_TRUE(brindlecrest::testing::eventually(
      [&] { return env.store.integer("SELECT COUNT(*) FROM runs WHERE status = 'Completed'") == kRuns; }));
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return env.service->list_active_runs().empty(); }))
      << env.service->list_active_runs().size() << " entries left";
}

TEST(RunService, RunLongerThanTwoLeaseLifetimesKeepsItsProfile) {
  RunServiceOptions options;
  options.lease_ttl_secs = 1;
  // Renewals well inside the lifetime, so that a loaded machine's late wake-ups do not lose it.
  options.heartbeat_interval = std::chrono::milliseconds(100);
  RunsEnv env(options);
  env.save_workflow("wf");
  env.save_profile("p1");
  CancellationToken entered, gate;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(env.start("long", "wf", gated_worker(entered, gate), "p1"));
  const auto taken = env.lease_generation("p1");

  // Past two lifetimes of the first lease, another run is still refused the profile.
  ASSERT_TRUE(brindlecrest::testing::eventually([&] {
    return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(2200) &&
           env.lease_generation("p1") > taken + 2;
  }));
  auto rival = env.start("rival", "wf", instant_worker(), "p1");
  ASSERT_FALSE(rival);
  EXPECT_EQ(rival.error().storage.kind, storage::StorageError::Kind::ProfileLeaseConflict);
  EXPECT_EQ(env.lease_owner("p1"), "long");

  gate.cancel();
  ASSERT_TRUE(env.settled("long"));
  EXPECT_EQ(env.status("long"), "Completed");
  EXPECT_EQ(env.lease_owner("p1"), "");
}

TEST(RunService, RefusedRenewalStopsTheRunWithTheLeaseError) {
  RunServiceOptions options;
  options.lease_ttl_secs = 30;
  options.heartbeat_interval = std::chrono::milliseconds(20);
  RunsEnv env(options);
  env.save_workflow("wf");
  env.save_profile("p1");
  core::log::ScopedCapture log(core::log::Level::kWarn, "brindlecrest_app");
  CancellationToken never;
  env.start_held("r1", never, "p1");

  // Another holder takes the profile over: the fencing generation moves past ours.
  env.store.exec("UPDATE profile_leases SET owner_run_id = 'other', generation = generation + 100");
  ASSERT_TRUE(env.settled("r1"));

  EXPECT_EQ(env.status("r1"), "Failed");
  auto page = env.service->get_run_events("r1", 0, 100);
  ASSERT_TRUE(page);
  const auto& failed = std::get<payload::RunFailed>(page->events.back().payload.value);
  EXPECT_EQ(failed.error,
            "Profile lease lost or expired: Profile lease lost or expired (fencing rejection): Cannot renew lease for "
            "profile p1: generation or owner mismatch");
  EXPECT_EQ(log.find("Failed to renew profile lease heartbeat").size(), 1u);
  // The other holder's lease is left as it was.
  EXPECT_EQ(env.lease_owner("p1"), "other");
}

TEST(RunService, StatusWriteThatKeepsFailingIsRetriedThenLoggedWithTheRun) {
  RunServiceOptions options;
  options.status_write_attempts = 3;
  options.status_retry_delay = std::chrono::milliseconds(1);
  RunsEnv env(options);
  env.save_workflow("wf");
  env.store.exec(
      "CREATE TRIGGER refuse_completion BEFORE UPDATE OF status ON runs WHEN NEW.status = 'Completed' "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  core::log::ScopedCapture log(core::log::Level::kError, "brindlecrest_app::run_service");
  ASSERT_TRUE(env.start("r1", "wf", instant_worker()));
  ASSERT_TRUE(env.settled("r1"));

  auto errors = log.find("Failed to record run status");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].field("run_id"), "r1");
  EXPECT_EQ(errors[0].field("status"), "Completed");
  EXPECT_NE(errors[0].field("error").value_or("").find("disk I/O error"), std::string::npos);
  EXPECT_EQ(env.status("r1"), "Running");
}

TEST(RunService, ReusedRunIdIsRefusedAndTheFirstRunIsKept) {
  RunsEnv env;
  env.save_workflow("wf");
  ASSERT_TRUE(env.start("r1", "wf", instant_worker(1)));
  ASSERT_TRUE(env.settled("r1"));
  const auto before = env.journal("r1");

  auto again = env.start("r1", "wf", instant_worker(1));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, RunServiceError::Kind::Storage);
  EXPECT_TRUE(env.service->list_active_runs().empty());
  EXPECT_EQ(env.status("r1"), "Completed");
  EXPECT_EQ(env.journal("r1"), before);
}

TEST(RunService, RunOfAWorkflowWithSubWorkflowCallsLoadsThemIntoItsManifest) {
  RunsEnv env;
  namespace pt = proto::testing;
  env.save_workflow("child");
  auto parent = pt::workflow("parent", {pt::start("s"), pt::call("c", "child")}, {pt::edge("e", "s", "c")});
  ASSERT_TRUE(env.service->save_workflow(parent, {"Parent", "", "", "", ""}));
  ASSERT_TRUE(env.start("r1", "parent", instant_worker(1)));
  ASSERT_TRUE(env.settled("r1"));
  EXPECT_EQ(env.status("r1"), "Completed");
  const std::string manifest = env.store.text("SELECT manifest_json FROM runs WHERE id = 'r1'");
  EXPECT_NE(manifest.find("\"child\""), std::string::npos) << manifest;

  auto orphan = pt::workflow("orphan", {pt::start("s"), pt::call("c", "missing")}, {pt::edge("e", "s", "c")});
  ASSERT_TRUE(env.service->save_workflow(orphan, {"Orphan", "", "", "", ""}));
  auto refused = env.start("r2", "orphan", instant_worker());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Storage error: Workflow not found: missing");
}

// A run keeps its steps as it started them (its own workflow's and those of the workflows it
// calls): relabelling or deleting the workflow afterwards changes nothing in what the run reads.
// Of the studio's fields only the label and the disabled mark are kept. A row of an older build
// kept nothing and says so.
TEST(RunService, ARunKeepsItsStepsAsTheyRanThroughRelabelAndDelete) {
  RunsEnv env;
  namespace pt = proto::testing;
  using core::json::Value;
  env.save_workflow("child");
  auto labelled = [](std::string label) {
    auto go = pt::navigate("go", "https://example.test/");
    go.data = Value::object({{"label", std::move(label)}, {"url", "https://example.test/"}, {"timeout_ms", 15000}});
    auto off = pt::reload("off");
    off.data = Value::object({{"disabled", true}});
    auto w = pt::workflow("parent", {pt::start("s"), go, off, pt::call("c", "child")},
                          {pt::edge("a", "s", "go"), pt::edge("b", "go", "off"), pt::edge("d", "off", "c")});
    w.name = "Parent";
    return w;
  };
  ASSERT_TRUE(env.service->save_workflow(labelled("Open the shop"), {"Parent", "", "", "", ""}));
  // While it runs, its active entry names the workflow and counts its steps as it started them.
  core::async::CancellationToken entered, gate;
  ASSERT_TRUE(env.start("r1", "parent", gated_worker(entered, gate, 3)));
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return entered.is_cancelled(); }));
  auto renamed = labelled("Renamed later");
  renamed.name = "Parent renamed";
  renamed.nodes.pop_back();
  renamed.edges.pop_back();
  ASSERT_TRUE(env.service->save_workflow(renamed, {"Parent renamed", "", "", "", ""}));
  const auto active = env.service->list_active_runs();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].workflow_name, "Parent");
  EXPECT_EQ(active[0].step_count, 4u);
  gate.cancel();
  ASSERT_TRUE(env.settled("r1"));

  auto steps_of = [&](const std::string& run_id) {
    auto summary = env.service->get_run_summary(run_id);
    EXPECT_TRUE(summary) << summary.error().display();
    std::vector<std::string> out;
    if (!summary || !summary->steps) return out;
    for (const auto& s : *summary->steps)
      out.push_back(s.workflow_id + "/" + s.step_id + ":" + s.node_type + ":" + s.label.value_or("-") +
                    (s.disabled ? ":off" : ""));
    return out;
  };
  const std::vector<std::string> as_run{"parent/s:Start:-", "parent/go:Navigate:Open the shop", "parent/off:Reload:-:off",
                                        "parent/c:WorkflowCall:-", "child/s:Start:-", "child/r:Reload:-"};
  EXPECT_EQ(steps_of("r1"), as_run);
  ASSERT_TRUE(env.service->delete_workflow("parent"));
  EXPECT_EQ(steps_of("r1"), as_run) << "a deleted workflow's run still has its steps";
  EXPECT_EQ(env.service->get_run_summary("r1")->workflow_name, "Parent");

  auto kept = env.service->get_run_workflows("r1");
  ASSERT_TRUE(kept && *kept);
  ASSERT_EQ((*kept)->size(), 2u);
  const auto& root = (*kept)->front();
  EXPECT_EQ(root.edges.size(), 3u);
  EXPECT_EQ(root.content_hash(), labelled("x").content_hash()) << "what runs is kept whole";
  EXPECT_EQ(root.nodes[1].data, Value::object({{"label", "Open the shop"}})) << "the editor's other fields are not";

  // A run stored by an older build.
  env.save_workflow("wf");
  ASSERT_TRUE(env.start("old", "wf", instant_worker()));
  ASSERT_TRUE(env.settled("old"));
  env.store.exec("UPDATE runs SET steps_json = NULL WHERE id = 'old'");
  auto old = env.service->get_run_summary("old");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->steps, std::nullopt);
  EXPECT_EQ(old->workflow_name, std::nullopt);
  auto none = env.service->get_run_workflows("old");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

TEST(RunService, RunOfAnImportedWorkflowGetsTheRestrictedGrant) {
  RunsEnv env;
  namespace pt = proto::testing;
  auto scripted = pt::workflow(
      "scripted", {pt::start("s"), pt::node("x", proto::NodeKind{proto::NodeKind::Evaluate{"1", std::nullopt}})},
      {pt::edge("e", "s", "x")});
  ASSERT_TRUE(env.service->save_workflow(scripted, {"Scripted", "", "", "", ""}, WorkflowOrigin::ToolServer));
  auto refused = env.start("r1", "scripted", instant_worker());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RunServiceError::Kind::Compilation);
  EXPECT_EQ(env.store.integer("SELECT COUNT(*) FROM runs"), 0);

  ASSERT_TRUE(env.service->save_workflow(scripted, {"Scripted", "", "", "", ""}));
  ASSERT_TRUE(env.start("r2", "scripted", instant_worker()));
  ASSERT_TRUE(env.settled("r2"));
}

TEST(RunService, RunsLeftUnfinishedByAKilledProcessAreMarkedInterruptedOnTheNextStart) {
  testing::AppDb store;
  {
    // What a process killed mid-run leaves behind: one run running, one just created.
    storage::RunRepository runs(store.db);
    storage::ProfileRecord profile;
    profile.id = "p1";
    profile.name = "P1";
    ASSERT_TRUE(storage::ProfileRepository(store.db).save_profile(profile));
    for (const char* id : {"running", "created"}) {
      storage::NewRun row;
      row.id = id;
      row.workflow_id = "wf";
      if (std::string_view(id) == "running") row.profile_id = "p1";  // its lease outlives the process
      ASSERT_TRUE(runs.create_run(row));
    }
    ASSERT_TRUE(runs.transition_run_status(
        "running", "wf", std::nullopt, "Created", "Running",
        storage::RunEventPayload{payload::StepStarted{"execution-bootstrap", "Supervisor"}}));
    storage::NewRun ended;
    ended.id = "ended";
    ended.workflow_id = "wf";
    ASSERT_TRUE(runs.create_run(ended));
    ASSERT_TRUE(runs.transition_run_status("ended", "wf", std::nullopt, "Created", "Cancelled",
                                           storage::RunEventPayload{payload::RunCanceled{"x"}}));
  }
  RunService next_start(store.db, store.dir / "artifacts");
  auto marked = next_start.mark_interrupted_runs();
  ASSERT_TRUE(marked) << marked.error().display();
  EXPECT_EQ(*marked, 2u);
  for (const char* id : {"running", "created"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(store.text(std::string("SELECT status FROM runs WHERE id = '") + id + "'"), "Failed");
    auto page = next_start.get_run_events(id, 0, 100);
    ASSERT_TRUE(page);
    const auto* failed = std::get_if<payload::RunFailed>(&page->events.back().payload.value);
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->error.find("interrupted"), std::string::npos);
  }
  EXPECT_EQ(store.text("SELECT status FROM runs WHERE id = 'ended'"), "Cancelled");
  EXPECT_EQ(*next_start.mark_interrupted_runs(), 0u);
  // The profile is free at once for the next run, not only once the dead run's lease expires.
  EXPECT_EQ(store.text("SELECT owner_run_id FROM profile_leases WHERE profile_id = 'p1'"), "");
  EXPECT_TRUE(storage::LeaseRepository(store.db).acquire_profile_lease("p1", "next", 60));
}

TEST(RunService, StopCancelsTheActiveRunsAndRefusesNewOnes) {
  RunsEnv env;
  env.save_workflow("wf");
  env.save_profile("p1");
  CancellationToken never;
  env.start_held("r1", never, "p1");

  auto report = env.run(env.service->stop_for(std::chrono::seconds(10)));
  EXPECT_TRUE(report.drained());
  EXPECT_TRUE(env.service->list_active_runs().empty());
  EXPECT_EQ(env.status("r1"), "Cancelled");
  EXPECT_EQ(env.lease_owner("p1"), "");

  auto refused = env.start("r2", "wf", instant_worker());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Internal error: Run service is stopping or stopped");
  EXPECT_EQ(env.store.integer("SELECT COUNT(*) FROM runs WHERE id = 'r2'"), 0);
  EXPECT_TRUE(env.run(env.service->stop_for(std::chrono::seconds(1))).drained());
}

TEST(RunService, SummaryOfAnUnknownRunIsNotFound) {
  RunsEnv env;
  auto r = env.service->get_run_summary("ghost");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Not found: Run 'ghost' not found");
}

TEST(RunService, ArtifactsRefuseIdsThatAreNotPlainNames) {
  RunsEnv env;
  for (const char* id : {"a/b", "a\\b", "c:d", "../x", ".", "", "  "}) {
    SCOPED_TRACE(id);
    auto r = env.service->list_artifacts(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RunServiceError::Kind::ArtifactSandboxViolation);
    EXPECT_TRUE(r.error().display().starts_with("Artifact sandbox violation: Invalid run_id '")) << r.error().display();
  }
}

TEST(RunService, ArtifactsListRegularFilesOnly) {
  RunsEnv env;
  auto none = env.service->list_artifacts("r1");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  const auto dir = env.store.dir / "artifacts" / "runs" / "r1" / "artifacts";
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "shot.png") << "12345";
  std::filesystem::create_symlink(dir / "shot.png", dir / "link.png");
  auto first = env.service->list_artifacts("r1");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  const auto& a = first->front();
  EXPECT_EQ(a.relative_path, "runs/r1/artifacts/shot.png");
  EXPECT_EQ(a.size_bytes, 5u);
  EXPECT_EQ(a.step_id, "unknown");
  EXPECT_EQ(a.kind, "file");
  EXPECT_EQ(a.content_hash, "");
  EXPECT_EQ(a.artifact_id.size(), 36u);
  EXPECT_EQ(a.artifact_id[14], '4');
  auto second = env.service->list_artifacts("r1");
  ASSERT_TRUE(second);
  EXPECT_NE(second->front().artifact_id, a.artifact_id);
}

TEST(RunService, RunWithoutAProfileNeverCountsForAnyProfile) {
  RunsEnv env;
  env.save_workflow("wf");
  CancellationToken gate;
  env.start_held("r1", gate);
  EXPECT_FALSE(env.service->has_active_run_on_profile(""));
  EXPECT_FALSE(env.service->has_active_run_on_profile("p1"));
  EXPECT_TRUE(env.service->is_workflow_running("wf"));
  gate.cancel();
  ASSERT_TRUE(env.settled("r1"));
  EXPECT_FALSE(env.service->is_workflow_running("wf"));
}

}  // namespace
}  // namespace brindlecrest::app

namespace brindlecrest::app {
namespace {

// Screenshots and other run files go with their run: a folder whose run row is gone is removed
// at start-up; the folders of stored runs and files that are no run's folder stay.
TEST(RunService, FilesOfRunsNoLongerStoredAreRemovedAtStartUp) {
  testing::RunsEnv env;
  env.save_workflow("wf");
  ASSERT_TRUE(env.start("kept", "wf", testing::instant_worker()));
  ASSERT_TRUE(env.settled("kept"));
  const auto root = env.store.dir / "artifacts" / "runs";
  for (const char* run : {"kept", "deleted"}) {
    std::filesystem::create_directories(root / run / "artifacts");
    std::ofstream(root / run / "artifacts" / "shot-1.png") << "png";
  }
  std::ofstream(root / "notes.txt") << "not a run's folder";

  auto removed = env.service->remove_orphan_artifacts();
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_EQ(*removed, 1u);
  EXPECT_FALSE(std::filesystem::exists(root / "deleted"));
  EXPECT_TRUE(std::filesystem::exists(root / "kept" / "artifacts" / "shot-1.png"));
  EXPECT_EQ(env.service->list_artifacts("kept")->size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(root / "notes.txt"));
  EXPECT_EQ(*env.service->remove_orphan_artifacts(), 0u);
}

}  // namespace
}  // namespace brindlecrest::app
