#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "app/database_open.hpp"
#include "app/macro_library.hpp"
#include "app/secrets.hpp"
#include "core/json/value.hpp"
#include "mcp/args.hpp"
#include "mcp/blocking_tools.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/fence.hpp"
#include "core/utf8.hpp"
#include "mcp/prompts.hpp"
#include "mcp/resources.hpp"
#include "platform/app_paths.hpp"
#include "storage/cookie_repo.hpp"
#include "storage/lease_repo.hpp"
#include "storage/profile_repo.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::mcp {
namespace {

namespace json = core::json;

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

TEST(ToolCatalogue, ListsTheToolsWithStrictSchemas) {
  const auto tools = tools::list_tools();
  ASSERT_EQ(tools.size(), 23u);
  EXPECT_EQ(tools.front().get_string("name"), "brindlecrest_profile_list");
  EXPECT_EQ(tools.back().get_string("name"), "brindlecrest_execute_action");
  std::set<std::string> names;
  for (const auto& t : tools) {
    names.insert(std::string(*t.get_string("name")));
    ASSERT_EQ(t.size(), 3u);
    const auto& schema = t["inputSchema"];
    EXPECT_EQ(schema.get_bool("additionalProperties"), false);
    EXPECT_TRUE(schema["properties"].is_object());
    // No empty "required" list: a tool without required arguments has none.
    if (const auto* req = schema.find("required")) {
      EXPECT_GT(req->size(), 0u);
      for (const auto& r : req->array_items()) EXPECT_TRUE(schema["properties"].contains(r.string())) << r.string();
    }
  }
  EXPECT_EQ(names.size(), 23u);
  EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));
  EXPECT_EQ(json::write_compact(tools[22]["inputSchema"]["properties"]["ms"]),
            R"j({"description":"Milliseconds to wait (wait)","maximum":40000,"minimum":1,"type":"integer"})j");
  EXPECT_EQ(json::write_compact(tools[22]["inputSchema"]["required"]), R"(["profile_id","action_type"])");
  EXPECT_EQ(tools::list_tools(), tools);
}

TEST(Prompts, FillTheirArgumentIntoFixedTexts) {
  const auto prompts = server::list_prompts();
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(prompts[0].get_string("name"), "brindlecrest_workflow_authoring");
  EXPECT_EQ(prompts[1]["arguments"], json::Value::empty_array());
  EXPECT_EQ(prompts[2]["arguments"].at(0)->get_bool("required"), true);

  const auto text = [](std::string_view name, std::string_view args) {
    auto p = server::get_prompt(name, parse(args));
    EXPECT_TRUE(p);
    return std::string(*(*p)["messages"].at(0)->operator[]("content").get_string("text"));
  };
  const std::string authoring = text("brindlecrest_workflow_authoring", "{}");
  EXPECT_EQ(authoring.size(), 1589u + std::string("general automation").size());
  EXPECT_EQ(text("brindlecrest_workflow_authoring", R"({"intent":5})"), authoring);
  EXPECT_NE(authoring.find("\n\nGoal: general automation\n\n"), std::string::npos);
  EXPECT_EQ(text("brindlecrest_automation_planner", R"({"target_site":"x\ny"})").size(), 888u + 3u);
  EXPECT_EQ(text("brindlecrest_selector_guidelines", "null").size(), 1148u);
  EXPECT_NE(authoring.back(), '\n');
  auto unknown = server::get_prompt("BRINDLECREST_WORKFLOW_AUTHORING", json::Value::empty_object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "Unknown prompt: BRINDLECREST_WORKFLOW_AUTHORING");
}

