#include "browser/guard/request_headers.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "browser/cdp/json_support.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::guard {

namespace {

using Json = core::json::Value;

// A navigation as the installed browser puts its own headers together, before the network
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

// A page's own requests (stylesheets, scripts, images, fetch, XHR, a script's POST): the
// browser's order of their headers is not one list but follows from the whole set of names they
// hold. Measured on the installed browser after an origin asked for the memory hints alone
// (either or both, with or without a body's content type) and after it asked for every hint;
// between those the browser has yet other orders, and the fuller table is the nearer. The
// real-browser wire test holds both to the browser's own requests.
constexpr std::array<std::string_view, 7> kMemoryHintsOrder = {
    "sec-ch-ua-platform", "user-agent",           "device-memory",    "sec-ch-ua",
    "content-type",       "sec-ch-device-memory", "sec-ch-ua-mobile",
};
constexpr std::array<std::string_view, 26> kEveryHintOrder = {
    "sec-ch-ua-full-version-list",
    "sec-ch-ua-platform",
    "viewport-width",
    "device-memory",
    "sec-ch-ua",
    "sec-ch-dpr",
    "sec-ch-ua-model",
    "sec-ch-ua-mobile",
    "sec-ch-ua-form-factors",
    "sec-ch-ua-bitness",
    "sec-ch-ua-wow64",
    "sec-ch-ua-arch",
    "sec-ch-prefers-reduced-transparency",
    "sec-ch-ua-full-version",
    "content-type",
    "sec-ch-viewport-width",
    "downlink",
    "sec-ch-viewport-height",
    "ect",
    "sec-ch-device-memory",
    "sec-ch-prefers-reduced-motion",
    "dpr",
    "sec-ch-prefers-color-scheme",
    "user-agent",
    "rtt",
    "sec-ch-ua-platform-version",
};
// After the table's headers and any others, in this order, whatever the other names.
constexpr std::array<std::string_view, 3> kPageRequestTail = {"accept", "origin", "referer"};

template <std::size_t N>
std::size_t rank_in(const std::array<std::string_view, N>& order, std::string_view lower_name) {
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), lower_name) - order.begin());
}

template <std::size_t N>
bool all_in(const std::array<std::string_view, N>& order, const std::vector<std::string>& names) {
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return rank_in(order, n) < N; });
}

// Where each header stands: names the table never holds come after its own, in the order given.
std::vector<std::size_t> ranks_of(const std::vector<std::string>& names, RequestKind kind) {
  std::vector<std::size_t> ranks;
  ranks.reserve(names.size());
  if (kind == RequestKind::Navigation) {
    for (const auto& n : names) ranks.push_back(rank_in(kDocumentOrder, n));
    return ranks;
  }
  // Headers a page set itself stand somewhere among the browser's; the browser's own decide.
  std::vector<std::string> known;
  for (const auto& n : names)
    if (rank_in(kEveryHintOrder, n) < kEveryHintOrder.size()) known.push_back(n);
  const bool memory_only = all_in(kMemoryHintsOrder, known);
  constexpr std::size_t kTail = kEveryHintOrder.size() + 1;
  for (const auto& n : names) {
    if (const std::size_t t = rank_in(kPageRequestTail, n); t < kPageRequestTail.size()) {
      ranks.push_back(kTail + t);
    } else {
      ranks.push_back(memory_only ? rank_in(kMemoryHintsOrder, n) : rank_in(kEveryHintOrder, n));
    }
  }
  return ranks;
}

}  // namespace

RequestKind request_kind(const Json& paused) {
  const std::string* type = cdp::string_of(paused.find("resourceType"));
  return type != nullptr && *type == "Document" ? RequestKind::Navigation : RequestKind::PageRequest;
}

std::optional<Json> replaced_headers(const Json& headers, RequestKind kind, const WantedHeader& wanted) {
  if (!headers.is_object()) return std::nullopt;
  std::vector<std::string> names;
  std::vector<Json> entries;
  bool changed = false;
  for (const auto& m : headers.object_members()) {
    std::string lower = core::ascii_lower(m.key);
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
    names.push_back(std::move(lower));
    entries.push_back(std::move(entry));
  }
  if (!changed) return std::nullopt;
  const std::vector<std::size_t> ranks = ranks_of(names, kind);
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
  Json list = Json::empty_array();
  for (std::size_t i : order) list.push_back(std::move(entries[i]));
  return list;
}

}  // namespace brindlecrest::browser::guard
