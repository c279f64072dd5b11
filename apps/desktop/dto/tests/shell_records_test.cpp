// Events, tray, system, safety gate, tool server, update restart and the run-side replies.
#include "desktop/dto/event_payloads.hpp"
#include "desktop/dto/mcp_records.hpp"
#include "desktop/dto/run_records.hpp"
#include "desktop/dto/safety_records.hpp"
#include "desktop/dto/system_records.hpp"
#include "desktop/dto/tray_records.hpp"
#include "desktop/dto/update_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "proto/record_tables.hpp"
#include "read_support.hpp"

namespace brindlecrest::desktop::dto {
namespace {

using namespace testing;
namespace json = core::json;

TEST(EventPayloads, OmittedKeysAreLeftOutAndNullsWritten) {
  EXPECT_EQ(json::write_text(ProfileStatusChangedEvent{"p", ProfileEventStatus::Idle, ProfileStatusReason::Stopped}),
            R"({"profile_id":"p","status":"IDLE","reason":"stopped"})");
  EXPECT_EQ(json::write_text(ProfileStatusChangedEvent{"p", ProfileEventStatus::Idle, std::nullopt}),
            R"({"profile_id":"p","status":"IDLE"})");
  EXPECT_EQ(json::write_text(ProfileNetworkWaitChangedEvent{"p", std::nullopt}),
            R"({"profile_id":"p","network_wait":null})");
  EXPECT_EQ(json::write_text(ProfileNetworkWaitChangedEvent{"p", NetworkWait::ControlLost}),
            R"({"profile_id":"p","network_wait":"ControlLost"})");
  EXPECT_EQ(json::write_text(WorkflowStatusChangedEvent{"r", "w", "p", RunEndStatus::Completed, 5, 5, std::nullopt}),
            R"({"run_id":"r","workflow_id":"w","profile_id":"p","status":"Completed","step_index":5,"total_steps":5})");
  EXPECT_EQ(json::write_text(WorkflowStatusChangedEvent{"r", "w", "", RunEndStatus::Failed, std::nullopt, std::nullopt, "boom"}),
            R"({"run_id":"r","workflow_id":"w","profile_id":"","status":"Failed","error":"boom"})");
  // A start reports the list's running status of its mode; the other statuses and reasons are one each.
  EXPECT_EQ(json::write_text(ProfileStatusChangedEvent{"p", ProfileStatusChangedEvent::running_in(SessionMode::Chrome), std::nullopt}),
            R"({"profile_id":"p","status":"RUNNING_CHROMIUM"})");
  EXPECT_EQ(json::write_text(ProfileStatusChangedEvent{"p", ProfileStatusChangedEvent::running_in(SessionMode::Light), std::nullopt}),
            R"({"profile_id":"p","status":"RUNNING_LIGHT"})");
  EXPECT_EQ(json::write_text(ProfileStatusChangedEvent{"p", ProfileEventStatus::Idle, ProfileStatusReason::Deleted}),
            R"({"profile_id":"p","status":"IDLE","reason":"deleted"})");
  EXPECT_EQ(json::write_text(ProfileStatusChangedEvent{"p", ProfileEventStatus::Idle, ProfileStatusReason::BrowserExited}),
            R"({"profile_id":"p","status":"IDLE","reason":"browser_exited"})");
  EXPECT_EQ(json::write_text(TrayIssuesSeenEvent{3, TrayIssueKind::ProfileStartFailed, "d",
                                                 target_of(TrayIssueKind::ProfileStartFailed)}),
            R"({"count":3,"latest_kind":"profile_start_failed","latest_detail":"d","target":"profiles"})");
  EXPECT_EQ(json::write_text(TrayNavigateEvent{TrayNavTarget::Runs}), R"({"target":"runs"})");
}

TEST(NodeStatusReporter, EmitsEachStatusAndKeepsTheLastFailurePerRun) {
  std::vector<std::pair<std::string, std::string>> sent;
  auto failed = std::make_shared<FailedNodes>();
  NodeStatusReporter report([&](std::string_view name, std::string payload) { sent.emplace_back(name, payload); }, "r1",
                            "p1", "f1", failed);
  report("n1", NodeState::Running, std::nullopt);
  report("n2", NodeState::Failed, "timed out");
  report("n3", NodeState::Failed, std::nullopt);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].first, "workflow:node-status");
  EXPECT_EQ(sent[0].second, R"({"run_id":"r1","profile_id":"p1","flow_id":"f1","node_id":"n1","status":"running"})");
  EXPECT_EQ(
      sent[1].second,
      R"({"run_id":"r1","profile_id":"p1","flow_id":"f1","node_id":"n2","status":"failed","message":"timed out"})");
  EXPECT_EQ(failed->find("r1"), (FailedNodes::Entry{"n3", std::nullopt}));

