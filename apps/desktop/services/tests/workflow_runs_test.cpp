/*
 * Drives WorkflowRuns, the service that saves, loads, imports, exports and starts workflows, on a
 * real database with a fake gate granting or refusing permits. Env wires the service to its
 * collaborators, and its run() blocks on the service's coroutines so that a test reads as plain
 * sequential calls. Many cases check the returned error first and then the stored rows, the gate's
 * log and the reservations, because a refusal must also leave nothing behind. A started run goes
 * on in the runtime's threads after execute has answered, so its end is awaited by polling.
 */
#include "desktop/services/runs/workflow_runs.hpp"

#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "core/text.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "desktop/services/tests/services_support.hpp"
#include "proto/codec/package_json.hpp"
#include "proto/tests/fixtures.hpp"
#include "storage/profile_repo.hpp"
#include "support/eventually.hpp"

namespace brindlecrest::desktop::services {
namespace {

namespace pt = proto::testing;

// What the gate was asked, and the refusals it is told to give.
struct FakeGate {
  // Filled before the gate decides, so refused requests are listed as well, in the order they were
  // made.
  std::vector<std::pair<dto::GatedAction, dto::ActionTarget>> asked;
  std::map<dto::GatedAction, std::string> refuse;
  int held = 0;  // permits alive now
};

// Members are built from top to bottom and destroyed in reverse. The initializer of `service`
// calls deps(), which reads data, runs, gate and reservations, so those must stay declared above
// it.
struct Env {
  testing::DataFolder data;
  core::async::Runtime runtime{core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2, .name = "wf"}};
  std::shared_ptr<app::RunService> runs = std::make_shared<app::RunService>(data.db, data.paths.artifacts_dir());
  std::shared_ptr<FakeGate> gate = std::make_shared<FakeGate>();
  // The holds are filed in the profiles' sessions, as in the application.
  std::shared_ptr<ProfileRuntime> sessions = std::make_shared<ProfileRuntime>();
  std::shared_ptr<app::WorkflowReservations> reservations = app::WorkflowReservations::create(sessions);
  WorkflowRuns service{deps()};

  WorkflowRunsDeps deps() {
    WorkflowRunsDeps d{.runs = runs,
                       .database = data.db,
                       .pages = nullptr,
                       .stopping = {},
                       .failed_nodes = std::make_shared<dto::FailedNodes>(),
                       .artifacts_root = data.paths.artifacts_dir()};
    d.reservations = reservations;
    // Captures its own shared_ptr to the gate, so the callback does not depend on Env's member
    // staying alive.
    d.begin_action = [gate = gate](dto::GatedAction action,
                                   const dto::ActionTarget& target) -> core::Result<std::shared_ptr<void>, dto::GateRefusal> {
      gate->asked.emplace_back(action, target);
      // The missing profile is tested before the scripted refusals, so a blank profile gets this
      // message whatever `refuse` holds.
      if (action == dto::GatedAction::StartWorkflow && (!target.profile_id || core::is_blank(*target.profile_id)))
        return core::Err(dto::GateRefusal{dto::GateDecision::deny(dto::GateReasonCode::MissingTarget,
                                                                  "Profile ID required for workflow execution")});
      if (auto it = gate->refuse.find(action); it != gate->refuse.end())
        return core::Err(dto::GateRefusal{dto::GateDecision::deny(dto::GateReasonCode::ProfileBusy, it->second)});
      ++gate->held;
      // The pointer is null, but a shared_ptr built with a deleter still runs it when the last
      // owner lets go. The permit is thus counted down once, however many copies of it were made.
      return std::shared_ptr<void>(nullptr, [gate](void*) { --gate->held; });
    };
    return d;
  }
  // Blocks the test until the coroutine ends. value() takes off only the layer that block_on adds,
  // so a refusal by the service stays inside the returned T for the test to look at.
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    return std::move(runtime.block_on(std::move(aw))).value();
  }
  // ASSERT_TRUE needs a void function and returns from this one only: a failed save marks the test
  // as failed, but the caller goes on.
  void save_profile(const std::string& id) const {
    storage::ProfileRecord p;
    p.id = id;
    p.name = "Profile " + id;
    ASSERT_TRUE(storage::ProfileRepository(data.db).save_profile(p));
  }
  // The query must give one value that starts with a number, because std::stoll throws on other
  // text.
  std::int64_t count(const std::string& sql) const { return std::stoll(data.text(sql)); }
};

