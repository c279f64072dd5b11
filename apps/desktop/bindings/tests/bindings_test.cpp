#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "desktop/bindings/signatures.hpp"
#include "desktop/bindings/typescript.hpp"
#include "desktop/dto/event_payloads.hpp"

namespace brindlecrest::desktop::bindings {
namespace {

using types::notation;

const Bindings& app() {
  static const Bindings kBindings = build_bindings().value();
  return kBindings;
}

const CommandSignature& command(std::string_view name) {
  for (const auto& c : app().commands) {
    if (c.name == name) return c;
  }
  ADD_FAILURE() << "no command " << name;
  return app().commands.front();
}

const types::NamedType& named(std::string_view name) {
  const types::NamedType* t = app().types.find_by_name(name);
  if (!t) ADD_FAILURE() << "no type " << name;
  return t ? *t : *app().types.types().front();
}

const types::FieldRecord& field(std::string_view type, std::string_view name) {
  const auto& record = std::get<types::RecordDesc>(named(type).definition->value);
  for (const auto& f : std::get<std::vector<types::NamedField>>(record.fields)) {
    if (f.name == name) return f.field;
  }
  ADD_FAILURE() << type << " has no field " << name;
  static const types::FieldRecord kNone;
  return kNone;
}

TEST(CommandSignatures, TheTableHas125UniqueCommandsOfWhichFourRunInline) {
  ASSERT_EQ(app().commands.size(), 125u);
  std::set<std::string> names;
  std::set<std::string> inline_commands;
  for (const auto& c : app().commands) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    if (!c.asynchronous) inline_commands.insert(c.name);
  }
  EXPECT_EQ(app().commands.front().name, "list_profiles");
  EXPECT_EQ(app().commands.back().name, "auth_restore_session");
  EXPECT_EQ(inline_commands, (std::set<std::string>{"list_cluster_nodes", "add_cluster_node", "remove_cluster_node",
                                                    "confirm_host_key"}));
}

TEST(CommandSignatures, ArgumentsAreOnlyWhatTheFrontEndSends) {
  for (auto name : {"stop_all_profiles", "list_saved_proxies", "get_browser_runtime_info", "get_mcp_capabilities"}) {
    EXPECT_TRUE(command(name).arguments.empty()) << name;
  }
  const auto& zoom = command("set_ui_zoom");
  ASSERT_EQ(zoom.arguments.size(), 1u);
  EXPECT_EQ(zoom.arguments[0].name, "factor");
  EXPECT_EQ(zoom.docs,
            " Zooms the whole interface of the window that calls it, like a browser's page zoom.\n"
            " The factor is not stored here: each window applies its own saved choice when it loads.");
  const auto& start = command("start_profile");
  ASSERT_EQ(start.arguments.size(), 3u);
  EXPECT_EQ(start.arguments[0].name, "profile_id");
  EXPECT_EQ(start.arguments[0].key, "profileId");
  EXPECT_EQ(notation(start.arguments[2].type), "string | null");
}

TEST(CommandSignatures, RepliesAreResultsOverTheApplicationError) {
  EXPECT_EQ(notation(command("stop_profile").result), "Result<null, AppErrorDto>");
  EXPECT_EQ(notation(command("get_run_diagnosis").result), "Result<RunDiagnosisDto | null, AppErrorDto>");
  EXPECT_EQ(notation(command("agent_diagnose_run").result), "Result<RunDiagnosisDto, AppErrorDto>");
  EXPECT_EQ(notation(command("list_saved_proxies").result), "Result<SavedProxyDto[], AppErrorDto>");
  // Referenced plainly and inside a nullable, the record is held once.
  int diagnoses = 0;
  for (const auto* t : app().types.types()) diagnoses += t->name == "RunDiagnosisDto";
  EXPECT_EQ(diagnoses, 1);
}

TEST(TypedEvents, ComeOutOrderedByName) {
  std::vector<std::string> names;
  for (const auto& e : app().events) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"agent:event", "profile:network-wait-changed", "tray:issues-seen",
                                             "tray:navigate"}));
  EXPECT_EQ(notation(app().events[0].payload), "AgentEventEnvelope");
  // The payloads of events sent by name are exported too.
  for (auto name : {"ProfileStatusChangedEvent", "WorkflowStatusChangedEvent", "WorkflowNodeStatusEvent"}) {
    EXPECT_NE(app().types.find_by_name(name), nullptr) << name;
  }
}

TEST(TypedEvents, ASecondEventOfOneNameStopsTheBuild) {
  const EventDeclaration twice[] = {
      {dto::kAgentEvent, &types::describe<dto::AgentEventEnvelope>},
      {dto::kAgentEvent, &types::describe<dto::AgentEventEnvelope>},
  };
  auto r = build_bindings({}, twice);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Another event with name agent:event is already registered!");
}

