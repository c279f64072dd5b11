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

// One value with only white space around it; the error is the reader's positioned text.
core::Result<Content, std::string> parse(std::string_view text, std::size_t max_depth = 128);

// An array of strings.
core::Result<std::vector<std::string>, std::string> as_string_list(const Content& v);
// An object whose values are all strings; a repeated key keeps its last value.
core::Result<std::map<std::string, std::string>, std::string> as_string_map(const Content& v);

// A record with a field table, from a stored column. Syntax errors carry their position, record
// errors do not: the texts callers and logs already show for a bad row.
template <class T>
core::Result<T, std::string> read_record(std::string_view text) {
  auto content = TRY(parse(text));
  auto read = core::json::from_content<T>(content);
  if (!read) return core::Err(read.error().display());
  return std::move(read).value();
}

inline void write_string(std::string& out, std::string_view s) { core::json::append_string(out, s); }
void write_string_map(std::string& out, const std::map<std::string, std::string>& map);
void write_string_list(std::string& out, const std::vector<std::string>& list);

}  // namespace brindlecrest::storage::json