// Two editors of one workflow: the later save from the older version is refused with its own
// code, and the stored one stays; saves that name no version replace it as before.
TEST(WorkflowRuns, ASaveFromAVersionSavedOverSinceIsRefusedWithItsOwnCode) {
  Env env;
  auto w = pt::workflow("w1", {pt::start("s"), pt::reload("r")}, {pt::edge("e", "s", "r")});
  w.name = "Opened";
  auto opened = env.run(env.service.save(w));
  ASSERT_TRUE(opened) << opened.error().display();
  w.name = "First editor";
  // updated_at serves as the version token: the save passes because the stored stamp is still the
  // one this editor opened.
  auto first = env.run(env.service.save(w, opened->updated_at));
  ASSERT_TRUE(first) << first.error().display();
  // The two stamps have to differ even for saves made in quick succession, or the stale save below
  // could not be told from a fresh one.
  EXPECT_NE(first->updated_at, opened->updated_at);

  w.name = "Second editor";
  // Sends the stamp from the first open, which the save above has already replaced.
  auto second = env.run(env.service.save(w, opened->updated_at));
  ASSERT_FALSE(second);
  const auto reply = ipc::from_workflow_runs_error(second.error());
  EXPECT_EQ(reply.code(), "WorkflowChanged");
  EXPECT_EQ(reply.message(),
            "Failed to save workflow: Storage error: Workflow 'w1' was changed elsewhere since you opened it: reload "
            "it, or save yours as a copy");
  EXPECT_EQ(env.run(env.service.get("w1"))->name, "First editor");

  w.name = "Older caller";
  ASSERT_TRUE(env.run(env.service.save(w)));
  EXPECT_EQ(env.run(env.service.get("w1"))->name, "Older caller");
}

