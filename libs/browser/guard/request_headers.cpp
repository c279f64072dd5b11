#include "browser/guard/request_headers.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "browser/cdp/json_support.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::guard {

namespace {

using Json = core::json::Value;

// A document request as the installed browser puts its own headers together, before the network
// layer adds the rest: the cache directive of a reload or a form, the client hints in the order
// the browser adds them, then the fixed headers. The real-browser wire test holds this table to
// the browser's own requests.
constexpr std::array<std::string_view, 30> kDocumentOrder = {
    "cache-control",
    "device-memory",
    "sec-ch-device-memory",
    "dpr",
    "sec-ch-dpr",
    "viewport-width",
    "sec-ch-viewport-width",
    "sec-ch-viewport-height",
    "rtt",
    "downlink",
    "ect",
    "sec-ch-ua",
    "sec-ch-ua-mobile",
    "sec-ch-ua-full-version",
    "sec-ch-ua-arch",
    "sec-ch-ua-platform",
    "sec-ch-ua-platform-version",
    "sec-ch-ua-model",
    "sec-ch-ua-bitness",
    "sec-ch-ua-wow64",
    "sec-ch-ua-full-version-list",
    "sec-ch-ua-form-factors",
    "sec-ch-prefers-color-scheme",
    "sec-ch-prefers-reduced-motion",
    "sec-ch-prefers-reduced-transparency",
    "upgrade-insecure-requests",
    "content-type",
    "user-agent",
    "origin",
    "accept",
};

}  // namespace

std::size_t browser_header_rank(std::string_view lower_name) {
  const auto* it = std::find(kDocumentOrder.begin(), kDocumentOrder.end(), lower_name);
  return static_cast<std::size_t>(it - kDocumentOrder.begin());
}

std::optional<Json> replaced_headers(const Json& headers, const WantedHeader& wanted) {
  if (!headers.is_object()) return std::nullopt;
  struct Entry {
    std::size_t rank;
    Json value;
  };
  std::vector<Entry> entries;
  bool changed = false;
  for (const auto& m : headers.object_members()) {
    const std::string lower = core::ascii_lower(m.key);
    // The browser adds the cookies itself, after everything else; given here they would stay
    // where the list puts them.
    if (lower == "cookie") continue;
    Json entry = Json::empty_object();
    entry.set("name", m.key);
    auto want = wanted(lower);
    const std::string* had = cdp::string_of(&m.value);
    if (want && (had == nullptr || *had != *want)) {
      changed = true;
      entry.set("value", std::move(*want));
    } else {
      entry.set("value", m.value);
    }
    entries.push_back({browser_header_rank(lower), std::move(entry)});
  }
  if (!changed) return std::nullopt;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
  Json list = Json::empty_array();
  for (auto& e : entries) list.push_back(std::move(e.value));
  return list;
}

}  // namespace brindlecrest::browser::guard
