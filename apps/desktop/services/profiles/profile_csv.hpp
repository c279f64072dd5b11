#pragma once

// Profiles as CSV text (RFC 4180: CRLF line ends; a cell holding a comma, a quote or a line
// break is quoted, its quotes doubled). A cell that a spreadsheet would run as a formula (it
// starts with "=", "+", "-", "@", a tab or a carriage return) is written with a leading
// apostrophe inside quotes, the form spreadsheets show as text.

#include <string>
#include <string_view>
#include <vector>

#include "desktop/dto/profile_records.hpp"

namespace brindlecrest::desktop::services {

inline constexpr std::string_view kProfilesCsvHeader =
    "id,name,group_name,proxy,os_platform,user_agent,tags,notes,status,start_url";

std::string csv_cell(std::string_view text);

// The header, then one line per profile in the given order. Proxies are written without their
// password.
std::string profiles_csv(const std::vector<dto::ProfileDto>& profiles, const std::vector<std::string>& proxies);

}  // namespace brindlecrest::desktop::services
