#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace brindlecrest::mcp {

// The notice and the marked block of untrusted content, with a new nonce for each answer.
std::string fence(std::string_view source, std::string_view content);

// How much of a list answer's text the fence may keep: what it cuts past this would leave the
// list's JSON broken, so a list is cut between whole items before (room is left for the fence's
// own changes to the text).
inline constexpr std::size_t kMaxListChars = 900'000;

// A list answer whose written text stays within `max_chars`: the items in their order up to
// the first that no longer fits, and `omitted`, the number left out.
struct FittedList {
  core::json::Value items;
  std::size_t omitted = 0;
};
FittedList fit_list(std::vector<core::json::Value> items, std::size_t max_chars = kMaxListChars);

// `{key: items}` of a fitted list, with `omitted` beside it when items were left out.
core::json::Value list_document(std::string_view key, FittedList list);

}  // namespace brindlecrest::mcp
