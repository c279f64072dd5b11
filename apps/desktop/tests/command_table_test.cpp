#include "desktop/commands/table.hpp"

#include <gtest/gtest.h>

#include <set>

#include "call_support.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::commands {
namespace {

using desktop::testing::Answers;

// The front end's protocol, in declaration order.
const std::vector<std::string_view> kNames = {
    "list_profiles",
    "get_profile",
    "create_profile",
    "update_profile",
    "delete_profiles",
    "batch_import_profiles",
    "parse_xlsx_table",
    "export_profiles_csv",
    "batch_assign_group",
    "batch_clone_profiles",
    "focus_profile_window",
    "tile_browser_windows",
    "start_profile",
    "stop_profile",
    "stop_all_profiles",
    "batch_navigate",
    "batch_execute_macro",
    "test_proxy",
    "batch_test_proxies",
    "list_saved_proxies",
    "save_proxies",
    "update_saved_proxy",
    "delete_saved_proxies",
    "test_saved_proxies",
    "assign_saved_proxy",
    "get_system_metrics",
    "log_client_console",
    "log_client_error",
    "get_recent_logs",
    "export_bug_report",
    "open_data_folder",
    "get_browser_runtime_info",
    "set_ui_zoom",
    "start_inspector",
    "stop_inspector",
    "test_highlight_selector",
    "start_macro_recording",
    "stop_macro_recording",
    "cancel_macro_recording",
    "get_recorder_status",
    "execute_macro_step",
    "execute_macro_sequence",
    "pause_macro_sequence",
    "resume_macro_sequence",
    "stop_macro_sequence",
    "cmd_gc_cas_storage",
    "cmd_get_cas_stats",
    "cmd_get_app_settings",
    "cmd_save_app_settings",
    "get_telemetry_consent",
    "set_telemetry_consent",
    "get_pending_telemetry",
    "delete_telemetry_data",
    "write_update_restore_state",
    "take_update_restore_state",
    "get_update_restart_inventory",
    "prepare_update_restart",
    "delete_update_restore_state",
    "set_tray_labels",
    "save_macro_sequence",
    "delete_macro_sequence",
    "list_macro_sequences",
    "audit_macro_sequence",
    "validate_macro_sequence",
    "get_macro_execution_plan",
    "convert_macro_to_workflow",
    "validate_target_selector",
    "normalize_macro_sequence",
    "repair_target_selector",
    "save_workflow",
    "get_workflow",
    "list_workflows",
    "delete_workflow",
    "execute_workflow",
    "export_workflow_package",
    "import_workflow_package",
    "validate_workflow",
    "get_run_summary",
    "cancel_run",
    "get_run_events",
    "list_active_runs",
    "list_cluster_nodes",
    "add_cluster_node",
    "remove_cluster_node",
    "probe_host_key",
    "confirm_host_key",
    "start_synchronizer",
    "stop_synchronizer",
    "add_synchronizer_slaves",
    "remove_synchronizer_slaves",
    "get_synchronizer_telemetry",
    "check_action_allowed",
    "get_mcp_server_status",
    "set_mcp_server_enabled",
    "get_mcp_capabilities",
    "test_mcp_ping",
    "list_ai_providers",
    "save_ai_provider",
    "delete_ai_provider",
    "set_default_ai_provider",
    "test_ai_provider_connection",
    "get_brindlecrest_cloud_models",
    "get_brindlecrest_cloud_usage",
    "agent_draft_workflow",
    "agent_analyze_workflow",
    "agent_diagnose_run",
    "get_run_diagnosis",
    "get_ai_usage",
    "save_ai_usage_limits",
    "set_ai_auto_diagnose",
    "agent_start_session",
    "agent_send_message",
    "agent_respond",
    "agent_cancel_session",
    "agent_stop_turn",
    "agent_set_show_thinking",
    "agent_close_session",
    "agent_get_session",
    "agent_list_sessions",
    "agent_set_mode",
    "auth_get_state",
    "cmd_auth_start_login",
    "auth_cancel_login",
    "auth_logout",
    "auth_restore_session",
};

// Commands whose service is not part of this build yet. This list only shrinks: a command
// leaves it when its body lands.
const std::set<std::string_view> kBuilt = {
    "get_mcp_server_status",
    "set_mcp_server_enabled",
    "get_mcp_capabilities",
    "test_mcp_ping",
    "start_profile",
    "stop_profile",
    "stop_all_profiles",
    "batch_navigate",
    "batch_execute_macro",
    "list_profiles",
    "get_profile",
    "create_profile",
    "update_profile",
    "delete_profiles",
    "batch_import_profiles",
    "parse_xlsx_table",
    "export_profiles_csv",
    "batch_assign_group",
    "batch_clone_profiles",
    "focus_profile_window",
    "tile_browser_windows",
    "get_system_metrics",
    "log_client_console",
    "log_client_error",
    "get_recent_logs",
    "export_bug_report",
    "open_data_folder",
    "get_browser_runtime_info",
    "set_ui_zoom",
    "cmd_gc_cas_storage",
    "cmd_get_cas_stats",
    "cmd_get_app_settings",
    "cmd_save_app_settings",
    "get_telemetry_consent",
    "set_telemetry_consent",
    "get_pending_telemetry",
    "delete_telemetry_data",
    "set_tray_labels",
    "audit_macro_sequence",
    "validate_macro_sequence",
    "get_macro_execution_plan",
    "convert_macro_to_workflow",
    "start_macro_recording",
    "stop_macro_recording",
    "cancel_macro_recording",
    "save_macro_sequence",
    "delete_macro_sequence",
    "list_macro_sequences",
    "normalize_macro_sequence",
    "execute_macro_step",
    "execute_macro_sequence",
    "pause_macro_sequence",
    "resume_macro_sequence",
    "stop_macro_sequence",
    "get_recorder_status",
    "start_inspector",
    "stop_inspector",
    "test_highlight_selector",
    "validate_target_selector",
    "repair_target_selector",
    "list_cluster_nodes",
    "add_cluster_node",
    "remove_cluster_node",
    "probe_host_key",
    "confirm_host_key",
    "check_action_allowed",
    "start_synchronizer",
    "stop_synchronizer",
    "add_synchronizer_slaves",
    "remove_synchronizer_slaves",
    "get_synchronizer_telemetry",
    "write_update_restore_state",
    "take_update_restore_state",
    "get_update_restart_inventory",
    "prepare_update_restart",
    "delete_update_restore_state",
    "auth_get_state",
    "cmd_auth_start_login",
    "auth_cancel_login",
    "auth_logout",
    "auth_restore_session",
    "list_ai_providers",
    "save_ai_provider",
    "delete_ai_provider",
    "set_default_ai_provider",
    "test_ai_provider_connection",
    "get_brindlecrest_cloud_models",
    "get_brindlecrest_cloud_usage",
    "test_proxy",
    "batch_test_proxies",
    "list_saved_proxies",
    "save_proxies",
    "update_saved_proxy",
    "delete_saved_proxies",
    "test_saved_proxies",
    "assign_saved_proxy",
    "save_workflow",
    "get_workflow",
    "list_workflows",
    "delete_workflow",
    "execute_workflow",
    "export_workflow_package",
    "import_workflow_package",
    "validate_workflow",
    "get_run_summary",
    "cancel_run",
    "get_run_events",
    "list_active_runs",
    "agent_draft_workflow",
    "agent_analyze_workflow",
    "agent_diagnose_run",
    "get_run_diagnosis",
    "get_ai_usage",
    "save_ai_usage_limits",
    "set_ai_auto_diagnose",
    "agent_start_session",
    "agent_send_message",
    "agent_respond",
    "agent_cancel_session",
    "agent_stop_turn",
    "agent_set_show_thinking",
    "agent_close_session",
    "agent_get_session",
    "agent_list_sessions",
    "agent_set_mode",
};
const std::set<std::string_view> kStillUnavailable = [] {
  std::set<std::string_view> out(kNames.begin(), kNames.end());
  for (auto n : kBuilt) out.erase(n);
  return out;
}();

TEST(CommandTable, HoldsTheProtocolsNamesInOrderOnce) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), kCommandCount);
  std::vector<std::string_view> names;
  for (const auto* e : table) names.push_back(e->name);
  EXPECT_EQ(names, kNames);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 125u);
  for (auto n : names) {
    EXPECT_GE(n.size(), 10u) << n;
    EXPECT_LE(n.size(), 29u) << n;
  }
}

