#pragma once

// A profile's way out of the synchronizer for the profile stop, over the state's service.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "desktop/dto/app_error.hpp"
#include "proto/synchronizer.hpp"

namespace brindlecrest::desktop {
class AppState;
}  // namespace brindlecrest::desktop

namespace brindlecrest::desktop::synchronizer_cmd {

// Takes a profile out of the synchronizer: the whole session when it is the master, only its own
// place when it is a slave. Answers whether it took part.
boost::asio::awaitable<bool> leave(std::shared_ptr<AppState> state, std::string profile_id);

}  // namespace brindlecrest::desktop::synchronizer_cmd
