#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

// Reads over the house JSON's buffered content, shared by the readers of the store's JSON
// columns.
namespace brindlecrest::storage::json {

using Content = core::json::Content;
using Value = core::json::Value;

using JsonError = core::json::JsonError;

// One value with only white space around it; a syntax error carries its position.
core::Result<Content, JsonError> parse(std::string_view text, std::size_t max_depth = 128);

// An array of strings.
core::Result<std::vector<std::string>, JsonError> as_string_list(const Content& v);
// An object whose values are all strings; a repeated key keeps its last value.
using StringMap = std::map<std::string, std::string>;
core::Result<StringMap, JsonError> as_string_map(const Content& v);
// The two above over a column's text.
core::Result<std::vector<std::string>, JsonError> parse_string_list(std::string_view text);
core::Result<StringMap, JsonError> parse_string_map(std::string_view text);

// A record with a field table, from a stored column. Syntax errors carry their position, record
// errors do not: the texts callers and logs already show for a bad row.
template <class T>
core::Result<T, JsonError> read_record(std::string_view text) {
  return core::json::from_content_text<T>(text, {.max_depth = 128});
}

inline void write_string(std::string& out, std::string_view s) { core::json::append_string(out, s); }
void write_string_map(std::string& out, const std::map<std::string, std::string>& map);
void write_string_list(std::string& out, const std::vector<std::string>& list);

}  // namespace brindlecrest::storage::json
