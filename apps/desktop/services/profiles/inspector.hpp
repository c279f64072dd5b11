#pragma once

// The inspector of running profiles for the front end: inspect mode with each picked element
// described as an event, the highlight of a selector, and the check and repair of a stored
// target on the live page. Nothing is stored; the live part of inspect mode is the profile's.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "browser/cdp/cdp_client.hpp"
#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "desktop/errors/inspector_error.hpp"
#include "desktop/errors/profile_page_error.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "proto/selector.hpp"
#include "proto/target.hpp"

namespace brindlecrest::desktop::services {

inline constexpr std::string_view kElementInspected = "inspector:element_inspected";

template <class T>
using InspectorResult = core::Result<T, errors::InspectorError>;

using PageClient = std::shared_ptr<browser::cdp::CdpClient>;

// What the inspector needs of the application around it.
struct InspectorDeps {
  core::async::CancellationToken stopping;
  std::shared_ptr<ProfileRuntime> profiles;
  // The profile's page connection, kept for the next command, or why there is none.
  std::function<boost::asio::awaitable<core::Result<PageClient, errors::ProfilePageError>>(std::string profile_id)>
      connect;
  // The connection already kept for the profile; null when there is none. Never connects.
  std::function<PageClient(std::string_view profile_id)> kept;
  // Events to the front end; may be empty.
  std::function<void(std::string_view event, std::string payload)> emit;
};

// Switches the profile's inspect mode on, replacing an earlier forwarder of its picks.
boost::asio::awaitable<InspectorResult<void>> start_inspector(const InspectorDeps& deps, std::string profile_id);
// Switches it off; fails only for an id that is not a plain name.
boost::asio::awaitable<InspectorResult<void>> stop_inspector(const InspectorDeps& deps, std::string profile_id);
// Whether the selector's element was found in the page (and is highlighted when its primary
// selector finds it).
boost::asio::awaitable<InspectorResult<bool>> test_highlight_selector(const InspectorDeps& deps,
                                                                      std::string profile_id,
                                                                      proto::TriSelector selector);
boost::asio::awaitable<InspectorResult<proto::TargetValidationResult>> validate_target_selector(
    const InspectorDeps& deps, std::string profile_id, proto::TargetDefinition target);
boost::asio::awaitable<InspectorResult<proto::TargetRepairOutcome>> repair_target_selector(
    const InspectorDeps& deps, std::string profile_id, proto::TargetDefinition target);

}  // namespace brindlecrest::desktop::services