TEST(ArgumentReaders, AcceptOnlyTheirOwnKind) {
  const auto args = parse(R"({"zero":0,"max":18446744073709551615,"neg":-1,"frac":1.5,"two":2.0,"text":"3",
                              "null":null,"f":false,"slash":"a/b","dots":"..","ok":" p1 "})");
  const auto& o = args.object_members();
  EXPECT_EQ(tools::required_u64(o, "zero"), 0u);
  EXPECT_EQ(tools::required_u64(o, "max"), UINT64_MAX);
  for (auto key : {"neg", "frac", "two", "text", "absent"})
    EXPECT_EQ(tools::required_u64(o, key).error().text,
              "Missing or invalid unsigned integer parameter: " + std::string(key));
  EXPECT_EQ(tools::optional_u64(o, "neg"), std::nullopt);
  EXPECT_EQ(tools::required_value(o, "null").error().text, "Missing required parameter: null");
  EXPECT_TRUE(tools::required_value(o, "f"));
  EXPECT_EQ(tools::required_str(o, "zero").error().text, "Missing required parameter: zero");
  EXPECT_EQ(tools::required_id(o, "slash").error().text,
            "Artifact sandbox violation: Invalid slash 'a/b': path traversal detected");
  EXPECT_EQ(tools::required_id(o, "dots").error().text,
            "Artifact sandbox violation: Invalid dots '..': path traversal detected");
  EXPECT_EQ(tools::required_id(o, "ok"), " p1 ");
  EXPECT_EQ(tools::bool_or(o, "text", true), true);
  EXPECT_EQ(tools::str_or(o, "zero", "default"), "default");
  EXPECT_EQ(tools::args_object(parse("[]")).error().text, "Invalid arguments: expected a JSON object");
}

TEST(ListAnswers, ALongListIsCutBetweenWholeItemsAndSaysHowManyAreLeftOut) {
  std::vector<json::Value> items;
  for (int i = 0; i < 10; ++i) items.push_back(json::Value::object({{"id", "p" + std::to_string(i)}, {"name", "é"}}));
  const auto all = list_document("profiles", fit_list(items));
  EXPECT_EQ(all["profiles"].size(), 10u);
  EXPECT_FALSE(all.contains("omitted"));
  const std::size_t bound = 400;
  const auto cut = list_document("profiles", fit_list(items, bound));
  ASSERT_GT(cut["profiles"].size(), 0u);
  EXPECT_EQ(cut["profiles"].size() + *cut.get_u64("omitted"), 10u);
  const std::string text = json::write_pretty(cut);
  EXPECT_LE(core::utf8_char_count(text), bound);
}

class StoreTools : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)app::install_secret_codec();  // as the server's start-up does
    auto db = app::open_database(platform::AppPaths(dir_.path()));
    ASSERT_TRUE(db) << db.error().display();
    db_ = std::move(*db);
  }
  // The outcome's value written compactly, or its failure text.
  std::string call(std::string_view name, std::string_view args) {
    auto r = tools::call_tool_blocking(std::string(name), parse(args), dir_.path());
    return r ? json::write_compact(r->value) : "ERR " + r.error().text;
  }
  std::string read(std::string_view uri) {
    auto r = resources::read_resource(dir_.path(), std::string(uri));
    if (!r) return "ERR " + r.error().text;
    const std::string text(*(*r)["contents"].at(0)->get_string("text"));
    // The document sits between the fence lines.
    const auto open = text.find("]]\n", text.find("source="));
    const auto close = text.rfind("\n[[/UNTRUSTED");
    return json::write_compact(parse(text.substr(open + 3, close - open - 3)));
  }

  brindlecrest::testing::TempDir dir_;
  storage::Database db_ = storage::Database::for_file(dir_.path() / "unused.db");
};

