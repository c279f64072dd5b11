#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "browser/guard/guard_state.hpp"

namespace brindlecrest::browser::guard {

// Sends a continue command; on failure once more as it was, then without rewritten headers.
boost::asio::awaitable<void> continue_paused(std::shared_ptr<CdpClient> session, std::string method, Json params);
// Answers one "Fetch.requestPaused": gives device-memory request headers the identity's value, notices origins that
// ask for memory hints. A failed continue is retried once, then the request is let through
// unchanged, so no request is left hanging.
boost::asio::awaitable<void> handle_request_paused(CdpEvent event, std::shared_ptr<FingerprintGuardState> state);
// "Fetch.disable" then "Fetch.enable" with the current patterns on every intercepted session.
boost::asio::awaitable<void> resync_interception(std::shared_ptr<FingerprintGuardState> state);
boost::asio::awaitable<void> enable_fetch_on_session(std::shared_ptr<CdpClient> client, std::string session_id,
                                                     Json params);

// {"requestId"} alone, or with the whole header list (in the browser's order) when a memory hint
// shows another value than the identity's.
std::optional<Json> continue_request_params(const Json& paused, std::string_view device_memory);
bool asks_for_memory_hints(const Json& paused);
std::optional<std::string> url_origin(std::string_view url);

}  // namespace brindlecrest::browser::guard
