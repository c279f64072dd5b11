#include "desktop/commands/sync_session.hpp"

// g++ 12 misreads the coroutine frame allocator of Asio awaitables.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

#include "desktop/services/synchronizer.hpp"
#include "desktop/state/app_state.hpp"

namespace brindlecrest::desktop::synchronizer_cmd {

boost::asio::awaitable<bool> leave(std::shared_ptr<AppState> state, std::string profile_id) {
  const auto synchronizer = state->services().synchronizer;
  if (!synchronizer) co_return false;
  co_return co_await synchronizer->leave(std::move(profile_id));
}

}  // namespace brindlecrest::desktop::synchronizer_cmd