TEST(CommandTable, TheDispatcherAcceptsExactlyTheseNames) {
  core::async::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  ipc::Dispatcher dispatcher(command_table(), {nullptr, nullptr, "main", &runtime});
  for (auto n : kNames) {
    const std::string name(n);
    EXPECT_NE(dispatcher.find(name), nullptr) << name;
    std::string upper = name;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    for (const std::string& variant : {upper, name + " ", name.substr(0, name.size() - 1), name + "_x", " " + name}) {
      EXPECT_EQ(dispatcher.find(variant), nullptr) << variant;
    }
  }
}

TEST(CommandTable, FourClusterCommandsRunOnTheCallingThread) {
  std::set<std::string> inline_names;
  for (const auto& d : describe_commands(command_table()))
    if (!d.asynchronous) inline_names.insert(d.name);
  EXPECT_EQ(inline_names, (std::set<std::string>{"list_cluster_nodes", "add_cluster_node", "remove_cluster_node",
                                                 "confirm_host_key"}));
}

TEST(CommandTable, DescriptionsListOnlyWhatTheFrontEndSends) {
  std::map<std::string, CommandDescription> by_name;
  for (auto& d : describe_commands(command_table())) by_name.emplace(d.name, d);
  for (const char* none :
       {"stop_all_profiles", "list_saved_proxies", "get_browser_runtime_info", "get_mcp_capabilities"})
    EXPECT_TRUE(by_name.at(none).arguments.empty()) << none;
  ASSERT_EQ(by_name.at("set_ui_zoom").arguments.size(), 1u);
  EXPECT_EQ(by_name.at("set_ui_zoom").arguments[0].name, "factor");

  const auto& start = by_name.at("start_profile");
  ASSERT_EQ(start.arguments.size(), 3u);
  EXPECT_EQ(start.arguments[0].name, "profile_id");
  EXPECT_EQ(start.arguments[0].key, "profileId");
  EXPECT_EQ(start.arguments[0].type, "string");
  EXPECT_EQ(start.arguments[2].type, "string | null");
  EXPECT_EQ(start.reply, "ActiveSessionInfo");
  EXPECT_EQ(by_name.at("get_run_diagnosis").reply, "RunDiagnosisDto | null");
  EXPECT_EQ(by_name.at("take_update_restore_state").reply, "UpdateRestorePayload | null");
  EXPECT_EQ(by_name.at("agent_diagnose_run").reply, "RunDiagnosisDto");
  EXPECT_EQ(by_name.at("stop_profile").reply, "null");
  EXPECT_EQ(by_name.at("delete_profiles").reply, "u32");
  EXPECT_EQ(by_name.at("list_workflows").reply, "WorkflowDefinition[]");
}

