#include "desktop/services/workflow_runs.hpp"

#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/services/tests/services_support.hpp"
#include "proto/codec/package_json.hpp"
#include "proto/tests/fixtures.hpp"

namespace brindlecrest::desktop::services {
namespace {

namespace pt = proto::testing;

struct Env {
  testing::DataFolder data;
  core::async::Runtime runtime{core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2, .name = "wf"}};
  std::shared_ptr<app::RunService> runs = std::make_shared<app::RunService>(data.db, data.paths.artifacts_dir());
  WorkflowRuns service{WorkflowRunsDeps{.runs = runs,
                                        .database = data.db,
                                        .pages = nullptr,
                                        .emit = {},
                                        .failed_nodes = std::make_shared<dto::FailedNodes>(),
                                        .artifacts_root = data.paths.artifacts_dir()}};
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    return std::move(runtime.block_on(std::move(aw))).value();
  }
};

TEST(WorkflowRuns, LibraryAndRefusals) {
  Env env;
  auto w = pt::workflow("w1", {pt::start("s"), pt::reload("r")}, {pt::edge("e", "s", "r")});
  auto saved = env.run(env.service.save(w));
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_FALSE(saved->checksum.empty());
  auto listed = env.run(env.service.list());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  auto got = env.run(env.service.get("w1"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->nodes.size(), 2u);

  auto bad_id = env.run(env.service.get("../etc"));
  ASSERT_FALSE(bad_id);
  EXPECT_TRUE(bad_id.error().display().starts_with("Artifact sandbox violation: Invalid workflow_id '../etc'"))
      << bad_id.error().display();
  auto missing = env.run(env.service.get("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Failed to load workflow: Storage error: Workflow not found: nope");

  auto blank = env.run(env.service.execute("  ", std::string("w1"), std::nullopt, {}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind, WorkflowRunsError::Kind::InvalidInput);

  ASSERT_TRUE(env.run(env.service.remove("w1")));
  EXPECT_TRUE(env.run(env.service.list())->empty());
}


proto::WorkflowDefinition chain(const std::string& id, std::vector<proto::WorkflowNode> nodes) {
  std::vector<proto::WorkflowNode> all{pt::start("s")};
  std::vector<proto::WorkflowEdge> edges;
  std::string prev = "s";
  for (auto& n : nodes) {
    edges.push_back(pt::edge("e" + n.id.text(), prev, n.id.text()));
    prev = n.id.text();
    all.push_back(std::move(n));
  }
  return pt::workflow(id, std::move(all), std::move(edges));
}

std::string package(proto::WorkflowDefinition w) { return proto::codec::export_package(std::move(w)); }

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(WorkflowPackages, HostilePackagesAreRefusedAndChangeNothingStored) {
  Env env;
  // The stored library every case is checked against: "a" and "b", where "b" calls "a".
  ASSERT_TRUE(env.run(env.service.save(chain("a", {pt::navigate("n", "http://localhost/a")}))));
  ASSERT_TRUE(env.run(env.service.save(chain("b", {pt::call("c", "a")}))));
  const auto before = env.data.text("SELECT group_concat(id || ':' || json_content, '|') FROM workflows ORDER BY id");

  const std::string good = package(chain("a", {pt::navigate("n", "http://localhost/a")}));
  std::vector<proto::WorkflowNode> many;
  for (int i = 0; i < 501; ++i) many.push_back(pt::reload("r" + std::to_string(i)));
  const auto script = pt::node("x", proto::NodeKind{proto::NodeKind::Evaluate{"document.cookie", std::nullopt}});

  struct Case {
    std::string name;
    std::string text;
    WorkflowRunsError::Kind kind;
    std::string details;  // the whole text, or its start when it ends in "..."
  };
  const std::vector<Case> cases = {
      {"graph edited, old checksum", replaced(good, "http://localhost/a", "http://localhost/evil"),
       WorkflowRunsError::Kind::Service,
       "Failed to import workflow package: Validation error: Workflow package checksum verification failed"},
      {"50 MB", good + std::string(50u << 20, ' '), WorkflowRunsError::Kind::Service,
       "Failed to import workflow package: Validation error: Workflow package is too large: 5242..."},
      {"too many nodes", package(chain("a", many)), WorkflowRunsError::Kind::Service,
       "Failed to import workflow package: Validation error: Workflow package has 502 nodes and 501 edges, the "
       "limits are 500 and 1000"},
      {"calls itself", package(chain("a", {pt::call("c", "a")})), WorkflowRunsError::Kind::Service,
       "Failed to import workflow package: Validation error: Compilation error: Direct cycle..."},
      {"cycle through the store", package(chain("a", {pt::call("c", "b")})), WorkflowRunsError::Kind::Service,
       "Failed to import workflow package: Validation error: Compilation error: Direct cycle..."},
      {"unknown node kind", replaced(package(chain("a", {pt::reload("r")})), "\"Reload\"", "\"Teleport\""),
       WorkflowRunsError::Kind::InvalidInput, "Failed to parse workflow package: ..."},
      {"script node", package(chain("a", {script})), WorkflowRunsError::Kind::Service,
       "Failed to import workflow package: Validation error: Workflow package contains a script node ('x'); "
       "scripts are not imported"},
      {"text after the document", good + " x", WorkflowRunsError::Kind::InvalidInput,
       "Failed to parse workflow package: ..."},
      {"empty id", package(chain("", {pt::reload("r")})), WorkflowRunsError::Kind::Service,
       "Failed to import workflow package: Validation error: Workflow ID cannot be empty"},
      {"path in the id", package(chain("../a", {pt::reload("r")})), WorkflowRunsError::Kind::Service,
       "Artifact sandbox violation: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = env.run(env.service.import_package(c.text, true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    const std::string shown = r.error().display();
    if (c.details.ends_with("...")) {
      EXPECT_TRUE(shown.starts_with(c.details.substr(0, c.details.size() - 3))) << shown;
    } else {
      EXPECT_EQ(shown, c.details);
    }
    if (r.error().service) {
      EXPECT_EQ(r.error().service->kind, c.name == "path in the id" ? app::RunServiceError::Kind::ArtifactSandboxViolation
                                                                     : app::RunServiceError::Kind::Validation);
    }
    EXPECT_EQ(env.data.text("SELECT group_concat(id || ':' || json_content, '|') FROM workflows ORDER BY id"), before);
  }
}

TEST(WorkflowPackages, ARoundTripAsksBeforeReplacingAndNeverReplacesARunningWorkflow) {
  Env env;
  auto w = chain("a", {pt::navigate("n", "http://localhost/a")});
  w.name = "Mine";
  ASSERT_TRUE(env.run(env.service.save(w)));
  auto text = env.run(env.service.export_package(std::string("a"), std::nullopt));
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_TRUE(text->starts_with("{\n  \"schema_version\""));

  // Same id stored: refused until the caller says to replace it.
  auto asked = env.run(env.service.import_package(replaced(*text, "\"Mine\"", "\"Renamed\""), false));
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().kind, WorkflowRunsError::Kind::Conflict);
  EXPECT_EQ(asked.error().display(),
            "Failed to import workflow package: Workflow a already exists; import it with replace to overwrite it");
  EXPECT_EQ(env.run(env.service.get("a"))->name, "Mine");
  auto replaced_ok = env.run(env.service.import_package(replaced(*text, "\"Mine\"", "\"Renamed\""), true));
  ASSERT_TRUE(replaced_ok) << replaced_ok.error().display();
  EXPECT_EQ(replaced_ok->name, "Renamed");
  EXPECT_EQ(replaced_ok->checksum, w.content_hash());
  // Imported: its runs get the restricted grant until the user saves it again.
  EXPECT_EQ(env.data.text("SELECT origin FROM workflows WHERE id = 'a'"), "imported");

  // While a run of it goes on, not even replace overwrites it.
  core::async::CancellationToken entered, gate;
  app::RunStart start;
  start.run_id = "held";
  start.workflow_id = "a";
  start.origin = app::WorkflowOrigin::Imported;
  auto held = [entered, gate](std::string, core::async::CancellationToken token) -> boost::asio::awaitable<app::RunOutcome> {
    entered.cancel();
    (void)co_await core::async::wait_any(std::nullopt, gate, token);
    co_return 1;
  };
  auto started = env.run(env.runs->start_run_with_worker(std::move(start), held));
  ASSERT_TRUE(started) << started.error().display();
  ASSERT_TRUE(env.runs->is_workflow_running("a"));
  auto running = env.run(env.service.import_package(*text, true));
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().kind, WorkflowRunsError::Kind::Conflict);
  EXPECT_EQ(running.error().display(),
            "Failed to import workflow package: Workflow a has a run in progress and cannot be replaced");
  EXPECT_EQ(env.run(env.service.get("a"))->name, "Renamed");
  gate.cancel();

  // Inline export needs no stored workflow and stamps the right checksum.
  auto inline_text = env.run(env.service.export_package(std::nullopt, chain("z", {pt::reload("r")})));
  ASSERT_TRUE(inline_text);
  EXPECT_NE(inline_text->find(chain("z", {pt::reload("r")}).content_hash()), std::string::npos);
  auto neither = env.run(env.service.export_package(std::nullopt, std::nullopt));
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().display(), "Either id or workflow must be provided for export");
}

}  // namespace
}  // namespace brindlecrest::desktop::services
