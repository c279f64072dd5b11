#pragma once

// Small rules that many commands share, so each is applied the same way everywhere.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "desktop/dto/ai_records.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/services/profiles/profile_fields.hpp"
#include "desktop/services/proxies/proxy_library.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::commands {

template <class T>
using CommandResult = core::Result<T, dto::AppErrorDto>;

// The argument checks the services own, as the commands call them.
using services::check_proxy_batch_size;
using services::normalize_proxy;
using services::require_profile_running;
using services::validate_id_argument;

// A provider of the maker's cloud type talks to the portal's AI gateway and keeps no key of its
// own; every other provider is returned as it is.
dto::SaveAiProviderInput apply_cloud_endpoint(std::string_view portal_url, dto::SaveAiProviderInput provider);

// `Conflict` with the message, the quoted id replaced by the quoted name when one is given.
dto::AppErrorDto str_replace_display(std::string_view message, std::string_view profile_id,
                                     const std::optional<std::string>& profile_name);

}  // namespace brindlecrest::desktop::commands