TEST(CommandTable, NineCommandsCarryDocumentation) {
  std::map<std::string, std::string> docs;
  for (const auto& d : describe_commands(command_table()))
    if (!d.documentation.empty()) docs.emplace(d.name, d.documentation);
  EXPECT_EQ(docs.size(), 9u);
  EXPECT_EQ(docs.at("parse_xlsx_table"),
            " Parses the first worksheet of an `.xlsx` workbook into a header-keyed text table.");
  EXPECT_EQ(docs.at("set_ui_zoom"),
            " Zooms the whole interface of the window that calls it, like a browser's page zoom.\n"
            " The factor is not stored here: each window applies its own saved choice when it loads.");
  for (const char* n : {"get_browser_runtime_info", "get_telemetry_consent", "set_telemetry_consent",
                        "get_pending_telemetry", "delete_telemetry_data", "agent_stop_turn", "agent_set_show_thinking"})
    EXPECT_TRUE(docs.contains(n)) << n;
}

TEST(CommandTable, ListsTheCommandsThatAreNotAvailableYet) {
  std::set<std::string_view> unavailable;
  for (const auto* e : command_table())
    if (!e->built) unavailable.insert(e->name);
  EXPECT_EQ(unavailable, kStillUnavailable);
  // Every command of the protocol has its body now.
  for (auto n : unavailable) ADD_FAILURE() << n << " still answers that it is not available";
}