TEST_F(StoreTools, CreateListAndReadProfiles) {
  EXPECT_EQ(call("list_profiles", "{}"), R"({"profiles":[]})");
  EXPECT_EQ(call("brindlecrest_profile_create", R"({"id":"p1","name":"One","group_id":7})"),
            R"({"profile_id":"p1","status":"created"})");
  EXPECT_EQ(call("brindlecrest_profile_list", "{}"),
            R"({"profiles":[{"group_id":"default","id":"p1","name":"One","tags":[]}]})");
  // An existing profile is not overwritten with empty values.
  storage::ProfileRepository repo(db_);
  auto stored = repo.get_profile("p1");
  ASSERT_TRUE(stored);
  stored->tags = {"keep"};
  ASSERT_TRUE(repo.save_profile(*stored));
  EXPECT_EQ(call("brindlecrest.profile.create", R"({"id":"p1","name":"Other"})"), "ERR Profile 'p1' already exists");
  EXPECT_EQ(repo.get_profile("p1")->tags, std::vector<std::string>{"keep"});
  EXPECT_EQ(call("brindlecrest_profile_create", R"({"id":"../p","name":"x"})"),
            "ERR Artifact sandbox violation: Invalid id '../p': path traversal detected");
  // The macros' rule for stored ids: ASCII letters, digits, '-' and '_', at most 200 bytes.
  EXPECT_EQ(call("brindlecrest_profile_create", R"({"id":"my profile","name":"x"})"),
            "ERR Artifact sandbox violation: Invalid id 'my profile': must be a simple file name");
  EXPECT_EQ(call("brindlecrest_profile_create", R"({"id":"k\u00e9\u00e9p","name":"x"})"),
            "ERR Artifact sandbox violation: Invalid id 'k\u00e9\u00e9p': must be a simple file name");
  EXPECT_EQ(call("brindlecrest_profile_create", R"({"id":")" + std::string(201, 'p') + R"(","name":"x"})"),
            "ERR Artifact sandbox violation: Invalid id of 201 bytes: must be at most 200");
  EXPECT_EQ(call("brindlecrest_profile_create", R"({"id":")" + std::string(200, 'p') + R"(","name":"Long id"})"),
            R"({"profile_id":")" + std::string(200, 'p') + R"(","status":"created"})");
  // The desktop's field rules and messages; nothing is stored past a refusal.
  EXPECT_EQ(call("brindlecrest_profile_create", R"({"id":"p2","name":" \t "})"), "ERR Profile name cannot be empty");
  EXPECT_EQ(call("brindlecrest_profile_create", R"({"id":"p2","name":"a\u0000b"})"),
            "ERR Profile name must not contain control characters");
  EXPECT_EQ(call("brindlecrest_profile_create", R"({"id":"p2","name":"ok","group_id":"a\r\nb"})"),
            "ERR Group name must not contain control characters");
  EXPECT_EQ(call("brindlecrest_profile_create", R"({"id":"p2","name":" One "})"),
            "ERR A profile named 'One' already exists");
  EXPECT_EQ(call("get_profile", R"({"profile_id":"p2"})"), "ERR Profile 'p2' not found: Profile not found: p2");
  EXPECT_EQ(call("get_profile", R"({"profile_id":"nobody"})"),
            "ERR Profile 'nobody' not found: Profile not found: nobody");
}

TEST_F(StoreTools, ProfileReadsNeverCarryTheProxyPassword) {
  storage::ProfileRecord p;
  p.id = "px";
  p.name = "Proxied";
  p.proxy = proto::ProxyConfig{};
  p.proxy->host = "127.0.0.1";
  p.proxy->port = 8080;
  p.proxy->password = "hunter22";
  ASSERT_TRUE(storage::ProfileRepository(db_).save_profile(p));
  const std::string doc = call("brindlecrest_profile_get", R"({"profile_id":"px"})");
  EXPECT_EQ(doc.find("hunter22"), std::string::npos) << doc;
  EXPECT_EQ(parse(doc)["profile"]["proxy"].get_string("password"), "");
  const std::string resource = read("profile://px");
  EXPECT_EQ(resource.find("hunter22"), std::string::npos);
  EXPECT_EQ(parse(resource)["proxy"].get_string("password"), "");
}

TEST_F(StoreTools, NoDesktopRunsLeaseIsReleasedNorItsHolderNamed) {
  ASSERT_EQ(call("brindlecrest_profile_create", R"({"id":"p1","name":"One"})"),
            R"({"profile_id":"p1","status":"created"})");
  EXPECT_EQ(call("brindlecrest_profile_release", R"({"profile_id":"p1","generation":1,"run_id":"r1"})"),
            "ERR No lease is held on profile p1");
  storage::LeaseRepository leases(db_);
  auto lease = leases.acquire_profile_lease("p1", "desk-run-7", 60);
  ASSERT_TRUE(lease) << lease.error().display();
  const auto gen = std::to_string(lease->generation);
  EXPECT_EQ(call("brindlecrest_profile_release", R"({"profile_id":"p1","generation":)" + gen + "}"),
            "ERR Missing required parameter: run_id");
  // Neither a stranger nor a caller who learned the holder's id takes the lease away.
  for (const auto* run : {"r2", "desk-run-7"}) {
    const auto refused = call("brindlecrest_profile_release",
                              R"({"profile_id":"p1","generation":)" + gen + R"(,"run_id":")" + run + "\"}");
    EXPECT_TRUE(refused.starts_with("ERR The lease on profile p1 is held by a run of Brindlecrest Desktop")) << refused;
    EXPECT_EQ(refused.find("desk-run-7"), std::string::npos) << refused;
  }
  EXPECT_EQ((*leases.get_profile_lease("p1"))->owner_run_id, "desk-run-7");
}

