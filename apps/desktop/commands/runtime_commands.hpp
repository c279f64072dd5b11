#pragma once

// Starting and stopping profiles, singly and in batches.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/ipc/command.hpp"
#include "desktop/services/profiles/profile_runtime_service.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kStartProfile;
extern const ipc::CommandEntry kStopProfile;
extern const ipc::CommandEntry kStopAllProfiles;
extern const ipc::CommandEntry kBatchNavigate;
extern const ipc::CommandEntry kBatchExecuteMacro;

// The address trimmed, with "https://" put in front unless it already names http, https
// (any letter case) or about:; `InvalidInput` "URL cannot be empty" when nothing is left.
core::Result<std::string, dto::AppErrorDto> normalize_batch_url(std::string_view url);

}  // namespace brindlecrest::desktop::commands
