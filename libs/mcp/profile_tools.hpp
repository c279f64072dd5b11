#pragma once

// The tools on stored profiles, their leases and their saved sessions. Blocking (SQLite).

#include "core/json/value.hpp"
#include "mcp/tool_outcome.hpp"
#include "storage/database.hpp"
#include "storage/profile_record.hpp"

namespace brindlecrest::mcp::tools {

ToolOutcome profile_list(const storage::Database& db);
ToolOutcome profile_get(const storage::Database& db, const core::json::Object& args);
ToolOutcome profile_create(const storage::Database& db, const core::json::Object& args);
ToolOutcome profile_release(const storage::Database& db, const core::json::Object& args);
ToolOutcome session_get(const storage::Database& db, const core::json::Object& args);
ToolOutcome session_list(const storage::Database& db);

// The stored record as an assistant sees it: the proxy password is never sent.
core::json::Value profile_for_assistant(const storage::ProfileRecord& record);

}  // namespace brindlecrest::mcp::tools
