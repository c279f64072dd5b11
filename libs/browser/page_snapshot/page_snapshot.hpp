#pragma once

// A bounded snapshot of one page for the automation agent: its interactive elements with short
// references, kinds, labels, hints and two selectors, and its visible text, taken by one page
// script in an isolated world of the main frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "core/result.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::page_snapshot {

struct SnapshotActionTarget {
  std::string selector;
  std::optional<std::string> xpath;
  std::optional<std::string> text;
};

struct SnapshotElement {
  std::string ref_id;
  std::string tag;
  std::string kind;
  std::string label;
  std::string name;
  std::string placeholder;
  std::string href;
  std::string selector;
  std::string xpath;
  bool in_viewport = false;
  bool secret = false;
  bool disabled = false;
  bool filled = false;
  bool checked = false;

  SnapshotActionTarget to_action_target() const;
};

struct PageSnapshot {
  std::string url;
  std::string title;
  std::vector<SnapshotElement> elements;
  std::string text;
  bool truncated = false;

  // The page script with its two limits filled in (max_elements at least 1).
  static std::string script(std::uint64_t max_elements, std::uint64_t max_text);
  static boost::asio::awaitable<core::Result<PageSnapshot, BrowserError>> capture(
      std::shared_ptr<cdp::CdpClient> client, std::uint64_t max_elements, std::uint64_t max_text);
  // Reads the script's JSON, redacts the url and numbers the elements e1, e2, ...
  static core::Result<PageSnapshot, BrowserError> from_script_json(std::string_view text);
  // Without fragment, and with the values of sensitive query keys (and of long values) replaced.
  static std::string redact_url(std::string_view url);
  // The text the language model reads.
  static std::string render_text(const PageSnapshot& snapshot);
  static const SnapshotElement* element_by_ref(const PageSnapshot& snapshot, std::string_view ref);
};

}  // namespace brindlecrest::browser::page_snapshot
