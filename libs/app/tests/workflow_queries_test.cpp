// The agent's questions about saved workflows and runs, answered from a real database file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/tests/run_fixture.hpp"
#include "app/workflow_queries.hpp"
#include "proto/tests/fixtures.hpp"

namespace brindlecrest::app::agent_runtime {
namespace {

namespace pt = proto::testing;
using testing::RunsEnv;

// Two kinds of helper fill the database: `save` and `journal` go through the service, while
// `stored_run` and `long_journal` write rows directly, so a test can fix the timestamps or add
// many rows at once. GoogleTest builds a new fixture for each test, which is why a test may drop a
// table at its end.
class WorkflowQueries : public ::testing::Test {
 protected:
  RunsEnv env;
  const RunService& runs() const { return *env.service; }

  // Builds a chain from the start node through `reloads` reload nodes, so the workflow has
  // `reloads` + 1 nodes. With 2, the nodes are s, r0, r1 and the edges are e0 (s to r0) and e1 (r0
  // to r1).
  void save(const std::string& id, const std::string& name, std::vector<std::string> params, std::size_t reloads) {
    std::vector<proto::WorkflowNode> nodes{pt::start("s")};
    std::vector<proto::WorkflowEdge> edges;
    for (std::size_t i = 0; i < reloads; ++i) {
      nodes.push_back(pt::reload("r" + std::to_string(i)));
      // The new node has to be pushed first: nodes[i] is then its predecessor and nodes[i + 1] the
      // node itself.
      edges.push_back(pt::edge("e" + std::to_string(i), nodes[i].id.text(), nodes[i + 1].id.text()));
    }
    auto w = pt::workflow(id, nodes, edges);
    w.name = name;
    w.description = "about " + name;
    for (auto& p : params) {
      proto::WorkflowParameter declared;
      declared.name = proto::ParameterName(p);
      declared.type = "string";
      w.parameters.push_back(declared);
    }
    auto saved = env.service->save_workflow(w, WorkflowMetadata{w.name, w.description, "", "", ""});
    // A fatal assertion returns from this helper only; the calling test is marked failed but
    // carries on.
    ASSERT_TRUE(saved) << saved.error().display();
  }

  // A stored run with the times given, as an earlier process left it.
  void stored_run(const std::string& id, const std::string& workflow_id, const std::string& status,
                  const std::string& created, const std::string& updated) {
    env.store.exec("INSERT INTO runs (id, workflow_id, status, created_at, updated_at) VALUES ('" + id + "', '" +
                   workflow_id + "', '" + status + "', '" + created + "', '" + updated + "')");
  }

  // The workflow id passed is "wf" whatever the run. The listing test also journals for a run
  // stored under "deleted-wf" and still expects that id, so the listing must take it from the
  // run's row.
  void journal(const std::string& run_id, const storage::RunEventPayload& payload) {
    auto appended = env.service->append_run_event(run_id, "wf", std::nullopt, payload);
    ASSERT_TRUE(appended) << appended.error().display();
  }

  // `count` step entries numbered from 1, written in one statement.
  void long_journal(const std::string& run_id, int count) {
    const std::string payload = storage::RunEventPayload{storage::run_payload::StepStarted{"n", "Reload"}}.serialize();
    // The recursion emits its seed row before it tests the bound. A count of 3 gives 1, 2, 3, but
    // a count of 0 still gives one row, which the caller has to delete.
    env.store.exec("WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < " +
                   std::to_string(count) + ") INSERT INTO run_events (run_id, sequence, timestamp, payload) SELECT '" +
                   run_id + "', n, '2026-01-01T00:00:00Z', '" + payload + "' FROM seq");
  }
};

TEST_F(WorkflowQueries, SummarizeListsEachWorkflowWithItsParametersAndNodeCount) {
  // An empty store is a success with an empty list, not an error.
  auto none = summarize_workflows(runs());
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());