  // Without an application nothing is sent, but the failure is still kept.
  NodeStatusReporter silent({}, "r2", "p", "f", failed);
  silent("x", NodeState::Failed, "m");
  silent("y", NodeState::Skipped, std::nullopt);
  EXPECT_EQ(failed->find("r2"), (FailedNodes::Entry{"x", "m"}));
  EXPECT_EQ(sent.size(), 3u);

  for (int i = failed->size(); i < static_cast<int>(FailedNodes::kMaxRuns); ++i)
    failed->record("run" + std::to_string(i), {"n", std::nullopt});
  ASSERT_EQ(failed->size(), FailedNodes::kMaxRuns);
  NodeStatusReporter next({}, "late", "p", "f", failed);
  next("z", NodeState::Failed, std::nullopt);
  EXPECT_EQ(failed->size(), 1u);
  EXPECT_TRUE(failed->find("late").has_value());
}

TEST(TrayLabels, NineRequiredTexts) {
  const std::string nine =
      R"("open":"o","status_idle":"i","status_running":"r","issues_summary":"s","issue_workflow_failed":"w",)"
      R"("issue_profile_start_failed":"p","stop_all":"a","quit":"q")";
  EXPECT_EQ(read_error<TrayLabels>("{" + nine + R"(,"quit_running":"   ","extra":1})"), "");
  EXPECT_EQ(read_error<TrayLabels>("{" + nine + "}"), "missing field `quit_running`");
  EXPECT_EQ(read_error<TrayLabels>(R"({"status_idle":"i"})"), "missing field `open`");
  EXPECT_EQ(read_error<TrayLabels>("{" + nine + R"(,"quit_running":null})"), "invalid type: null, expected a string");
  EXPECT_EQ(read_error<TrayLabels>(R"(["1","2","3","4","5","6","7","8","9"])"), "");
  EXPECT_EQ(read_error<TrayLabels>(R"(["1","2","3","4","5","6","7","8"])"),
            "invalid length 8, expected struct TrayLabels with 9 elements");
  EXPECT_EQ(read_error<TrayLabels>(R"(["1","2","3","4","5","6","7","8","9","10"])"),
            "invalid length 10, expected fewer elements in array");
  EXPECT_EQ(read_error<TrayLabels>(R"(["1","2","3","4","5","6","7",8,"9"])"),
            "invalid type: integer `8`, expected a string");
}

