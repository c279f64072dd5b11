#include <gtest/gtest.h>

#include "proto/macro_step.hpp"
#include "proto/settings.hpp"
#include "proto/synchronizer.hpp"
#include "proto/target.hpp"
#include "proto/type_collection.hpp"

namespace brindlecrest::proto {
namespace {

namespace json = core::json;

const json::FieldInfo* field(const TypeDescription& d, std::string_view key) {
  const auto& info = std::get<json::RecordInfo>(d.info);
  for (const auto& f : info.fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

TEST(TypeCollection, WorkflowDefinitionRegistersWhatItRefersTo) {
  TypeCollection types;
  const TypeDescription& def = WorkflowDefinition::type_description(types);
  EXPECT_EQ(def.module_path, "brindlecrest_proto::workflow");
  EXPECT_EQ(std::get<json::RecordInfo>(def.info).doc, " Pure Semantic AST Workflow Definition");
  EXPECT_EQ(field(def, "id")->type, "WorkflowId");
  EXPECT_EQ(field(def, "variables")->type, "Record<string, JsonValue>");
  EXPECT_EQ(field(def, "schema_version")->presence, json::Presence::Defaulted);
  for (auto name : {"WorkflowNode", "WorkflowEdge", "NodeKind", "WaitKind", "LoopKind", "Operand", "EdgeCondition",
                    "StepId", "ContentHash", "VariablePath", "SelectorConfig", "ClipRegion"}) {
    EXPECT_NE(types.find(name), nullptr) << name;
  }
  const auto& id = std::get<NewtypeInfo>(types.find("StepId")->info);
  EXPECT_EQ(id.doc, "Strongly-typed identifier for an AST step node");
  EXPECT_EQ(types.find("StepId")->module_path, "brindlecrest_proto::id");
  const auto& kind = std::get<json::EnumInfo>(types.find("NodeKind")->info);
  EXPECT_EQ(kind.layout.tag, "type");
  EXPECT_EQ(kind.layout.content, "config");
  ASSERT_EQ(kind.variants.size(), 13u);
  const auto& cond = std::get<json::EnumInfo>(types.find("EdgeCondition")->info);
  EXPECT_EQ(cond.variants[1].aliases, (std::vector<std::string_view>{"onSuccess", "on_success"}));

  // Registering again hands back the same description.
  const std::size_t n = types.size();
  EXPECT_EQ(&WorkflowDefinition::type_description(types), &def);
  EXPECT_EQ(types.size(), n);
}

TEST(TypeCollection, CommandTypesShareTheirReferencedRecords) {
  TypeCollection types;
  TargetRepairOutcome::type_description(types);
  TargetValidationResult::type_description(types);
  MacroHealthReport::type_description(types);
  MacroExecutionPlan::type_description(types);
  MacroValidationReport::type_description(types);
  MacroStepInput::type_description(types);
  AppSettings::type_description(types);
  SynchronizerTelemetrySnapshot::type_description(types);
  describe_input_sync_mode(types);
  EXPECT_EQ(types.find("TargetDefinition")->module_path, "brindlecrest_proto::target");
  EXPECT_EQ(types.find("TriSelector")->module_path, "brindlecrest_proto::brindlecrest::core");
  EXPECT_EQ(types.find("AppSettings")->module_path, "brindlecrest_proto");
  const auto* outcome = types.find("TargetRepairOutcome");
  EXPECT_EQ(field(*outcome, "new_primary_selector")->presence, json::Presence::Required);
  EXPECT_EQ(field(*outcome, "new_primary_selector")->type, "string | null");
  EXPECT_EQ(field(*types.find("TargetDefinition"), "fallback_xpath")->omit_when_absent, true);
  EXPECT_EQ(field(*types.find("AppSettings"), "behaviors")->doc, " Automatic actions the app takes on its own.");
  for (auto name : {"MacroAction", "MacroStep", "MacroStepPayload", "MacroStepInput", "MacroPlanStep",
                    "ValidationLevel", "MacroErrorCategory", "SlaveActorState", "InputSyncMode", "BoundingBox",
                    "TargetValidationStatus", "MacroDiagnostic", "SelectorType"}) {
    EXPECT_NE(types.find(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace brindlecrest::proto
