#pragma once

// The message texts of record reading. Each builder returns the bare message; a text reader
// adds the position, a value reader adds none.

#include "core/json/reader.hpp"
#include "core/json/value.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brindlecrest::core::json {

// Found texts: what the reader met.
std::string found_text(const Value& v);
std::string found_text(const Content& v);
std::string found_text(const Number& n);
std::string found_bool(bool b);
std::string found_u64(std::uint64_t n);
std::string found_i64(std::int64_t n);
std::string found_f64(double f);
std::string found_string(std::string_view s);
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
inline constexpr std::string_view kFoundUnitVariant = "unit variant";

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string no_matching_form(std::string_view enum_name);
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// "struct X" and "struct X with N elements" (" element" for one).
std::string struct_text(std::string_view prefix, std::string_view name);
std::string with_elements(std::string_view text, std::size_t n);
// "N elements in sequence" / "1 element in sequence".
std::string elements_in_sequence(std::size_t n);

}  // namespace brindlecrest::core::json