TEST(SystemRecords, MetricsFloatsAndClientErrors) {
  SystemMetricsPayload idle{0, 16, 8, 0.0f, 0, 0, true};
  EXPECT_EQ(json::write_text(idle),
            R"({"ram_used_bytes":0,"ram_total_bytes":16,"ram_p95_bytes":8,"cpu_usage_pct":0.0,)"
            R"("active_browsers_count":0,"active_light_workers_count":0,"is_admission_throttling":true,)"
            R"("guarded_browsers_count":0,"guarded_profile_ids":[],"unguarded_profile_ids":[]})");
  set_guard_states(idle, {"p1", "p2"}, {"p3"});
  EXPECT_NE(json::write_text(idle).find(
                R"("guarded_browsers_count":2,"guarded_profile_ids":["p1","p2"],"unguarded_profile_ids":["p3"]})"),
            std::string::npos);
  idle.cpu_usage_pct = 12.5f;
  EXPECT_NE(json::write_text(idle).find(R"("cpu_usage_pct":12.5,)"), std::string::npos);
  idle.cpu_usage_pct = 0.1f;
  EXPECT_NE(json::write_text(idle).find(R"("cpu_usage_pct":0.1,)"), std::string::npos);
  idle.cpu_usage_pct = std::nanf("");
  EXPECT_NE(json::write_text(idle).find(R"("cpu_usage_pct":null,)"), std::string::npos);
  EXPECT_EQ(json::write_text(BrowserRuntimeInfoDto{}),
            R"({"executable_path":null,"version":null,"major_version":null})");
  ReadCase cases[] = {
      {R"(["t","TypeError","m"])", ""},
      {R"(["t","TypeError","m",null])", ""},
      {R"(["t","TypeError"])", "invalid length 2, expected struct ClientErrorPayload with 6 elements"},
      {R"(["t","TypeError","m",null,null,null,null])", "invalid length 7, expected fewer elements in array"},
      {R"({"timestamp":"","error_name":"e","message":""})", ""},
      {R"({"timestamp":"t","error_name":"e"})", "missing field `message`"},
      {R"({"timestamp":"t","error_name":"e","message":"m","stack":1})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ClientErrorPayload>(c.text), c.error) << c.text;
  EXPECT_EQ(read_ok<ClientErrorPayload>(R"(["t","TypeError","m",null])"), (ClientErrorPayload{"t", "TypeError", "m"}));
}

TEST(SafetyGateRecords, ActionNamesAreExactAndTargetsTakeFourElements) {
  EXPECT_EQ(read_ok<GatedAction>(R"("StartProfile")"), GatedAction::StartProfile);
  EXPECT_EQ(read_ok<GatedAction>(R"({"StartProfile":null})"), GatedAction::StartProfile);
  EXPECT_EQ(read_ok<GatedAction>(R"("BatchExecuteMacro")"), GatedAction::BatchExecuteMacro);
  for (const char* bad : {R"("startProfile")", R"("start_profile")"})
    EXPECT_TRUE(read_error<GatedAction>(bad).starts_with("unknown variant `")) << bad;
  EXPECT_EQ(read_error<GatedAction>(R"({"StartProfile":true})"), "invalid type: boolean `true`, expected unit");
  EXPECT_EQ(read_error<GatedAction>(R"({"StartProfile":null,"StopProfile":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_error<GatedAction>("null"), "invalid type: null, expected string or map");
  EXPECT_EQ(read_ok<ActionTarget>("{}"), ActionTarget{});
  EXPECT_EQ(read_ok<ActionTarget>("[null,null,null,null]"), ActionTarget{});
  EXPECT_EQ(read_error<ActionTarget>("[null,null,null]"),
            "invalid length 3, expected struct ActionTarget with 4 elements");
  EXPECT_EQ(read_error<ActionTarget>(R"({"profile_ids":"a"})"), "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(json::write_text(GateDecision::allow()), R"({"allowed":true,"reason_code":null,"message":null})");
  EXPECT_EQ(json::write_text(GateDecision::deny(GateReasonCode::ProfileBusy, "busy")),
            R"({"allowed":false,"reason_code":"PROFILE_BUSY","message":"busy"})");
}

TEST(ToolServerRecords, EntriesConvertOrAreDropped) {
  auto v = [](const char* text) { return json::parse(text).value(); };
  auto caps = McpCapabilitiesDto::from_lists(
      {v(R"({"name":"a"})"), v(R"({"name":1})"), v(R"({"name":"b","description":2,"inputSchema":null})"), v("3")},
      {v(R"({"uriTemplate":"t/{id}","mimeType":""})"), v(R"({"uri":5,"uriTemplate":"x"})"), v(R"({"name":"n"})"),
       v(R"({"uri":"u","name":"n","description":"d"})")},
      {v(R"({"name":"p","arguments":[{"name":"x"}]})"), v(R"({"name":"q"})")});
  EXPECT_EQ(json::write_text(caps), R"({"tools":[{"name":"a","description":"","input_schema_json":"{}"},)"
                                    R"({"name":"b","description":"","input_schema_json":"null"}],)"
                                    R"("resources":[{"uri":"t/{id}","name":"","description":"","mime_type":""},)"
                                    R"({"uri":"u","name":"n","description":"d","mime_type":"application/json"}],)"
                                    R"("prompts":[{"name":"p","description":"","arguments_json":"[{\"name\":\"x\"}]"},)"
                                    R"({"name":"q","description":"","arguments_json":"[]"}]})");
  McpServerStatusDto status{
      McpServerState::Enabled, true, "brindlecrest-mcp", "0.5.0", "2026-07-28", McpTransport::Stdio,
      "brindlecrest-mcp.exe",  "c",  "{}",               "d",     3,            0,
      1};
  auto written = json::parse(json::write_text(status)).value();
  EXPECT_EQ(written.size(), 13u);
  EXPECT_EQ(written.get_string("status"), "Enabled");
  EXPECT_EQ(written.get_string("transport"), "stdio");
  status.status = McpServerState::Disabled;
  EXPECT_EQ(json::parse(json::write_text(status))->get_string("status"), "Disabled");
  EXPECT_EQ(written.get_u64("tool_count"), 3u);
  EXPECT_EQ(json::write_text(McpPingResultDto{true, 4, "ok"}), R"({"success":true,"latency_ms":4,"message":"ok"})");
}

TEST(UpdateRestartRecords, PayloadReadsStrictlyAndWritesEveryKey) {
  const std::string required =
      R"("schema_version":1,"created_at_ms":1,"target_version":"0.6.0","active_nav":"profiles","sub_view_json":"{}",)"
      R"("agent_composer_text":"","agent_workflow_name":"","reopen_profile_ids":["a"])";
  auto p = read_ok<UpdateRestorePayload>("{" + required + R"(,"reopen_profile_modes":{"a":"chrome","b":"other"}})");
  EXPECT_EQ(p.studio_draft_json, std::nullopt);
  EXPECT_EQ(p.reopen_profile_modes.at("b"), "other");
  EXPECT_EQ(json::write_text(p),
            R"({"schema_version":1,"created_at_ms":1,"target_version":"0.6.0","active_nav":"profiles",)"
            R"("sub_view_json":"{}","studio_workflow_id":null,"studio_draft_json":null,"agent_composer_text":"",)"
            R"("agent_workflow_json":null,"agent_workflow_name":"","reopen_profile_ids":["a"],)"
            R"("reopen_profile_modes":{"a":"chrome","b":"other"}})");
  EXPECT_EQ(read_ok<UpdateRestorePayload>(json::write_text(p)), p);
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"{" + required + "}", "missing field `reopen_profile_modes`"},
      {"{" + required + R"(,"reopen_profile_modes":{}})", ""},
      {"{" + required + R"(,"reopen_profile_modes":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"created_at_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"created_at_ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"schema_version":1,"schema_version":1})", "duplicate field `schema_version`"},
      {R"([1,1,"v","n","{}",null,null,"",null,"",[]])",
       "invalid length 11, expected struct UpdateRestorePayload with 12 elements"},
      {R"([1,1,"v","n","{}",null,null,"",null,"",[],{},0])", "invalid length 13, expected fewer elements in array"},
      {R"([1,1,"v","n","{}",null,null,"",null,"",[],{}])", ""},
      {"7", "invalid type: integer `7`, expected struct UpdateRestorePayload"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<UpdateRestorePayload>(c.text), c.error) << c.text;
  UpdateRestartReport report{{{"a", std::nullopt}, {"b", "Profile not running: b"}}, 0};
  EXPECT_EQ(
      json::write_text(report),
      R"({"stopped_profiles":[{"profile_id":"a","error":null},{"profile_id":"b","error":"Profile not running: b"}],)"
      R"("cancelled_agent_sessions":0})");
  EXPECT_EQ(json::write_text(std::vector<UpdateRestartProfile>{{"a", "Shop", UpdateRestartProfileMode::Light}}),
            R"([{"profile_id":"a","profile_name":"Shop","mode":"light"}])");
}

TEST(RunSideReplies, WriteInTheirOrderWithNullsAndFloats) {
  proto::MacroStepResult ok;
  ok.action_id = "s";
  ok.success = true;
  EXPECT_EQ(
      json::write_text(ok),
      R"({"step_index":0,"action_id":"s","action_type":"Navigate","success":true,"error_message":null,"duration_ms":0})");
  proto::MacroStepResult timeout = ok;
  timeout.success = false;
  timeout.error_message = "slow";
  timeout.error_category = proto::MacroErrorCategory::Timeout;
  timeout.step_order = 2;
  EXPECT_EQ(json::write_text(timeout),
            R"({"step_index":0,"action_id":"s","action_type":"Navigate","success":false,"error_message":"slow",)"
            R"("duration_ms":0,"error_category":"TIMEOUT","step_order":2})");
  EXPECT_EQ(json::write_text(RecorderStatus{"p", false, 0, std::nullopt}),
            R"({"profile_id":"p","is_recording":false,"action_count":0,"started_at":null})");
  EXPECT_EQ(json::write_text(CasStatsDto::of(0, 0, 0)),
            R"({"total_chunks":0,"uncompressed_bytes":0,"compressed_bytes":0,"compression_ratio":0.0})");
  EXPECT_EQ(CasStatsDto::of(2, 400, 100).compression_ratio, 0.25);
  proto::AppSettings settings;
  settings.max_cpu_percent = 90;
  EXPECT_NE(settings.serialize().find(R"("max_cpu_percent":90.0,)"), std::string::npos);
  EXPECT_EQ(json::write_text(RunSummaryDto{"r", "w", RunStatus::Cancelled, "t1", "t2"}),
            R"({"run_id":"r","workflow_id":"w","status":"Cancelled","created_at":"t1","updated_at":"t2",)"
            R"("workflow_name":null,"steps":null})");
  EXPECT_EQ(json::write_text(std::vector<ActiveRunDto>{{"r", "w", "", RunStatus::Running, "t"}}),
            R"([{"run_id":"r","workflow_id":"w","profile_id":"","status":"Running","started_at":"t",)"
            R"("workflow_name":null,"step_count":null}])");
  // A stored status is matched exactly: another case or a status never written is no status.
  EXPECT_EQ(run_status_from("Completed"), RunStatus::Completed);
  for (const char* text : {"completed", "Starting", "RUNNING", ""}) EXPECT_EQ(run_status_from(text), std::nullopt) << text;
  EXPECT_EQ(json::write_text(RunEventsDto{"[]", 4}), R"({"events_json":"[]","next_seq":4})");
  EXPECT_EQ(json::write_text(SpreadsheetTableDto{{"a"}, {{"1"}}}), R"({"headers":["a"],"rows":[["1"]]})");
  ClusterNodeDto node{"n", "h", 22, "u", "a", true, "up", "idle", 1.5f, 1, 2, 3, 4, 5, "SHA256:x"};
  EXPECT_EQ(json::write_text(node),
            R"({"id":"n","host":"h","ssh_port":22,"ssh_user":"u","alias":"a","is_enabled":true,"tunnel_status":"up",)"
            R"("worker_status":"idle","cpu_percent":1.5,"ram_usage_bytes":1,"total_ram_bytes":2,"active_tabs":3,)"
            R"("max_tabs":4,"ping_ms":5,"host_key_fingerprint":"SHA256:x"})");
}

}  // namespace
}  // namespace brindlecrest::desktop::dto