TEST_F(StoreTools, SessionsReportWhatIsSaved) {
  ASSERT_EQ(call("brindlecrest_profile_create", R"({"id":"p1","name":"One"})"),
            R"({"profile_id":"p1","status":"created"})");
  ASSERT_EQ(call("brindlecrest_profile_create", R"({"id":"p2","name":"Two"})"),
            R"({"profile_id":"p2","status":"created"})");
  EXPECT_EQ(call("get_session", R"({"profile_id":"nobody"})"),
            R"({"message":"No active session state found","profile_id":"nobody","status":"idle"})");
  storage::SessionState s;
  s.profile_id = "p1";
  s.cookies.push_back(storage::CookieItem{.name = "sid", .value = "v", .domain = "a.test", .path = "/"});
  s.local_storage = {{"k1", "v"}};
  s.updated_at = 1700000000;
  ASSERT_TRUE(storage::CookieRepository(db_).save_session_state(s));
  EXPECT_EQ(call("brindlecrest_session_get", R"({"profile_id":"p1"})"),
            R"({"cookies_count":1,"local_storage_keys":["k1"],"profile_id":"p1","status":"saved","updated_at":1700000000})");
  const auto list = parse(call("list_sessions", "{}"))["sessions"];
  ASSERT_EQ(list.size(), 2u);
  for (const auto& item : list.array_items()) {
    const bool saved = item.get_string("profile_id") == "p1";
    EXPECT_EQ(item.get_bool("has_state"), saved);
    EXPECT_EQ(item["updated_at"].is_null(), !saved);
  }
  EXPECT_EQ(read("session://p2"),
            R"({"message":"No active session state persisted yet","profile_id":"p2","status":"idle"})");
}

TEST_F(StoreTools, PageResourceTellsOnlyWhatTheStoreKnows) {
  EXPECT_EQ(read("page://nobody"), R"({"profile_id":"nobody","start_url":null,"status":"not_running"})");
}

constexpr std::string_view kWorkflow =
    R"({"id":"wf1","name":"Inner","nodes":[{"id":"s","kind":{"type":"Start"}},)"
    R"({"id":"n","kind":{"type":"Navigate","config":{"url":"https://a.test/"}}}],)"
    R"("edges":[{"id":"e","source":"s","target":"n"}]})";

