#pragma once

// The few JSON operations the DevTools client needs, in one place.

#include "core/json/value.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace brindlecrest::browser::cdp {

using Json = core::json::Value;

// One JSON value with nothing but white space around it.
std::optional<Json> parse_json_text(std::string_view text);
std::string write_compact(const Json& value);

const Json* member(const Json& value, std::string_view key);
const std::string* string_of(const Json* value);
// Integers only (no fraction, no exponent): non-negative within 64 bits / within signed 64 bits.
std::optional<std::uint64_t> u64_of(const Json* value);
std::optional<std::int64_t> i64_of(const Json* value);
std::optional<std::span<const Json>> array_of(const Json* value);
bool is_object(const Json& value);

Json make_object(std::initializer_list<std::pair<std::string_view, Json>> members);
// One member, for coroutines, which take no initializer list (g++ 12, core/async/runtime.hpp).
Json object_with(std::string_view key, Json value);
// The text under `key` of an object; empty when it is missing or not a text.
std::string text_member(const Json& value, std::string_view key);
Json make_string(std::string text);
Json make_bool(bool value);

}  // namespace brindlecrest::browser::cdp
