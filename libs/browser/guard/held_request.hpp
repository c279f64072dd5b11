#pragma once

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "browser/guard/guard_state.hpp"
#include "browser/guard/target_setup.hpp"

namespace brindlecrest::browser::guard {

// A page that a DevTools client creates straight at an address is not held by the pause: its first
// request leaves before its overrides are in place, and its document can run before them. So the
// guard intercepts document requests at browser level, keeps such a request until the page's
// set-up has been sent, and lets it go with the identity's headers.

// {"patterns": [every document request, at request stage]} for the browser-level "Fetch.enable".
Json held_request_patterns();

// The header list that gives a request the identity's user agent, UA client hints and memory hint;
// none when no header changes.
std::optional<Json> identity_headers(const Json& headers, const FingerprintGuardState& state);

// Answers one browser-level "Fetch.requestPaused": at once for a frame that is no page or is
// protected already; otherwise after the page's set-up (at most `limit`). Always with the
// identity's headers where the browser's differ.
boost::asio::awaitable<void> release_held_request(CdpEvent event, std::shared_ptr<FingerprintGuardState> state,
                                                  cdp::Clock::duration limit = kTargetCommandTimeout);

// After lost events: "Fetch.disable" lets go every request held at browser level whose event never
// arrived, then "Fetch.enable" holds new ones again.
boost::asio::awaitable<void> resync_held_requests(std::shared_ptr<FingerprintGuardState> state);

}  // namespace brindlecrest::browser::guard