  save("plain", "Plain", {}, 2);
  save("form", "Form", {"email", "code"}, 0);
  auto listed = summarize_workflows(runs());
  ASSERT_TRUE(listed) << listed.error().display();
  // Keyed by id so that the checks do not depend on the order of the listing.
  std::map<std::string, AgentWorkflowEntry> by_id;
  for (auto& e : *listed) by_id[e.id] = e;
  ASSERT_EQ(by_id.size(), 2u);
  // The node count includes the start node: 2 reloads give 3 here, and no reloads give 1 below.
  EXPECT_EQ(by_id["plain"], (AgentWorkflowEntry{"plain", "Plain", "about Plain", {}, 3}));
  EXPECT_EQ(by_id["form"], (AgentWorkflowEntry{"form", "Form", "about Form", {"email", "code"}, 1}));
}

TEST_F(WorkflowQueries, FindGivesNoneForAMissingWorkflowAndAnErrorForABrokenStore) {
  save("wf", "Mine", {}, 1);
  auto found = find_workflow(runs(), "wf");
  // Two layers are checked: the outer result fails when the store does, the inner optional is
  // empty when there is no such workflow. The message may call error() only when the outer layer
  // failed.
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error().display());
  EXPECT_EQ((*found)->name, "Mine");

  auto missing = find_workflow(runs(), "gone");
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_FALSE(missing->has_value());

  // The run's own workflow reports the store's not-found error instead of none.
  auto for_run = load_run_workflow(runs(), "gone");
  ASSERT_FALSE(for_run);
  EXPECT_TRUE(is_not_found(for_run.error())) << for_run.error().display();

  // Dropping the table makes the reads fail for a reason other than absence, which must not be
  // reported as not found. It comes last because no workflow can be read afterwards.
  env.store.exec("DROP TABLE workflows");
  auto broken = find_workflow(runs(), "wf");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(is_not_found(broken.error())) << broken.error().display();
  EXPECT_FALSE(summarize_workflows(runs()));
}

TEST_F(WorkflowQueries, RecentRunsMergeStoredAndActiveRunsNewestFirst) {
  save("wf", "Sign-up", {}, 1);
  stored_run("old", "wf", "Completed", "2026-01-01T10:00:00Z", "2026-01-01T10:05:00Z");
  // No workflow is saved under this id, so the listing has no name to show and falls back to the
  // id itself.
  stored_run("failed", "deleted-wf", "Failed", "2026-01-02T10:00:00Z", "2026-01-02T10:01:00Z");
  journal("failed", storage::RunEventPayload{storage::run_payload::RunFailed{"first", 1}});
  // Two failures are journaled for one run; the listing is expected to show the later message, not
  // "first".
  journal("failed", storage::RunEventPayload{storage::run_payload::RunFailed{"element not found", 2}});
  stored_run("live", "wf", "Running", "2026-01-03T10:00:00Z", "2026-01-03T10:00:30Z");

  const std::vector<ActiveRunInfo> active{
      // Also stored: listed once, as stored, with the profile of its entry.
      {"live", "wf", "p-live", "Running", "2026-01-03T10:00:01Z"},
      // Not stored: listed from its entry.
      {"fresh", "wf", "p-entry", "Running", "2026-01-04T09:00:00Z"},
  };
  // The application's record of a run's profile wins over the active entry's.
  const RunProfileLookup recorded = [](std::string_view run_id) -> std::optional<std::string> {
    // Only "fresh" has a recorded profile, so it shows p-recorded instead of p-entry. For "live"
    // the lookup gives nothing and the active entry's p-live is used.
    if (run_id == "fresh") return "p-recorded";
    return std::nullopt;
  };

  auto listed = collect_recent_runs(runs(), active, 10, recorded);
  ASSERT_TRUE(listed) << listed.error().display();
  // Ordered by start time, from January 4 back to January 1. "live" keeps the stored start of
  // 10:00:00, not the 10:00:01 of its active entry, while "fresh" has no row and uses its start as
  // its update time too.
  const std::vector<AgentRunEntry> expected{
      {"fresh", "wf", "Sign-up", "p-recorded", "Running", "2026-01-04T09:00:00Z", "2026-01-04T09:00:00Z", ""},
      {"live", "wf", "Sign-up", "p-live", "Running", "2026-01-03T10:00:00Z", "2026-01-03T10:00:30Z", ""},
      {"failed", "deleted-wf", "deleted-wf", "", "Failed", "2026-01-02T10:00:00Z", "2026-01-02T10:01:00Z",
       "element not found"},
      {"old", "wf", "Sign-up", "", "Completed", "2026-01-01T10:00:00Z", "2026-01-01T10:05:00Z", ""},
  };
  EXPECT_EQ(*listed, expected);

  // The limit cuts the merged list, active entries included; an active run older than the
  // newest stored ones still counts by its start.
  auto two = collect_recent_runs(runs(), active, 2, recorded);
  ASSERT_TRUE(two);
  // Four runs remain after merging, and a limit of 2 keeps the two that started last, both of them
  // active.
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].run_id, "fresh");
  EXPECT_EQ((*two)[1].run_id, "live");

  // A limit of zero is a valid request and gives an empty list.
  auto zero = collect_recent_runs(runs(), active, 0, recorded);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->empty());

  env.store.exec("DROP TABLE runs");
  EXPECT_FALSE(collect_recent_runs(runs(), active, 10, recorded));
}

