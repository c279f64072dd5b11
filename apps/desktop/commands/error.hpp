#pragma once

// The commands name the error table's rows unqualified; the table itself is ipc's (the sign-in's
// rows sit with the sign-in).

#include "desktop/auth/error_map.hpp"
#include "desktop/ipc/error_map.hpp"

namespace brindlecrest::desktop::commands {

using auth::from_auth_error;
using ipc::from_browser_error;
using ipc::from_grid_error;
using ipc::from_join_error;
using ipc::from_llm_error;
using ipc::from_refusal;
using ipc::from_service_error;
using ipc::from_storage_error;

}  // namespace brindlecrest::desktop::commands