// Every command refuses an argument object of the wrong shape with the argument text, and is
// answered: no crash, no call left waiting.
TEST(CommandTable, EveryCommandRefusesWrongArgumentsWithTheArgumentText) {
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  ipc::Dispatcher dispatcher(command_table(), {nullptr, nullptr, "main", &runtime});
  std::size_t sent = 0;
  Answers answers;
  std::map<std::string, std::string> expected;
  for (const auto* e : command_table()) {
    if (e->args.empty()) continue;
    std::string wrong = "{";
    for (std::size_t i = 0; i < e->args.size(); ++i) {
      if (i) wrong += ',';
      wrong += "\"" + std::string(e->args[i].key) + "\":[[[]]]";
    }
    wrong += "}";
    const std::string name(e->name);
    ASSERT_TRUE(dispatcher.invoke(answers.call(name, wrong, name)));
    expected[name] = "invalid args `" + std::string(e->args[0].key) + "` for command `" + name + "`: ";
    ++sent;
  }
  ASSERT_EQ(answers.wait_for(sent), sent);
  for (const auto& a : answers.all()) {
    SCOPED_TRACE(a.tag);
    EXPECT_FALSE(a.answer.ok);
    auto error = core::json::parse(a.answer.json);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->get_string("code"), "InvalidInput");
    EXPECT_EQ(error->get_string("reason"), "unreadable_arguments");
    EXPECT_TRUE(error->get_string("details").value_or("").starts_with(expected.at(a.tag))) << a.answer.json;
  }
}

TEST(CommandTable, ARequiredKeyLeftOutIsNamed) {
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  ipc::Dispatcher dispatcher(command_table(), {nullptr, nullptr, "main", &runtime});
  Answers answers;
  std::map<std::string, std::string> expected;
  for (const auto* e : command_table()) {
    auto required = std::find_if(e->args.begin(), e->args.end(), [](const ipc::ArgSpec& a) { return !a.optional; });
    if (required == e->args.end()) continue;
    const std::string name(e->name), key(required->key);
    expected[name] =
        "invalid args `" + key + "` for command `" + name + "`: command " + name + " missing required key " + key;
    ASSERT_TRUE(dispatcher.invoke(answers.call(name, "{}", name)));
  }
  ASSERT_EQ(answers.wait_for(expected.size()), expected.size());
  for (const auto& a : answers.all())
    EXPECT_EQ(a.answer.json, ipc::unreadable_arguments(expected.at(a.tag)).to_json()) << a.tag;
}

TEST(CommandTable, StartProfileRunsWithoutItsOptionalUrl) {
  core::async::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  brindlecrest::testing::TempDir dir;
  auto state = AppState::create(dir.path());
  ASSERT_TRUE(state) << state.error();
  ipc::Dispatcher dispatcher(command_table(), {shared_services(*state), nullptr, "main", &runtime});
  for (const char* args :
       {R"({"profileId":"p","mode":"chrome"})", R"({"profileId":"p","mode":"chrome","customUrl":null})"}) {
    Answers answers;
    ASSERT_TRUE(dispatcher.invoke(answers.call("start_profile", args)));
    ASSERT_EQ(answers.wait_for(1), 1u);
    // Past the argument reading: the body's own answer for a profile that is not stored.
    EXPECT_NE(answers.only().json.find(R"("code":"NotFound")"), std::string::npos) << answers.only().json;
  }
}

}  // namespace
}  // namespace brindlecrest::desktop::commands
