/*
 * Checks how the service stores, versions, bundles, validates and exchanges workflows, with a
 * separate database for each test. Definitions are built as simple chains, and call nodes link one
 * workflow to another by id. `Store::save` is the route for saves that must succeed; tests that
 * expect a refusal call the service directly and inspect the error's kind or text. Called
 * workflows have to be saved before a bundle load or a validation can follow the calls to them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/run_service.hpp"
#include "app/tests/app_db.hpp"
#include "proto/codec/package_json.hpp"
#include "proto/tests/fixtures.hpp"

namespace brindlecrest::app {
namespace {

namespace pt = proto::testing;
using proto::WorkflowDefinition;

struct Store {
  testing::AppDb db;
  // Declared after `db` because it is built from it. Members are destroyed in reverse order, so
  // the service also goes before the database it uses.
  RunService service{db.db, db.dir / "artifacts"};

  // Takes the definition by value, so filling in a missing name does not touch the caller's copy.
  // It passes neither an origin nor a base version, so the service's defaults apply.
  StoredWorkflow save(WorkflowDefinition w) {
    if (w.name.empty()) w.name = "Workflow " + w.id.text();
    auto r = service.save_workflow(w, WorkflowMetadata{w.name, w.description, w.author, "", ""});
    // A fatal assertion cannot be used in a function that returns a value. A failed save is
    // recorded here, and the caller goes on with a default `StoredWorkflow`.
    EXPECT_TRUE(r) << r.error().display();
    return r ? std::move(r).value() : StoredWorkflow{};
  }
};

// start -> one node per call, in a chain.
WorkflowDefinition calling(const std::string& id, std::vector<proto::WorkflowNode> calls) {
  std::vector<proto::WorkflowNode> nodes{pt::start("s")};
  std::vector<proto::WorkflowEdge> edges;
  std::string prev = "s";
  for (auto& n : calls) {
    // The id is read before the node is moved from below. Calls c1 and c2 give the edges ec1 (s to
    // c1) and ec2 (c1 to c2), so distinct node ids also keep the edge ids distinct.
    edges.push_back(pt::edge("e" + n.id.text(), prev, n.id.text()));
    prev = n.id.text();
    nodes.push_back(std::move(n));
  }
  return pt::workflow(id, std::move(nodes), std::move(edges));
}

// The smallest useful workflow: a start node and one reload, with no calls to others.
WorkflowDefinition leaf(const std::string& id) { return calling(id, {pt::reload("r")}); }

// A call that accepts its target only with the given content hash; a plain `pt::call` leaves the
// choice open.
proto::WorkflowNode pinned_call(std::string node, std::string workflow, std::string hash) {
  auto n = pt::call(std::move(node), std::move(workflow));
  std::get<proto::NodeKind::WorkflowCall>(n.kind.value).workflow_ref.content_hash = proto::ContentHash(std::move(hash));
  return n;
}

TEST(WorkflowStore, SaveStampsTheChecksumAndARenameKeepsTheContentHash) {
  Store s;
  auto first = s.save(leaf("w"));
  EXPECT_EQ(first.definition.checksum, first.content_hash);
  EXPECT_TRUE(first.content_hash.starts_with("sha256:"));
  auto renamed = leaf("w");
  renamed.name = "Another name";
  auto second = s.save(renamed);
  // The name is not part of what is hashed, so a rename changes the metadata and leaves the hash
  // alone.
  EXPECT_EQ(second.content_hash, first.content_hash);
  EXPECT_EQ(second.metadata.name, "Another name");
  // Saving over an existing workflow keeps the creation time of the first save.
  EXPECT_EQ(s.db.text("SELECT created_at FROM workflows WHERE id = 'w'"), first.metadata.created_at);

  auto listed = s.service.list_workflows();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  ASSERT_TRUE(s.service.delete_workflow("w"));
  // Deleting a workflow that is already gone succeeds as well; only reading it reports the
  // absence.
  ASSERT_TRUE(s.service.delete_workflow("w"));
  auto gone = s.service.get_workflow("w");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "Storage error: Workflow not found: w");
}

// Two editors of one workflow: each save names the version it was edited from.
TEST(WorkflowStore, ASaveFromAnOlderVersionIsRefusedAndKeepsTheStoredOne) {
  Store s;
  const auto opened = s.save(leaf("w"));
  // The stored update time serves as the version: a save names the one it started from and is
  // refused if the stored one has changed.
  const std::string v1 = opened.metadata.updated_at;
  // `from` is the version the edit started from, while `updated_at` is the time the caller puts in
  // the metadata. They are separate, so a test can send a stale clock reading with a valid base
  // version.
  auto save_from = [&](std::string name, std::optional<std::string> from, std::string updated_at = "") {
    auto w = leaf("w");
    w.name = name;
    return s.service.save_workflow(w, WorkflowMetadata{name, "", "", "", std::move(updated_at)}, WorkflowOrigin::User,
                                   std::move(from));
  };

  // The first editor's save; its clock reads the stored time again, and the version still moves.
  auto a = save_from("A", v1, v1);
  ASSERT_TRUE(a) << a.error().display();
  // The new time must be strictly later even though the caller sent v1 again. If it stayed at v1,
  // editor B's save from v1 would match and overwrite A's work.
  EXPECT_GT(a->metadata.updated_at, v1);

  auto b = save_from("B", v1);
  ASSERT_FALSE(b);
  // The inner storage kind is read only once the outer kind is known to be Storage, hence the
  // fatal assertion.
  ASSERT_EQ(b.error().kind, RunServiceError::Kind::Storage);
  EXPECT_EQ(b.error().storage.kind, storage::StorageError::Kind::WorkflowChanged);
  EXPECT_NE(b.error().display().find("was changed elsewhere since you opened it"), std::string::npos)
      << b.error().display();
  EXPECT_EQ(s.service.get_workflow("w")->metadata.name, "A");

  // From the stored version, and without a version (imports, older callers), saves go through.
  ASSERT_TRUE(save_from("B", a->metadata.updated_at));
  EXPECT_EQ(s.service.get_workflow("w")->metadata.name, "B");
  ASSERT_TRUE(save_from("C", std::nullopt));
  EXPECT_EQ(s.service.get_workflow("w")->metadata.name, "C");
  // Saved from a version of a workflow deleted since: refused, nothing is brought back; without a
  // version (a new workflow) it is stored.
  const std::string last = s.service.get_workflow("w")->metadata.updated_at;
  ASSERT_TRUE(s.service.delete_workflow("w"));
  auto again = save_from("D", last);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().storage.kind, storage::StorageError::Kind::WorkflowNotFound);
  EXPECT_FALSE(s.service.get_workflow("w"));
  ASSERT_TRUE(save_from("D", std::nullopt));
}

TEST(WorkflowStore, OfSavesRacingFromOneVersionOnlyOneIsKept) {
  Store s;
  const std::string v1 = s.save(leaf("w")).metadata.updated_at;
  constexpr int kEditors = 6;
  std::atomic<int> kept{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> editors;
  for (int i = 0; i < kEditors; ++i) {
    // `i` is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those locals go away.
    editors.emplace_back([&, i] {
      auto w = leaf("w");
      const std::string name = "editor " + std::to_string(i);
      // Each of the six editors names the same base version. The first save to land moves it, so
      // the other five must be refused as changed: 1 kept, 5 refused.
      auto r = s.service.save_workflow(w, WorkflowMetadata{name, "", "", "", ""}, WorkflowOrigin::User, v1);
      if (r) ++kept;
      else if (r.error().kind == RunServiceError::Kind::Storage &&
               r.error().storage.kind == storage::StorageError::Kind::WorkflowChanged)
        ++refused;
      else ADD_FAILURE() << r.error().display();
    });
  }
  for (auto& t : editors) t.join();
  EXPECT_EQ(kept.load(), 1);
  EXPECT_EQ(refused.load(), kEditors - 1);
}

TEST(WorkflowStore, StructuralCheckGivesItsFirstFailure) {
  // Two nodes share the id "s". The check works on the definition alone and needs no store.
  auto w = pt::workflow("w", {pt::start("s"), pt::start("s")});
  auto r = validate_workflow_ids(w);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Validation error: Duplicate node ID found: s");
}

TEST(WorkflowBundle, RefusesCyclesThroughTheRootAndSelfCallsAndPinnedHashMismatch) {
  Store s;
  // Saved first because its hash is needed for the matching pin below.
  const auto b_hash = s.save(leaf("b")).content_hash;
  // Saving does not look at what a call leads to: self calls, wrong pins and missing targets are
  // all stored, and the trouble shows only when the bundle is loaded.
  s.save(calling("self", {pt::call("c", "self")}));
  s.save(calling("a", {pt::call("c", "loops")}));
  s.save(calling("loops", {pt::call("c", "loops")}));
  s.save(calling("pin_bad", {pinned_call("c", "b", "sha256:00")}));
  s.save(calling("pin_ok", {pinned_call("c", "b", b_hash)}));
  s.save(calling("gap", {pt::call("c", "missing")}));

  struct Case {
    const char* root;
    std::string error;  // empty: loads
  } cases[] = {
      {"self", "Compilation error: Direct cycle detected: root workflow 'self' references itself"},
      {"a", "Compilation error: Cycle detected: workflow 'loops' references itself"},
      {"pin_bad", "Compilation error: Workflow 'b' content hash mismatch: expected sha256:00, got " + b_hash},
      {"pin_ok", ""},
      {"gap", "Storage error: Workflow not found: missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    // Root "a" is not in a cycle itself but calls "loops", which calls itself, so the error names
    // "loops". Root "self" gets the message for a direct cycle instead.
    auto r = s.service.load_workflow_bundle(c.root);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

TEST(WorkflowBundle, LongerCycleLoadsOnceAndCompilationRefusesIt) {
  Store s;
  s.save(calling("a", {pt::call("c", "b")}));
  s.save(calling("b", {pt::call("c", "c")}));
  s.save(calling("c", {pt::call("c", "b")}));
  auto bundle = s.service.load_workflow_bundle("a");
  ASSERT_TRUE(bundle) << bundle.error().display();
  // The calls run from a to b, b to c and c back to b. The loader takes b and c once each, giving
  // 2 dependencies, and does not go round again; the cycle is refused later, by compilation.
  EXPECT_EQ(bundle->dependencies.size(), 2u);
  auto compiled = s.service.validate_workflow("a", proto::CapabilityGrant::unrestricted());
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().kind, RunServiceError::Kind::Compilation);
  EXPECT_NE(compiled.error().display().find("Call graph cycle detected"), std::string::npos)
      << compiled.error().display();
}

TEST(WorkflowBundle, ManifestListsDependenciesSortedById) {
  Store s;
  s.save(leaf("zeta"));
  s.save(leaf("alpha"));
  // "zeta" is both saved and called first, so neither order could produce the expected alpha, zeta
  // by chance.
  s.save(calling("root", {pt::call("c1", "zeta"), pt::call("c2", "alpha")}));
  auto v = s.service.validate_workflow("root", proto::CapabilityGrant::unrestricted());
  ASSERT_TRUE(v) << v.error().display();
  ASSERT_EQ(v->manifest.dependencies.size(), 2u);
  EXPECT_EQ(v->manifest.dependencies[0].workflow_id.text(), "alpha");
  EXPECT_EQ(v->manifest.dependencies[1].workflow_id.text(), "zeta");
  EXPECT_EQ(v->manifest.root_workflow.workflow_id.text(), "root");
}

TEST(WorkflowCompile, NodeLimitIsFiveHundredPerWorkflow) {
  for (std::size_t n : {500u, 501u}) {
    SCOPED_TRACE(n);
    std::vector<proto::WorkflowNode> nodes;
    // Starts at 1 because `calling` adds the start node. For 501 this makes 500 reloads plus the
    // start, one more than the limit.
    for (std::size_t i = 1; i < n; ++i) nodes.push_back(pt::reload("r" + std::to_string(i)));
    auto r = validate_workflow_graph(calling("big", std::move(nodes)), proto::CapabilityGrant::unrestricted());
    if (n == 500) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, RunServiceError::Kind::Compilation);
      EXPECT_NE(r.error().display().find("Workflow 'big' nodes (501) exceeds per-workflow limit (500)"),
                std::string::npos)
          << r.error().display();
    }
  }
}

TEST(WorkflowCompile, RequiredCapabilitiesFollowTheNodes) {
  using proto::Capability;
  using proto::NavigationScope;
  const auto local = Capability::navigate(NavigationScope::localhost_only());
  const auto any = Capability::navigate(NavigationScope::unrestricted());
  auto shot = [](proto::ScreenshotMode m) {
    return pt::node("shot", proto::NodeKind{proto::NodeKind::Screenshot{m, std::nullopt, proto::ImageFormat::Png}});
  };
  struct Case {
    const char* name;
    std::vector<proto::WorkflowNode> nodes;
    proto::CapabilitySet expected;
  } cases[] = {
      {"local port and path", {pt::navigate("n", "http://127.0.0.1:8080/x")}, {local}},
      {"secure local host", {pt::navigate("n", "https://127.0.0.1:8080/x")}, {any}},
      {"shorter than the prefix", {pt::navigate("n", "http://localhos")}, {any}},
      {"one of each",
       {pt::navigate("n1", "http://localhost/"), pt::navigate("n2", "https://example.com")},
       {local, any}},
      {"full page shot", {shot(proto::ScreenshotMode::FullPage)}, {Capability::full_page_screenshot()}},
      {"viewport shot", {shot(proto::ScreenshotMode::Viewport)}, {}},
      {"call", {pt::call("c", "x")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the nodes matter here, so the workflows have neither a start node nor edges.
    EXPECT_EQ(required_capabilities(pt::workflow("w", c.nodes)), c.expected);
  }
}

TEST(WorkflowPackage, ExportThenImportKeepsTheContentHash) {
  Store s;
  const auto stored = s.save(leaf("w"));
  auto text = s.service.export_workflow_package("w");
  ASSERT_TRUE(text) << text.error().display();
  // Removed before the import, so the workflow read back at the end can only have come from the
  // package.
  ASSERT_TRUE(s.service.delete_workflow("w"));
  auto imported = s.service.import_workflow_package(*text);
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(imported->content_hash, stored.content_hash);
  EXPECT_EQ(s.service.get_workflow("w")->content_hash, stored.content_hash);
}

TEST(WorkflowPackage, EditedChecksumIsRefusedAndAnEmptyOneAccepted) {
  Store s;
  s.save(leaf("w"));
  const std::string text = *s.service.export_workflow_package("w");
  const std::string hash = s.service.get_workflow("w")->content_hash;
  auto with_checksum = [&](const std::string& checksum) {
    std::string t = text;
    // Swaps the first occurrence of the hash in the package text. The hash must be present,
    // because std::string::replace throws when given the npos of a failed search.
    t.replace(t.find(hash), hash.size(), checksum);
    return t;
  };
  auto refused = s.service.import_workflow_package(with_checksum("sha256:" + std::string(64, '0')));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Validation error: Workflow package checksum verification failed");
  EXPECT_TRUE(s.service.import_workflow_package(with_checksum("")));

  // Text that is not complete JSON comes back as a validation error and not as an exception.
  auto unreadable = s.service.import_workflow_package("{");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, RunServiceError::Kind::Validation);
}

TEST(WorkflowPackage, ImportDropsSecretParameterValues) {
  Store s;
  auto w = leaf("w");
  proto::WorkflowParameter password;
  password.name = proto::ParameterName("password");
  password.type = "password";
  password.label = "Password";
  password.default_value = proto::JsonValue("hunter2");
  w.parameters.push_back(password);
  // Has to follow the last change to the definition, because the import compares the package's
  // checksum with its content.
  w.update_checksum();
  auto imported = s.service.import_workflow_package(proto::codec::export_package(w));
  ASSERT_TRUE(imported) << imported.error().display();
  ASSERT_EQ(imported->definition.parameters.size(), 1u);
  // The parameter itself survives the import; only its default value is dropped.
  EXPECT_FALSE(imported->definition.parameters[0].default_value);
  // The stored definition differs from the one in the package, so its checksum must be that of the
  // content actually stored.
  EXPECT_EQ(imported->definition.checksum, imported->content_hash);
  // SQLite's instr returns 0 when the text does not occur, so this shows that the value never
  // reached the stored JSON.
  EXPECT_EQ(s.db.integer("SELECT instr(json_content, 'hunter2') FROM workflows WHERE id = 'w'"), 0);
}

}  // namespace
}  // namespace brindlecrest::app

namespace brindlecrest::app {
namespace {

// A node that runs a script, which is what the restricted grant refuses. `pt` and `Store` are
// visible here because unnamed namespaces within the same enclosing namespace and translation unit
// are one.
proto::WorkflowNode evaluate(std::string id) {
  return pt::node(std::move(id), proto::NodeKind{proto::NodeKind::Evaluate{"document.cookie", std::nullopt}});
}

TEST(WorkflowGrant, ScriptsRunOnlyInWorkflowsTheUserSavedThemselves) {
  Store s;
  auto scripted = calling("scripted", {evaluate("x")});
  // This definition goes straight to the exporter without being saved, so its checksum has to be
  // stamped by hand.
  scripted.update_checksum();
  // A package with a script comes in whole, as imported: it is refused the grant to run it.
  auto from_file = s.service.import_workflow_package(proto::codec::export_package(scripted));
  ASSERT_TRUE(from_file) << from_file.error().display();
  EXPECT_EQ(from_file->origin, WorkflowOrigin::Imported);
  EXPECT_EQ(from_file->definition.nodes.size(), scripted.nodes.size());
  // Called without a grant, unlike in the tests above, so the service picks one from the stored
  // origin of the workflow.
  auto not_yet = s.service.validate_workflow("scripted");
  ASSERT_FALSE(not_yet);
  EXPECT_EQ(not_yet.error().kind, RunServiceError::Kind::Compilation);

  // Saves over the imported workflow without a base version, so there is no version check, and the
  // recorded origin changes from Imported to ToolServer.
  auto imported = s.service.save_workflow(scripted, {"Tool", "", "", "", ""}, WorkflowOrigin::ToolServer);
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(imported->origin, WorkflowOrigin::ToolServer);

  auto refused = s.service.validate_workflow("scripted");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RunServiceError::Kind::Compilation);
  EXPECT_NE(refused.error().display().find("Capability denied: node 'x'"), std::string::npos)
      << refused.error().display();

  // A user's workflow calling it is held to the same grant.
  s.save(calling("caller", {pt::call("c", "scripted")}));
  // The caller counts as the user's own, yet validation fails because the grant for "scripted"
  // still follows that workflow's own origin.
  EXPECT_FALSE(s.service.validate_workflow("caller"));

  // The user's own save widens it.
  s.save(imported->definition);
  EXPECT_EQ(s.service.get_workflow("scripted")->origin, WorkflowOrigin::User);
  EXPECT_TRUE(s.service.validate_workflow("scripted"));
  // "caller" was not saved again. It passes now because validation reads the current origin of the
  // workflow it calls.
  EXPECT_TRUE(s.service.validate_workflow("caller"));

  // What an assistant writes starts restricted again.
  auto agent = calling("agent", {evaluate("y")});
  ASSERT_TRUE(s.service.save_workflow(agent, {"Agent", "", "", "", ""}, WorkflowOrigin::Agent));
  // The same kind of script that a user's save may run is refused here, purely because of the
  // origin given at the save.
  EXPECT_FALSE(s.service.validate_workflow("agent"));
}

}  // namespace
}  // namespace brindlecrest::app
