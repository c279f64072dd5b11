#pragma once

// Opening one address in many running profiles at once.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/dto/profile_records.hpp"
#include "storage/profile_record.hpp"

namespace brindlecrest::desktop {
class AppState;
}

namespace brindlecrest::desktop::runtime_cmd {

// The address trimmed, with "https://" put in front unless it already names http, https
// (any letter case) or about:; `InvalidInput` "URL cannot be empty" when nothing is left.
core::Result<std::string, dto::AppErrorDto> normalize_batch_url(std::string_view url);

// The stored records of a batch's light profiles, read in one query; null when that read failed.
using LightRecords = std::shared_ptr<const std::map<std::string, storage::ProfileRecord, std::less<>>>;

// Navigates one running profile's page; none on success, else the failure text. A navigation
// the browser reports as failed, or a document answered with an HTTP error, is a failure. A
// light profile fetches the address through its light worker, under its stored record; a
// response that is an HTTP error or a bot challenge is a failure too.
boost::asio::awaitable<std::optional<std::string>> batch_navigate_on_profile(std::shared_ptr<AppState> state,
                                                                             std::string profile_id, std::string url,
                                                                             LightRecords light_records = nullptr);

// Every profile at once; outcomes in the order of `profile_ids`.
boost::asio::awaitable<dto::BatchNavigateResult> batch_navigate(std::shared_ptr<AppState> state,
                                                                std::vector<std::string> profile_ids, std::string url);

}  // namespace brindlecrest::desktop::runtime_cmd
