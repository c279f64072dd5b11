#pragma once

// The profile-field rules (app/profile_fields.hpp), shared with the tool server, and the two
// steps that read the front end's records.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/profile_fields.hpp"
#include "core/result.hpp"
#include "desktop/dto/proxy_records.hpp"
#include "desktop/errors/id_argument_error.hpp"
#include "desktop/errors/profile_not_running_error.hpp"
#include "proto/proxy_config.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::services {

using app::check_profile_fields;
using app::check_proxy;
using app::check_proxy_host;
using app::check_text;
using app::clean_tags;
using app::FieldError;
using app::kFallbackBrowserMajor;
using app::kMaxBrowserVersionChars;
using app::kMaxExecutionPolicyChars;
using app::kMaxGroupNameChars;
using app::kMaxNotesChars;
using app::kMaxOsChars;
using app::kMaxProfileNameChars;
using app::kMaxProxyCredentialBytes;
using app::kMaxProxyHostChars;
using app::kMaxStartUrlChars;
using app::kMaxTagChars;
using app::kMaxTags;
using app::kMaxUserAgentChars;
using app::kMaxWorkflowIdChars;
using app::Lines;
using app::major_version;
using app::new_fingerprint;
using app::os_choice;
using app::os_of;
using app::profile_name;
using app::screen_size;
using app::ScreenSize;
using app::start_url;

// The proxy the front end edits, normalized and checked: protocol "http", "https", "socks5"
// (or "socks5h"), an IPv6 host without its brackets, then `check_proxy`. `stored_password` is
// kept when the mask comes back.
core::Result<proto::ProxyConfig, FieldError> proxy_from_dto(const dto::ProxyConfigDto& proxy,
                                                            const std::optional<std::string>& stored_password);

// An identifier that becomes a file or folder name: one plain name, else the name check's refusal.
core::Result<void, errors::IdArgumentError> validate_id_argument(std::string_view field, std::string_view value);

// Succeeds for a blank id or a running profile; otherwise the refusal naming the profile (its
// stored name, else the id). Blocking (SQLite) when the profile is not running.
core::Result<void, errors::ProfileNotRunningError> require_profile_running(
    const storage::Database& db, const std::function<bool(std::string_view)>& is_running, std::string_view profile_id);

}  // namespace brindlecrest::desktop::services
