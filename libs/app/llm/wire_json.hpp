#pragma once

// Small JSON reading helpers the wire clients share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace brindlecrest::app::llm {

// The value at a JSON Pointer ("/choices/0/delta"), or null when a step is missing.
const core::json::Value* json_pointer(const core::json::Value& root, std::string_view pointer);
core::json::Value* json_pointer(core::json::Value& root, std::string_view pointer);

// A number written as an integer from 0 to the 64-bit maximum; nothing for any other value.
std::optional<std::uint64_t> non_negative_integer(const core::json::Value* v);
// The text at the key of an object, when it is a text.
const std::string* string_member(const core::json::Value& v, std::string_view key);

// The arguments text as a JSON object; {} when it is not one.
core::json::Value arguments_object(std::string_view arguments);
// A single-precision value widened exactly; null when it is not finite.
core::json::Value widened(float f);
// Compact JSON text.
std::string compact(const core::json::Value& v);

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a + b < a ? UINT64_MAX : a + b;
}

}  // namespace brindlecrest::app::llm
