#pragma once

// The description of an element the user picked in inspect mode: ids, tag, attributes, frame,
// box, visible text, whether it is interactive, and its selectors from the stable selector
// builder. Reads the page, changes nothing.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "core/result.hpp"
#include "proto/selector.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::inspector {

struct InspectedElement {
  std::int64_t node_id = 0;
  std::int64_t backend_node_id = 0;
  std::string tag_name;
  std::optional<proto::TriSelector> tri_selector;
  std::optional<proto::BoundingBox> bounding_box;
  std::map<std::string, std::string> attributes;
  std::string inner_text;
  bool is_interactive = false;
  std::string frame_id;
};

// Fails only when the node cannot be described (a missing node is the not-found kind).
boost::asio::awaitable<core::Result<InspectedElement, BrowserError>> inspect_node(
    std::shared_ptr<cdp::CdpClient> client, std::int64_t backend_node_id);

// The event payload's JSON text, keys in their fixed order.
std::string to_json(const InspectedElement& element);

}  // namespace brindlecrest::browser::inspector