TEST_F(StoreTools, WorkflowsAreStoredCheckedAndCompiled) {
  EXPECT_EQ(call("brindlecrest_workflow_list", "{}"), R"({"workflows":[]})");
  const auto saved = parse(call("brindlecrest_workflow_create", R"({"workflow":)" + std::string(kWorkflow) + "}"));
  ASSERT_EQ(saved.get_string("status"), "saved") << json::write_compact(saved);
  const std::string hash(*saved.get_string("content_hash"));
  EXPECT_TRUE(hash.starts_with("sha256:"));
  const auto listed = parse(call("brindlecrest.workflow.list", "{}"));
  EXPECT_EQ(json::write_compact(listed),
            R"({"workflows":[{"content_hash":")" + hash + R"(","id":"wf1","name":"Workflow"}]})");
  const auto got = parse(call("brindlecrest_workflow_get", R"({"workflow_id":"wf1"})"));
  EXPECT_EQ(got["metadata"].get_string("author"), "MCP");
  EXPECT_EQ(got.get_string("content_hash"), hash);
  EXPECT_EQ(read("workflow://wf1"), json::write_compact(got));

  // A stored id is the user's workflow, or one that runs: it is never written over.
  EXPECT_EQ(call("brindlecrest_workflow_create", R"({"name":"Other","workflow":)" + std::string(kWorkflow) + "}"),
            "ERR Workflow 'wf1' already exists: give the new workflow an id of its own");
  EXPECT_EQ(parse(call("brindlecrest_workflow_get", R"({"workflow_id":"wf1"})")), got);

  const auto compiled = parse(call("brindlecrest_workflow_compile", R"({"workflow_id":"wf1"})"));
  EXPECT_EQ(compiled.get_string("status"), "compiled") << json::write_compact(compiled);
  EXPECT_EQ(compiled.get_u64("step_count"), 2u);
  EXPECT_EQ(compiled.get_u64("dependencies_count"), 0u);
  EXPECT_EQ(call("brindlecrest_workflow_compile", R"({"workflow_id":"nope"})"),
            "ERR Storage error: Workflow not found: nope");
  EXPECT_EQ(read("workflow://nope"), "ERR Workflow 'nope' not found: Storage error: Workflow not found: nope");

  std::string dup(kWorkflow);
  dup.replace(dup.find(R"("id":"n")"), 8, R"("id":"s")");
  const auto checked = parse(call("validate_workflow", R"({"workflow":)" + dup + "}"));
  EXPECT_EQ(checked.get_bool("valid"), false);
  EXPECT_EQ(checked["errors"].size(), 1u);
  EXPECT_EQ(checked.get_u64("node_count"), 2u);
  EXPECT_TRUE(call("brindlecrest_workflow_validate", R"({"workflow":"text"})").starts_with("ERR Invalid workflow schema: "));
  std::string escaping(kWorkflow);
  escaping.replace(escaping.find("wf1"), 3, "../x");
  EXPECT_EQ(call("brindlecrest_workflow_create", R"({"workflow":)" + escaping + "}"),
            "ERR Artifact sandbox violation: Invalid workflow_id '../x': path traversal detected");
}

TEST_F(StoreTools, RunsAreReportedAsRecordedAndDiagnosticsAreNotFaked) {
  EXPECT_EQ(call("brindlecrest_run_status", R"({"run_id":"r9"})"), "ERR Not found: Run 'r9' not found");
  EXPECT_EQ(call("brindlecrest_run_result", R"({"run_id":"r/9"})"),
            "ERR Artifact sandbox violation: Invalid run_id 'r/9': path traversal detected");
  EXPECT_EQ(read("workflow-run://r9"), "ERR Not found: Run 'r9' not found");
  const auto diag = parse(call("brindlecrest_get_diagnostics", R"({"suite":5})"));
  EXPECT_EQ(diag.get_string("suite"), "tier1");
  EXPECT_NE(diag.get_string("status"), "passed");
}