TEST(WorkflowRuns, LibraryAndRefusals) {
  Env env;
  auto w = pt::workflow("w1", {pt::start("s"), pt::reload("r")}, {pt::edge("e", "s", "r")});
  w.name = "First";
  auto saved = env.run(env.service.save(w));
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_FALSE(saved->checksum.empty());
  auto listed = env.run(env.service.list());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  auto got = env.run(env.service.get("w1"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->nodes.size(), 2u);

  // This id is refused for its form, before any lookup, while "nope" below is well formed and
  // fails in the store. The two give different messages.
  auto bad_id = env.run(env.service.get("../etc"));
  ASSERT_FALSE(bad_id);
  EXPECT_TRUE(bad_id.error().display().starts_with("Artifact sandbox violation: Invalid workflow_id '../etc'"))
      << bad_id.error().display();
  auto missing = env.run(env.service.get("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Failed to load workflow: Storage error: Workflow not found: nope");

  // The workflow exists, so the blank profile is what is wrong here. The text is the one the fake
  // gate gives for a missing target.
  auto blank = env.run(env.service.execute("  ", std::string("w1"), std::nullopt, {}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind, WorkflowRunsError::Kind::Conflict);
  EXPECT_EQ(blank.error().display(), "Profile ID required for workflow execution");

  ASSERT_TRUE(env.run(env.service.remove("w1")));
  EXPECT_TRUE(env.run(env.service.list())->empty());
}


// Builds a straight line from the start node "s" through the given nodes in order. For one node
// "n" this gives s -> n with the edge "en". The nodes need distinct ids other than "s", since
// edges refer to nodes by id. n nodes make n + 1 nodes and n edges in the result.
proto::WorkflowDefinition chain(const std::string& id, std::vector<proto::WorkflowNode> nodes) {
  std::vector<proto::WorkflowNode> all{pt::start("s")};
  std::vector<proto::WorkflowEdge> edges;
  std::string prev = "s";
  for (auto& n : nodes) {
    edges.push_back(pt::edge("e" + n.id.text(), prev, n.id.text()));
    // The id is read for the edge and for `prev` before the node is moved into `all` on the next
    // line.
    prev = n.id.text();
    all.push_back(std::move(n));
  }
  auto w = pt::workflow(id, std::move(all), std::move(edges));
  w.name = "Workflow " + id;
  return w;
}

std::string package(proto::WorkflowDefinition w) { return proto::codec::export_package(std::move(w)); }

// Changes the first match only. A missing `from` is reported with EXPECT, as ASSERT cannot be used
// in a function that returns a value, and the text then comes back unchanged.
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
  // With this stored, a package in which "a" calls "b" closes the loop a -> b -> a, although the
  // package alone shows no cycle.
  ASSERT_TRUE(env.run(env.service.save(chain("b", {pt::call("c", "a")}))));
  // Puts the ids and JSON of the whole table into one string, so a single comparison notices a
  // changed, added or removed workflow.
  const auto before = env.data.text("SELECT group_concat(id || ':' || json_content, '|') FROM workflows ORDER BY id");

  const std::string good = package(chain("a", {pt::navigate("n", "http://localhost/a")}));
  std::vector<proto::WorkflowNode> many;
  // 501 nodes plus the start node make 502, over the limit of 500, while the 501 edges stay under
  // 1000. The node count alone causes the refusal.
  for (int i = 0; i < 501; ++i) many.push_back(pt::reload("r" + std::to_string(i)));

  struct Case {
    std::string name;
    std::string text;
    WorkflowRunsError::Kind kind;
    std::string details;  // the whole text, or its start when it ends in "..."
  };
  // Cases that edit the text after package() leave the old checksum in it; those that pass a bad
  // graph to package() get a checksum made for that graph and so reach the later checks. The
  // unknown node kind is also edited afterwards, yet it is reported as a parse error, so parsing
  // comes before the checksum test. Trailing spaces are legal in JSON, which leaves size as the
  // only fault of the 50 MB text.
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
      {"text after the document", good + " x", WorkflowRunsError::Kind::InvalidInput,
       "Failed to parse workflow package: ..."},
      {"empty id", package(chain("", {pt::reload("r")})), WorkflowRunsError::Kind::Service,
       "Failed to import workflow package: Validation error: Workflow ID cannot be empty"},
      {"path in the id", package(chain("../a", {pt::reload("r")})), WorkflowRunsError::Kind::Service,
       "Artifact sandbox violation: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replace is set, so the stored "a" cannot be the reason for a refusal.
    auto r = env.run(env.service.import_package(c.text, true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    const std::string shown = r.error().display();
    // Drops the three dots and compares the start only: "Artifact sandbox violation: ..." accepts
    // any text after the colon and space.
    if (c.details.ends_with("...")) {
      EXPECT_TRUE(shown.starts_with(c.details.substr(0, c.details.size() - 3))) << shown;
    } else {
      EXPECT_EQ(shown, c.details);
    }
    if (r.error().service) {
      EXPECT_EQ(r.error().service->kind, c.name == "path in the id" ? app::RunServiceError::Kind::ArtifactSandboxViolation
                                                                     : app::RunServiceError::Kind::Validation);
    }
    // Compared after each case, so the trace names the package that changed the store.
    EXPECT_EQ(env.data.text("SELECT group_concat(id || ':' || json_content, '|') FROM workflows ORDER BY id"), before);
  }
}

// The user's own export comes back whole but for its secret values, and says what is left to do:
// its script steps run once the user has saved it as their own.
TEST(WorkflowPackages, AnExportWithAScriptAndASecretComesBackRestricted) {
  Env env;
  auto w = chain("mine", {pt::node("x", proto::NodeKind{proto::NodeKind::Evaluate{"document.title", std::nullopt}})});
  proto::WorkflowParameter password;
  password.name = proto::ParameterName("password");
  password.type = "password";
  password.default_value = proto::JsonValue("hunter2");
  w.parameters.push_back(password);
  // No workflow "mine" is stored yet, so the import passes without replace.
  auto imported = env.run(env.service.import_package(package(w), false));
  ASSERT_TRUE(imported) << imported.error().display();
  // Steps are named by node id, and secrets by parameter name.
  EXPECT_EQ(imported->script_steps, std::vector<std::string>{"x"});
  EXPECT_EQ(imported->unset_secrets, std::vector<std::string>{"password"});
  EXPECT_EQ(imported->definition.nodes.size(), w.nodes.size());
  EXPECT_EQ(env.data.text("SELECT origin FROM workflows WHERE id = 'mine'"), "imported");
  // SQLite's instr gives 0 when the text does not occur, which shows that the secret's value was
  // not stored anywhere in the JSON.
  EXPECT_EQ(env.data.text("SELECT CAST(instr(json_content, 'hunter2') AS TEXT) FROM workflows WHERE id = 'mine'"), "0");
  // The stored origin is "imported", and a script step does not compile under that origin.
  auto restricted = env.runs->validate_workflow("mine");
  ASSERT_FALSE(restricted);
  EXPECT_EQ(restricted.error().kind, app::RunServiceError::Kind::Compilation);
  // Saving the definition just as the import returned it makes it the user's own, and the same
  // script then validates.
  ASSERT_TRUE(env.run(env.service.save(imported->definition)));
  EXPECT_TRUE(env.runs->validate_workflow("mine"));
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
  // The refused import carried the name "Renamed", so finding "Mine" shows that the stored
  // workflow was left alone.
  EXPECT_EQ(env.run(env.service.get("a"))->name, "Mine");
  auto replaced_ok = env.run(env.service.import_package(replaced(*text, "\"Mine\"", "\"Renamed\""), true));
  ASSERT_TRUE(replaced_ok) << replaced_ok.error().display();
  EXPECT_EQ(replaced_ok->definition.name, "Renamed");
  // The name was edited in the text without touching the checksum, and the import still passed:
  // the content hash does not cover the name.
  EXPECT_EQ(replaced_ok->definition.checksum, w.content_hash());
  EXPECT_EQ(replaced_ok->unset_secrets, std::vector<std::string>{});
  EXPECT_EQ(replaced_ok->script_steps, std::vector<std::string>{});
  // Imported: its runs get the restricted grant until the user saves it again.
  EXPECT_EQ(env.data.text("SELECT origin FROM workflows WHERE id = 'a'"), "imported");

  // While a run of it goes on, not even replace overwrites it.
  core::async::CancellationToken entered, gate;
  // Started directly on the RunService, without execute, so neither the gate nor a reservation is
  // involved. The refusal below must come from the check for a running workflow.
  app::RunStart start;
  start.run_id = "held";
  start.workflow_id = "a";
  start.origin = app::WorkflowOrigin::Imported;
  // The worker waits until the test cancels `gate` or the run's own token is cancelled, which
  // keeps the run active for as long as the import is being tried.
  auto held = [entered, gate](std::string, core::async::CancellationToken token) -> boost::asio::awaitable<app::RunOutcome> {
    entered.cancel();
    (void)co_await core::async::wait_any(std::nullopt, gate, token);
    co_return 1;
  };
  auto started = env.run(env.runs->start_run_with_worker(std::move(start), held));
  ASSERT_TRUE(started) << started.error().display();
  ASSERT_TRUE(env.runs->is_workflow_running("a"));
  // The original text still carries the name "Mine", so an overwrite would show in the name read
  // back below.
  auto running = env.run(env.service.import_package(*text, true));
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().kind, WorkflowRunsError::Kind::Conflict);
  EXPECT_EQ(running.error().display(),
            "Failed to import workflow package: Workflow a has a run in progress and cannot be replaced");
  EXPECT_EQ(env.run(env.service.get("a"))->name, "Renamed");
  // Releases the waiting worker so that the run can end.
  gate.cancel();

  // Inline export needs no stored workflow and stamps the right checksum.
  auto inline_text = env.run(env.service.export_package(std::nullopt, chain("z", {pt::reload("r")})));
  ASSERT_TRUE(inline_text);
  // A second chain() call with the same arguments gives the same content hash, so the expected
  // checksum can be computed here rather than read from the export.
  EXPECT_NE(inline_text->find(chain("z", {pt::reload("r")}).content_hash()), std::string::npos);
  auto neither = env.run(env.service.export_package(std::nullopt, std::nullopt));
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().display(), "Either id or workflow must be provided for export");
}

// The checks of a run start, in their order: each refusal leaves nothing stored that comes
// after it, and every hold (reservation, permit) is given back.
TEST(WorkflowRunStart, RefusalsComeInOrderAndLeaveNothingBehind) {
  Env env;
  env.save_profile("p");
  // The single stored workflow is the baseline: workflows() stays at 1 until a sent definition is
  // really saved.
  ASSERT_TRUE(env.run(env.service.save(chain("stored", {pt::reload("r")}))));
  const auto workflows = [&] { return env.count("SELECT COUNT(*) FROM workflows"); };
  const auto run_rows = [&] { return env.count("SELECT COUNT(*) FROM runs"); };

  {
    // A profile already held for a workflow: refused before the sent definition is stored.
    auto held = env.reservations->reserve("p");
    // The reservation lives to the end of this block. Past it "p" is free again, which the later
    // cases need in order to reach their own refusals.
    ASSERT_TRUE(held);
    auto busy = env.run(env.service.execute("p", std::nullopt, chain("sent", {pt::reload("r")}), {}));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, WorkflowRunsError::Kind::Conflict);
    EXPECT_EQ(busy.error().display(), "workflow_profile_active");
    EXPECT_EQ(workflows(), 1);
  }
  // Reports an agent at work on "p". The hook is cleared after the call, or it would hide the
  // refusals that follow.
  env.reservations->set_agent_hooks({[](std::string_view id) { return id == "p"; }, {}});
  auto agent = env.run(env.service.execute("p", std::string("stored"), std::nullopt, {}));
  ASSERT_FALSE(agent);
  EXPECT_EQ(agent.error().display(), "agent_session_active");
  env.reservations->set_agent_hooks({});

  // The id is checked even when a sent definition makes it unused; an empty one too.
  for (const std::string bad : {"../x", ""}) {
    // A valid definition is sent along, so the id is the only thing wrong.
    auto refused = env.run(env.service.execute("p", bad, chain("sent", {pt::reload("r")}), {}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("Artifact sandbox violation: Invalid workflow_id ''") ||
                refused.error().display().starts_with("Artifact sandbox violation: Invalid workflow_id '../x'"))
        << refused.error().display();
  }
  // This workflow has not even a start node; chain() would have added one.
  auto no_nodes = env.run(env.service.execute("p", std::nullopt, pt::workflow("empty"), {}));
  ASSERT_FALSE(no_nodes);
  EXPECT_EQ(no_nodes.error().display(), "Cannot execute an empty workflow with 0 nodes");
  auto neither = env.run(env.service.execute("p", std::nullopt, std::nullopt, {}));
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().display(), "Either workflow or workflow_id must be specified");
  auto missing = env.run(env.service.execute("p", std::string("absent"), std::nullopt, {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Workflow absent not found: Storage error: Workflow not found: absent");
  // None of the refusals so far stored the definition sent with it.
  EXPECT_EQ(workflows(), 1);

  // A blank profile: the sent definition is stored, then the gate refuses the start.
  env.gate->asked.clear();
  // Unlike the busy profile, the blank one is noticed only when the start permit is asked for. By
  // then the edit permit was granted and "sent" was saved, which takes the count from 1 to 2.
  auto blank = env.run(env.service.execute(" ", std::nullopt, chain("sent", {pt::reload("r")}), {}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind, WorkflowRunsError::Kind::Conflict);
  EXPECT_EQ(blank.error().display(), "Profile ID required for workflow execution");
  EXPECT_EQ(workflows(), 2);
  ASSERT_EQ(env.gate->asked.size(), 2u);
  EXPECT_EQ(env.gate->asked[0].first, dto::GatedAction::EditWorkflow);
  EXPECT_EQ(env.gate->asked[1].first, dto::GatedAction::StartWorkflow);
  // The target has no profile_id: the blank " " reached the gate as no profile at all.
  EXPECT_EQ(env.gate->asked[1].second, (dto::ActionTarget{.workflow_id = "sent"}));

  env.gate->refuse[dto::GatedAction::StartWorkflow] = "Cannot start workflow while recording on profile 'p'";
  auto gated = env.run(env.service.execute("p", std::string("stored"), std::nullopt, {}));
  ASSERT_FALSE(gated);
  EXPECT_EQ(gated.error().display(), "Cannot start workflow while recording on profile 'p'");
  // The stored workflow is named by id, so the last question is the start itself, with both
  // profile and workflow in its target.
  EXPECT_EQ(env.gate->asked.back().second, (dto::ActionTarget{.profile_id = "p", .workflow_id = "stored"}));
  env.gate->refuse.clear();

  auto required = chain("needs", {pt::reload("r")});
  proto::WorkflowParameter email;
  email.name = proto::ParameterName("email");
  email.required = true;
  required.parameters.push_back(email);
  ASSERT_TRUE(env.run(env.service.save(required)));
  // The parameter is present, but three spaces do not count as a value for a required one.
  auto no_value = env.run(env.service.execute("p", std::string("needs"), std::nullopt,
                                              {{"email", core::json::Value(std::string("   "))}}));
  ASSERT_FALSE(no_value);
  EXPECT_EQ(no_value.error().kind, WorkflowRunsError::Kind::InvalidInput);

  // Taken after all the refusals together: no run row was written, no permit is still alive and
  // "p" is free.
  EXPECT_EQ(run_rows(), 0);
  EXPECT_EQ(env.gate->held, 0);
  EXPECT_FALSE(env.reservations->is_reserved("p"));
}

// A run holds its profile until it ends, not only until the start answers; a profile whose
// record is gone still runs.
TEST(WorkflowRunStart, TheRunHoldsItsProfileUntilItEnds) {
  Env env;
  // No profile named "ghost" is saved, so the start below has to work without a profile record.
  ASSERT_TRUE(env.run(env.service.save(chain("w", {pt::reload("r")}))));
  // The worker has no browser to reach here: its page source fails, so the run fails by itself.
  auto started = env.run(env.service.execute("ghost", std::string("w"), std::nullopt, {}));
  ASSERT_TRUE(started) << started.error().display();
  // The worker may already have failed by the time the start reads the run back.
  EXPECT_TRUE(started->status == "Created" || started->status == "Running" || started->status == "Failed")
      << started->status;
  EXPECT_EQ(env.gate->held, 0);  // the start's permit goes once the run is active
  // The run ends on another thread, so the test polls. The reservation is polled for separately,
  // as it need not be released at the same moment as the run leaves the active list.
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return !env.runs->active_runs()->contains(started->run_id); }));
  EXPECT_TRUE(brindlecrest::testing::eventually([&] { return !env.reservations->is_reserved("ghost"); }));
  const auto summary = env.run(env.service.summary(started->run_id));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->status, "Failed");
}

// A workflow that is not the user's own stays restricted when a start sends it back unchanged;
// an edited one sent to run is the user's save, under the gate's edit permit.
TEST(WorkflowRunStart, ASentDefinitionKeepsTheOriginOfTheSameStoredContent) {
  Env env;
  env.save_profile("p");
  const auto imported = chain("pkg", {pt::navigate("n", "http://localhost/a")});
  ASSERT_TRUE(env.run(env.service.import_package(package(imported), false)));
  const auto origin = [&] { return env.data.text("SELECT origin FROM workflows WHERE id = 'pkg'"); };
  ASSERT_EQ(origin(), "imported");

  // Unchanged content is not saved again, so not even a refused edit (a run of it elsewhere, as
  // in a batch) stops the start.
  env.gate->refuse[dto::GatedAction::EditWorkflow] = "Cannot modify or delete workflow 'pkg' while it is executing";
  auto same = imported;
  // A new name alone does not count as an edit, since the comparison goes by content.
  same.name = "Renamed in the editor";
  // Passes although edits are refused, so the start did not need an edit permit for content that
  // is already stored.
  auto first = env.run(env.service.execute("p", std::nullopt, same, {}));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(origin(), "imported");
  env.gate->refuse.clear();
  // The first run keeps "p" reserved until it ends. Starting again sooner would be refused as
  // busy.
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return !env.reservations->is_reserved("p"); }));

  // Only the address differs, /a against /b, but that is a change of content: it is saved under
  // the edit permit and the origin turns from "imported" to "user".
  auto edited = chain("pkg", {pt::navigate("n", "http://localhost/b")});
  auto second = env.run(env.service.execute("p", std::nullopt, edited, {}));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(origin(), "user");
}

