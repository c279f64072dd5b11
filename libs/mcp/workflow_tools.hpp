#pragma once

// The tools on stored workflows and recorded runs, through a run service built for the call.
// Blocking (SQLite, files).

#include <filesystem>

#include "app/run_service.hpp"
#include "core/json/value.hpp"
#include "mcp/tool_outcome.hpp"

namespace brindlecrest::mcp::tools {

ToolOutcome workflow_list(const app::RunService& runs);
ToolOutcome workflow_get(const app::RunService& runs, const core::json::Object& args);
ToolOutcome workflow_create(const app::RunService& runs, const core::json::Object& args);
ToolOutcome workflow_validate(const core::json::Object& args);
ToolOutcome workflow_compile(const app::RunService& runs, const core::json::Object& args);
ToolOutcome run_status(const app::RunService& runs, const core::json::Object& args,
                       const std::filesystem::path& data_dir);
ToolOutcome run_result(const app::RunService& runs, const core::json::Object& args,
                       const std::filesystem::path& data_dir);
ToolOutcome diagnostics(const core::json::Object& args);

core::json::Value workflow_document(const app::StoredWorkflow& stored);
// A run stored as not yet ended while no desktop runs on `data_dir` ended with that desktop: it
// is "Interrupted", and `interrupted` says why.
core::json::Value run_summary_value(const app::RunSummary& summary, const std::filesystem::path& data_dir);
// Each node visit of the run as its journal tells it, in order: `step_id`, `label` (the user's
// label of the step in the stored workflow, null when it has none), `node_type`,
// `duration_ms` and `outcome` ({"status", "details"}: an Evaluate's value under "output", a
// failure's "error_code" and "message"). At most `limit` steps, and as many as fit one fenced
// answer; `truncated` says there were more. The journal is read a page at a time.
// A journal that cannot be read is the run service's error.
app::RunResult<core::json::Value> run_steps_value(const app::RunService& runs, std::string_view run_id,
                                                  std::size_t limit = 1000);
// The run's first `count` journal entries, read a page at a time, fewer when their stored text
// would pass `max_bytes`.
app::RunResult<std::vector<storage::RunEvent>> first_run_events(const app::RunService& runs, std::string_view run_id,
                                                                std::size_t count, std::size_t max_bytes);

}  // namespace brindlecrest::mcp::tools