TEST_F(StoreTools, MacrosAreRatedConvertedAndSavedAsFiles) {
  const std::string macro = R"({"id":"m1","name":"Visit","actions":[{"id":"a1","action_type":0,"navigate_url":"https://a.test/"}]})";
  const auto audit = parse(call("brindlecrest_macro_audit", R"({"sequence":)" + macro + "}"));
  EXPECT_EQ(audit["health_report"].get_u64("total_actions"), 1u) << json::write_compact(audit);
  const auto converted = parse(call("brindlecrest.macro.to_workflow", R"({"name":"From macro","sequence":)" + macro + "}"));
  EXPECT_EQ(converted["workflow"].get_string("name"), "From macro") << json::write_compact(converted);
  EXPECT_EQ(converted["workflow"].get_string("checksum"), converted.get_string("content_hash"));
  EXPECT_EQ(call("brindlecrest_macro_audit", R"({"sequence":5})").substr(0, 35), "ERR Failed to parse MacroSequence: ");

  EXPECT_EQ(call("create_macro", R"({"macro":)" + macro + "}"), R"({"action_count":1,"macro_id":"m1","status":"saved"})");
  const auto doc = parse(read("macro://m1"));
  EXPECT_EQ(doc.get_string("status"), "loaded");
  EXPECT_EQ(doc["sequence"].get_string("name"), "Visit");
  EXPECT_EQ(call("update_macro", R"({"sequence":{"id":"../m1","actions":[]}})"),
            "ERR Invalid sequence ID: path traversal detected in '../m1'");
  // Its own macro the tool server may update; one the user saved it never replaces.
  EXPECT_EQ(call("update_macro", R"({"macro":)" + macro + "}"), R"({"action_count":1,"macro_id":"m1","status":"saved"})");
  app::MacroLibrary desktop(platform::AppPaths(dir_.path()).macros_dir(), nullptr);
  proto::MacroSequence mine;
  mine.id = "mine";
  mine.name = "Mine";
  ASSERT_TRUE(desktop.save(mine));
  EXPECT_EQ(call("create_macro", R"({"macro":{"id":"mine","name":"Theirs","actions":[]}})"),
            "ERR Macro 'mine' was saved in Brindlecrest Desktop and is not replaced from the tool server: save yours "
            "under an id of its own, or with an empty id for a new one");
  EXPECT_EQ(parse(read("macro://mine"))["sequence"].get_string("name"), "Mine");
  EXPECT_EQ(call("create_macro", R"({"macro":{"id":"k\u00e9\u00e9p","actions":[]}})"),
            "ERR Artifact sandbox violation: Invalid sequence_id 'k\u00e9\u00e9p': must be a simple file name");
  const auto fresh = parse(call("brindlecrest_macro_save", R"({"sequence":{"id":"  ","actions":[]}})"));
  ASSERT_EQ(fresh.get_string("status"), "saved");
  EXPECT_NE(fresh.get_string("macro_id"), "");

  EXPECT_EQ(read("macro://nothing"),
            R"({"description":"Macro sequence nothing","macro_id":"nothing","status":"available"})");
  const auto macros = platform::AppPaths(dir_.path()).macros_dir();
  { std::ofstream(macros / "bad.json") << "{not json"; }
  { std::ofstream(macros / "bin.json") << std::string("\xff\xfe{}"); }
  EXPECT_EQ(parse(read("macro://bad")).get_string("status"), "corrupted");
  EXPECT_EQ(parse(read("macro://bin")).get_string("status"), "error");
}

TEST_F(StoreTools, PlansAChainFromSteps) {
  const auto plan = parse(call("brindlecrest_workflow_plan", R"({"name":"Login","steps":[
      {"action":"NAVIGATE","url":"https://a.test/login"},
      {"action":"type","target":"#user","value":"ada","delay_ms":-5},
      {"action":"click","target":{"primary":"#go","fallback_xpath":"//button"},"timeout_ms":3000},
      {"action":"wait_for_element","value":700},
      {"action":"teleport"}, 7]})"));
  ASSERT_EQ(plan.get_string("status"), "planned") << json::write_compact(plan);
  const auto& wf = plan["workflow"];
  EXPECT_EQ(wf["checksum"], plan["content_hash"]);
  const auto& nodes = wf["nodes"].array_items();
  ASSERT_EQ(nodes.size(), 7u);
  EXPECT_EQ(nodes[1]["kind"]["config"].get_string("url"), "https://a.test/login");
  EXPECT_EQ(nodes[2]["kind"]["config"].get_u64("delay_ms"), 50u);
  EXPECT_EQ(nodes[3]["policy"].get_u64("timeout_ms"), 3000u);
  EXPECT_EQ(nodes[3]["kind"]["config"]["selector"].get_string("fallback_xpath"), "//button");
  EXPECT_EQ(nodes[4]["kind"]["config"]["DomStable"].get_u64("timeout_ms"), 700u);
  EXPECT_EQ(nodes[5]["kind"]["config"]["Duration"].get_u64("duration_ms"), 500u);
  EXPECT_EQ(nodes[6]["kind"]["config"].get_string("url"), "about:blank");
  EXPECT_EQ(wf["edges"].at(0)->get_string("id"), "edge-step-start-step-1");
  EXPECT_EQ(wf["edges"].size(), 6u);
  EXPECT_EQ(call("brindlecrest.workflow.plan", R"({"name":"x","steps":{}})"),
            "ERR Parameter 'steps' must be a JSON array of step objects");
  EXPECT_EQ(call("brindlecrest_workflow_plan", R"({"steps":[]})"), "ERR Missing required parameter: name");
  // A plan the assistant then stores is a workflow like any other.
  const std::string stored = call("brindlecrest_workflow_create", R"({"workflow":)" + json::write_compact(wf) + "}");
  EXPECT_EQ(parse(stored).get_string("status"), "saved") << stored;
}

}  // namespace
}  // namespace brindlecrest::mcp
