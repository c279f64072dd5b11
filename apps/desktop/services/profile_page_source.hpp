#pragma once

// The agent's way to a running profile's page: the page connection the profile's commands share
// (kept in its session), and the verdict on a lost one by whether the profile still runs.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/agent/page_driver.hpp"
#include "desktop/services/profile_pages.hpp"

namespace brindlecrest::desktop::services {

// `running` answers whether the profile's browser is still up.
std::shared_ptr<app::agent::PageSource> profile_page_source(std::shared_ptr<const ProfilePages> pages,
                                                            std::function<bool(std::string_view)> running,
                                                            std::string profile_id);

}  // namespace brindlecrest::desktop::services