TEST(WorkflowPackages, AnImportAsksTheGateForTheWorkflowItReplaces) {
  Env env;
  ASSERT_TRUE(env.run(env.service.save(chain("a", {pt::reload("r")}))));
  const auto before = env.data.text("SELECT json_content FROM workflows WHERE id = 'a'");
  env.gate->refuse[dto::GatedAction::EditWorkflow] = "Cannot modify or delete workflow 'a' while it is executing";
  // The package has node "x" where the stored one has "r", so an overwrite would change the JSON
  // compared below. Replace is set, which leaves the gate as the one to refuse.
  auto refused = env.run(env.service.import_package(package(chain("a", {pt::reload("x")})), true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WorkflowRunsError::Kind::Conflict);
  EXPECT_EQ(refused.error().display(),
            "Failed to import workflow package: Cannot modify or delete workflow 'a' while it is executing");
  EXPECT_EQ(env.gate->asked.back().second, (dto::ActionTarget{.workflow_id = "a"}));
  EXPECT_EQ(env.data.text("SELECT json_content FROM workflows WHERE id = 'a'"), before);

  // Saving and deleting ask it too.
  auto save = env.run(env.service.save(chain("a", {pt::reload("y")})));
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().display(), "Cannot modify or delete workflow 'a' while it is executing");
  // Assigns a whole new map, which also lifts the refusal of edits; from here on only deleting is
  // refused.
  env.gate->refuse = {{dto::GatedAction::DeleteWorkflow, "no"}};
  EXPECT_FALSE(env.run(env.service.remove("a")));
  EXPECT_EQ(env.count("SELECT COUNT(*) FROM workflows"), 1);
  // The first save was granted a permit and the refused calls were given none, so zero means that
  // the granted one was returned.
  EXPECT_EQ(env.gate->held, 0);
}

TEST(WorkflowLibrary, ASaveFillsTheDefaultsAndRefusesAnUnnamedWorkflow) {
  Env env;
  // Both the id and the name are missing, but only the name is refused: below, the same workflow
  // with a name is saved with its id still empty.
  auto unnamed = chain("", {pt::reload("r")});
  unnamed.name = " ";
  auto refused = env.run(env.service.save(unnamed));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Workflow name cannot be empty");

  unnamed.name = "Named";
  auto saved = env.run(env.service.save(unnamed));
  ASSERT_TRUE(saved) << saved.error().display();
  const std::string id = saved->id.text();
  // The id is generated: "flow-" is 5 characters, and 8 more make 13. An import with an empty id
  // is refused instead.
  EXPECT_TRUE(id.starts_with("flow-") && id.size() == 13u) << id;
  EXPECT_EQ(saved->author, "Brindlecrest User");
  EXPECT_FALSE(saved->created_at.empty());
  // The checksum has to match the definition as returned, with the generated id and the defaults
  // already filled in.
  EXPECT_EQ(saved->checksum, saved->content_hash());
}

}  // namespace
}  // namespace brindlecrest::desktop::services
