#pragma once

// The desktop's own automation of a profile's page (a macro playing, a recording, a
// synchronizer session) marked in the registry of running browsers, which the tool server
// reads before it acts on the page; refused while an assistant's call acts on it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::services {

// The mark, held until dropped, or the refusal for people. Blocking.
using MarkDriven =
    std::function<core::Result<std::shared_ptr<void>, std::string>(std::string_view profile_id, std::string_view driver)>;

MarkDriven mark_driven_in(storage::Database db);

// `mark` run as a blocking job; an empty one marks nothing (a null mark).
boost::asio::awaitable<core::Result<std::shared_ptr<void>, std::string>> mark_profile_driven(MarkDriven mark,
                                                                                             std::string profile_id,
                                                                                             std::string driver);

}  // namespace brindlecrest::desktop::services
