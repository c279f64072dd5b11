#pragma once

// Inspect mode: the browser's own pick overlay switched on and off in a page, and the task that
// turns each element the user picks into its description.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "browser/inspector/inspect_node.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::browser::inspector {

inline constexpr std::string_view kInspectorLogTarget = "brindlecrest_browser::inspector";

// The overlay's colours and panels while the user hovers elements to pick one.
core::json::Value inspect_highlight_config();

// The sessions of frames that run in another process (cross-site frames), in which the
// forwarder switched pick mode on, so that stopping switches it off there too.
class InspectedFrames {
 public:
  void add(std::string session_id);
  std::vector<std::string> take();
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> sessions_;
};

// DOM, then the overlay, then its pick mode; the first failure ends it and leaves what was
// already enabled in the page enabled.
boost::asio::awaitable<core::Result<void, BrowserError>> start_inspect_mode(std::shared_ptr<cdp::CdpClient> client);

// Leaves pick mode, hides the highlight and disables the overlay, in the page and in the
// frames given, then detaches every frame attached for picking; each step is tried whatever the
// one before answered, and nothing is reported.
boost::asio::awaitable<void> stop_inspect_mode(std::shared_ptr<cdp::CdpClient> client,
                                               std::shared_ptr<InspectedFrames> frames = nullptr);

// The backend node id a pick event names; none for any other event, for params that do not
// parse, and for an id that is missing or not a 64-bit integer.
std::optional<std::int64_t> picked_node(const cdp::CdpEvent& event);

using InspectedSink = std::function<void(const InspectedElement&)>;
// What the inspector could not reach ("node 42", "frame http://..."), and the browser's refusal.
using UnreachableSink = std::function<void(const std::string& what, const BrowserError& why)>;

// Describes the picks one after another, each in the session (page or cross-site frame) that
// reported it, and hands each description to `emit`, until the event stream closes or the task
// is aborted. First asks to be attached to the page's cross-site frames; each one announced
// gets pick mode too and is kept in `frames`.
// A pick that cannot be described, or a frame whose pick mode cannot be switched on, goes to
// `unreachable` (may be empty) and the loop goes on; falling behind the stream loses the missed
// events.
boost::asio::awaitable<void> forward_inspected_elements(std::shared_ptr<cdp::CdpClient> client,
                                                        cdp::EventReceiver events, InspectedSink emit,
                                                        UnreachableSink unreachable,
                                                        std::shared_ptr<InspectedFrames> frames);

}  // namespace brindlecrest::browser::inspector