TEST_F(WorkflowQueries, JournalIsReadWholeAcrossPages) {
  // The counts cover an empty journal, a single entry and lengths meant to need more than one
  // read.
  for (const int count : {0, 1, 500, 1200}) {
    const std::string id = "run-" + std::to_string(count);
    stored_run(id, "wf", "Running", "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z");
    long_journal(id, count);
    // `long_journal` writes one row even for a count of 0, so the empty case has to remove it.
    if (count == 0) env.store.exec("DELETE FROM run_events WHERE run_id = '" + id + "'");
    auto events = read_run_journal(runs(), id);
    ASSERT_TRUE(events) << events.error().display();
    ASSERT_EQ(events->size(), static_cast<std::size_t>(count));
    // Index i must hold sequence i + 1, so an entry lost, repeated or out of order where two pages
    // meet fails here.
    for (int i = 0; i < count; ++i) ASSERT_EQ((*events)[i].sequence, static_cast<std::uint64_t>(i + 1)) << count;
  }
  // A run id that was never stored reads as an empty journal, not as an error.
  auto unknown = read_run_journal(runs(), "never-stored");
  ASSERT_TRUE(unknown) << unknown.error().display();
  EXPECT_TRUE(unknown->empty());

  env.store.exec("DROP TABLE run_events");
  EXPECT_FALSE(read_run_journal(runs(), "run-1200"));
}

TEST_F(WorkflowQueries, BlockingJobsTakeTheActiveRunsWhenAsked) {
  save("wf", "Held", {}, 1);
  core::async::CancellationToken gate;
  env.start_held("held", gate, std::nullopt);
  // The environment keeps ownership of the service, so the shared pointer gets a deleter that does
  // nothing; a normal one would free the service a second time. The service must therefore outlive
  // `queries`, which it does as a member of the fixture.
  RunQueries queries(std::shared_ptr<const RunService>(env.service.get(), [](const RunService*) {}),
                     [](std::string_view) -> std::optional<std::string> { return std::nullopt; });

  auto listed = env.runtime.block_on(queries.collect_recent_runs(5));
  // The awaited job has its own result around the query's result, so both are tested before the
  // list is reached through two dereferences.
  ASSERT_TRUE(listed && *listed);
  ASSERT_EQ((*listed)->size(), 1u);
  EXPECT_EQ((**listed)[0].run_id, "held");
  EXPECT_EQ((**listed)[0].workflow_name, "Held");

  auto journal = env.runtime.block_on(queries.read_run_journal("held"));
  ASSERT_TRUE(journal && *journal);
  EXPECT_FALSE((*journal)->empty());
  auto found = env.runtime.block_on(queries.find_workflow("nope"));
  ASSERT_TRUE(found && *found);
  EXPECT_FALSE((*found)->has_value());
  auto summary = env.runtime.block_on(queries.summarize_workflows());
  ASSERT_TRUE(summary && *summary);
  EXPECT_EQ((*summary)->size(), 1u);
  auto workflow = env.runtime.block_on(queries.load_run_workflow("wf"));
  ASSERT_TRUE(workflow && *workflow);
  // Released only after the last query, so the run is still held while the queries read. The wait
  // for it to settle has to come after this.
  gate.cancel();
  EXPECT_TRUE(env.settled("held"));
}

}  // namespace
}  // namespace brindlecrest::app::agent_runtime
