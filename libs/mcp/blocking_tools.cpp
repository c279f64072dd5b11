#include "mcp/blocking_tools.hpp"

#include <array>
#include <string_view>

#include "mcp/args.hpp"
#include "app/run_service.hpp"
#include "mcp/element_tools.hpp"
#include "mcp/macro_tools.hpp"
#include "mcp/plan_tool.hpp"
#include "mcp/profile_tools.hpp"
#include "mcp/target_tools.hpp"
#include "mcp/workflow_tools.hpp"
#include "platform/app_paths.hpp"
#include "storage/database.hpp"

namespace brindlecrest::mcp::tools {

namespace json = core::json;

namespace {

enum class Tool {
  ProfileList,
  ProfileGet,
  ProfileCreate,
  ProfileRelease,
  SessionGet,
  SessionList,
  WorkflowList,
  WorkflowGet,
  WorkflowCreate,
  WorkflowValidate,
  WorkflowCompile,
  RunStatus,
  RunResult,
  Diagnostics,
  MacroAudit,
  MacroNormalize,
  MacroToWorkflow,
  MacroSave,
  ElementFind,
  TargetRepair,
  WorkflowPlan,
};

struct Name {
  std::string_view name;
  Tool tool;
};

// Every accepted name, compared whole and case-sensitively.
constexpr std::array kNames = {
    Name{"brindlecrest_profile_list", Tool::ProfileList},
    Name{"brindlecrest.profile.list", Tool::ProfileList},
    Name{"brindlecrest_list_profiles", Tool::ProfileList},
    Name{"list_profiles", Tool::ProfileList},
    Name{"brindlecrest_profile_get", Tool::ProfileGet},
    Name{"brindlecrest.profile.get", Tool::ProfileGet},
    Name{"get_profile", Tool::ProfileGet},
    Name{"brindlecrest_profile_create", Tool::ProfileCreate},
    Name{"brindlecrest.profile.create", Tool::ProfileCreate},
    Name{"brindlecrest_profile_release", Tool::ProfileRelease},
    Name{"brindlecrest.profile.release", Tool::ProfileRelease},
    Name{"brindlecrest_session_get", Tool::SessionGet},
    Name{"brindlecrest.session.get", Tool::SessionGet},
    Name{"get_session", Tool::SessionGet},
    Name{"brindlecrest_session_list", Tool::SessionList},
    Name{"brindlecrest.session.list", Tool::SessionList},
    Name{"list_sessions", Tool::SessionList},
    Name{"brindlecrest_workflow_list", Tool::WorkflowList},
    Name{"brindlecrest.workflow.list", Tool::WorkflowList},
    Name{"brindlecrest_workflow_get", Tool::WorkflowGet},
    Name{"brindlecrest.workflow.get", Tool::WorkflowGet},
    Name{"brindlecrest_workflow_create", Tool::WorkflowCreate},
    Name{"brindlecrest.workflow.create", Tool::WorkflowCreate},
    Name{"brindlecrest_workflow_validate", Tool::WorkflowValidate},
    Name{"brindlecrest.workflow.validate", Tool::WorkflowValidate},
    Name{"validate_workflow", Tool::WorkflowValidate},
    Name{"brindlecrest_workflow_compile", Tool::WorkflowCompile},
    Name{"brindlecrest.workflow.compile", Tool::WorkflowCompile},
    Name{"brindlecrest_workflow_plan", Tool::WorkflowPlan},
    Name{"brindlecrest.workflow.plan", Tool::WorkflowPlan},
    Name{"brindlecrest_run_status", Tool::RunStatus},
    Name{"brindlecrest.run.status", Tool::RunStatus},
    Name{"brindlecrest_run_result", Tool::RunResult},
    Name{"brindlecrest.run.result", Tool::RunResult},
    Name{"brindlecrest_diagnostics_run", Tool::Diagnostics},
    Name{"brindlecrest.diagnostics.run", Tool::Diagnostics},
    Name{"brindlecrest_get_diagnostics", Tool::Diagnostics},
    Name{"brindlecrest_macro_audit", Tool::MacroAudit},
    Name{"brindlecrest.macro.audit", Tool::MacroAudit},
    Name{"brindlecrest_macro_to_workflow", Tool::MacroToWorkflow},
    Name{"brindlecrest.macro.to_workflow", Tool::MacroToWorkflow},
    Name{"brindlecrest_macro_normalize", Tool::MacroNormalize},
    Name{"brindlecrest.macro.normalize", Tool::MacroNormalize},
    Name{"normalize_macro", Tool::MacroNormalize},
    Name{"brindlecrest_macro_save", Tool::MacroSave},
    Name{"brindlecrest.macro.save", Tool::MacroSave},
    Name{"create_macro", Tool::MacroSave},
    Name{"update_macro", Tool::MacroSave},
    Name{"brindlecrest_element_find", Tool::ElementFind},
    Name{"brindlecrest.element.find", Tool::ElementFind},
    Name{"find_element", Tool::ElementFind},
    Name{"brindlecrest_target_repair", Tool::TargetRepair},
    Name{"brindlecrest.target.repair", Tool::TargetRepair},
    Name{"repair_target", Tool::TargetRepair},
};

const Name* find_tool(std::string_view name) {
  for (const auto& n : kNames)
    if (n.name == name) return &n;
  return nullptr;
}

}  // namespace

ToolOutcome call_tool_blocking(const std::string& name, const json::Value& arguments,
                               const std::filesystem::path& data_dir) {
  auto args = args_object(arguments);
  if (!args) return core::Err(args.error());
  auto db = open_db(data_dir);
  if (!db) return core::Err(db.error());
  const Name* tool = find_tool(name);
  if (!tool) return fail("Unknown tool: " + name);
  const json::Object& a = **args;
  const app::RunService runs(*db, platform::AppPaths(data_dir).artifacts_dir());
  switch (tool->tool) {
    case Tool::ProfileList: return profile_list(*db);
    case Tool::ProfileGet: return profile_get(*db, a);
    case Tool::ProfileCreate: return profile_create(*db, a);
    case Tool::ProfileRelease: return profile_release(*db, a);
    case Tool::SessionGet: return session_get(*db, a);
    case Tool::SessionList: return session_list(*db);
    case Tool::WorkflowList: return workflow_list(runs);
    case Tool::WorkflowGet: return workflow_get(runs, a);
    case Tool::WorkflowCreate: return workflow_create(runs, a);
    case Tool::WorkflowValidate: return workflow_validate(a);
    case Tool::WorkflowCompile: return workflow_compile(runs, a);
    case Tool::RunStatus: return run_status(runs, a, data_dir);
    case Tool::RunResult: return run_result(runs, a, data_dir);
    case Tool::Diagnostics: return diagnostics(a);
    case Tool::MacroAudit: return macro_audit(a);
    case Tool::MacroNormalize: return macro_normalize(a);
    case Tool::MacroToWorkflow: return macro_to_workflow(a);
    case Tool::MacroSave: return macro_save(a, data_dir);
    case Tool::ElementFind: return element_find(a);
    case Tool::TargetRepair: return target_repair(a);
    case Tool::WorkflowPlan: return workflow_plan(a);
  }
  return fail("Unknown tool: " + name);
}

}  // namespace brindlecrest::mcp::tools
