#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

// The small JSON reader and writer behind the store's JSON columns. Objects keep their members
// in text order with duplicates, so the record readers can refuse a repeated key; every value
// remembers where it starts in the text for the error messages.
namespace brindlecrest::storage::json {

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  // Numbers: `raw` is the text as written. `integer` when it has no fraction or exponent.
  std::string raw;
  bool integer = false;
  bool negative = false;
  std::uint64_t magnitude = 0;  // valid when integer and it fits
  bool fits = false;
  double number = 0;
  std::string string;
  std::vector<Value> array;
  std::vector<std::pair<std::string, Value>> object;
  std::size_t line = 1, column = 1;         // where the value starts
  std::size_t end_line = 1, end_column = 1;  // just after it ends

  static Value null_value() { return {}; }
  static Value from_string(std::string s) {
    Value v;
    v.kind = Kind::String;
    v.string = std::move(s);
    return v;
  }
  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }

  friend bool operator==(const Value& a, const Value& b);
};

// Parses one value; only white space may surround it. Nesting beyond `max_depth` is refused.
core::Result<Value, std::string> parse(std::string_view text, std::size_t max_depth = 128);

// Objects sorted by key with the last of repeated keys kept, recursively.
Value normalized(Value v);

// Compact writers.
void write_string(std::string& out, std::string_view s);
void write(std::string& out, const Value& v);
std::string to_text(const Value& v);

// " at line L column C" for a value's start or end.
std::string at(const Value& v);
std::string at_end(const Value& v);

// "invalid type: <what v is>, expected <expected> at line .. column .."
std::string invalid_type(const Value& v, std::string_view expected);

// Looks up `keys` in an object: each known key may occur once (duplicate field otherwise);
// unknown keys are skipped. The answer holds one pointer per key, null when absent.
core::Result<std::vector<const Value*>, std::string> fields(const Value& object, std::span<const std::string_view> keys);
// "missing field `key`" positioned at the object's end.
std::string missing_field(const Value& object, std::string_view key);

// Typed reads of one value.
core::Result<std::string, std::string> as_string(const Value& v);
core::Result<std::uint64_t, std::string> as_u64(const Value& v);
core::Result<std::uint32_t, std::string> as_u32(const Value& v);
core::Result<std::int32_t, std::string> as_i32(const Value& v);
core::Result<bool, std::string> as_bool(const Value& v);
core::Result<std::vector<std::string>, std::string> as_string_list(const Value& v);
// A JSON object whose values are all strings; a repeated key keeps its last value.
core::Result<std::map<std::string, std::string>, std::string> as_string_map(const Value& v);

}  // namespace brindlecrest::storage::json