TEST(TypeCatalogue, RecordsCarryTheirFlagsAndModules) {
  EXPECT_EQ(named("ProfileDto").module_path, "brindlecrest_desktop::commands::profile_cmd");
  EXPECT_EQ(named("AppErrorDto").module_path, "brindlecrest_desktop::commands::error");
  EXPECT_EQ(named("WorkflowDefinition").module_path, "brindlecrest_proto::workflow");
  EXPECT_EQ(named("StepId").module_path, "brindlecrest_proto::id");

  const auto& wait = field("ProfileDto", "network_wait");
  EXPECT_EQ(notation(wait.type), "NetworkWait | null");
  EXPECT_TRUE(wait.attributes.contains("default"));
  EXPECT_TRUE(wait.attributes.contains("skip_if_none"));
  EXPECT_FALSE(field("ProfileDto", "notes").attributes.contains("skip_if_none"));
  EXPECT_EQ(notation(field("BatchMacroResult", "reports").type), "{string: MacroExecutionReport}");
  EXPECT_EQ(notation(field("SpreadsheetTableDto", "rows").type), "string[][]");
  EXPECT_TRUE(field("StartAgentSessionRequest", "show_thinking").optional);
  EXPECT_FALSE(field("StartAgentSessionRequest", "language").optional);

  // The error is its code's variants and, beside them, the facts programs decide on.
  const auto& whole = std::get<types::IntersectionDesc>(named("AppErrorDto").definition->value);
  ASSERT_EQ(whole.parts.size(), 2u);
  EXPECT_EQ(notation(whole.parts[0]), "AppErrorCode");
  EXPECT_EQ(notation(whole.parts[1]), "AppErrorFacts");
  EXPECT_TRUE(field("AppErrorFacts", "field").attributes.contains("skip_if_none"));
  EXPECT_TRUE(field("AppErrorFacts", "reason").attributes.contains("skip_if_none"));
  EXPECT_EQ(named("AppErrorCode").module_path, "brindlecrest_desktop::commands::error");
  const auto& error = std::get<types::EnumDesc>(named("AppErrorCode").definition->value);
  EXPECT_EQ(std::get<std::string>(error.attributes.at("tag")), "code");
  EXPECT_EQ(std::get<std::string>(error.attributes.at("content")), "details");
  ASSERT_EQ(error.variants.size(), 12u);
  EXPECT_EQ(error.variants[4].first, "AdmissionDenied");
  EXPECT_EQ(error.variants[7].first, "ProfileAlreadyRunning");
  EXPECT_EQ(error.variants[8].first, "ProfileAlreadyStarting");
  EXPECT_EQ(error.variants[9].first, "WorkflowChanged");
  EXPECT_EQ(error.variants[10].first, "DiskFull");
  EXPECT_EQ(error.variants[11].first, "Busy");
  EXPECT_NE(app().types.find_by_name("AdmissionDeniedKind"), nullptr);
}

TEST(TypeScript, WritesOneWrapperPerCommandAndRefusesTwoTypesOfOneName) {
  auto text = typescript_bindings(app());
  ASSERT_TRUE(text) << text.error().display();
  // Closed value sets reach the front end as unions it can switch on.
  EXPECT_NE(text->find("export type ProfileEventStatus = \"IDLE\" | \"RUNNING_CHROMIUM\" | \"RUNNING_LIGHT\";\n"),
            std::string::npos);
  EXPECT_NE(text->find("  status: ProfileEventStatus;\n  reason?: ProfileStatusReason | null;\n"), std::string::npos);
  EXPECT_NE(text->find("  | { code: \"ProfileAlreadyStarting\"; details: string }\n"
                       "  | { code: \"WorkflowChanged\"; details: string }\n"
                       "  | { code: \"DiskFull\"; details: string }\n"
                       "  | { code: \"Busy\"; details: string };\n"),
            std::string::npos);
  EXPECT_NE(text->find("  listProfiles(query: ProfileQuery): Promise<Result<ProfileListResponse, AppErrorDto>> {\n"
                       "    return __call(\"list_profiles\", { query });\n"),
            std::string::npos);
  EXPECT_NE(text->find("  stopAllProfiles(): Promise<Result<number, AppErrorDto>> {\n"
                       "    return __call(\"stop_all_profiles\");\n"),
            std::string::npos);
  EXPECT_NE(text->find("  network_wait?: NetworkWait | null;\n"), std::string::npos);
  EXPECT_NE(text->find("  show_thinking?: boolean;\n"), std::string::npos);
  EXPECT_NE(text->find("  | { code: \"AdmissionDenied\"; details: AdmissionDeniedDetails }\n"), std::string::npos);
  EXPECT_NE(text->find("  trayNavigate: __event<TrayNavigateEvent>(\"tray:navigate\"),\n"), std::string::npos);

  Bindings clash{new_type_collection(), {}, {}};
  auto same_name = [](std::string module) {
    return [module](types::TypeCollection&, types::NamedType& t) -> core::Result<void, types::DescribeError> {
      t.name = "Twin";
      t.module_path = module;
      t.definition = types::unit();
      return {};
    };
  };
  ASSERT_TRUE(clash.types.reference("a::Twin", {}, false, same_name("a")));
  ASSERT_TRUE(clash.types.reference("b::Twin", {}, false, same_name("b")));
  auto refused = typescript_bindings(clash);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "two types are named Twin: a::Twin and b::Twin");
}

// The committed bindings of the front end are what the back end writes now.
TEST(TypeScript, TheFrontEndsBindingsAreCurrent) {
  std::ifstream in(std::string(BC_SOURCE_DIR) + "/frontend/src/bindings.ts", std::ios::binary);
  ASSERT_TRUE(in) << "frontend/src/bindings.ts is missing";
  std::stringstream committed;
  committed << in.rdbuf();
  auto text = typescript_bindings(app());
  ASSERT_TRUE(text);
  EXPECT_TRUE(committed.str() == *text)
      << "frontend/src/bindings.ts is out of date: run brindlecrest --export-bindings frontend/src/bindings.ts";
}

}  // namespace
}  // namespace brindlecrest::desktop::bindings
