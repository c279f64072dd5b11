/*
 * Turns what a reader met and what it wanted into message strings. The found builders describe a
 * value, from a tree, a parsed number or a plain scalar, and their result fits the `found`
 * argument of the invalid type and invalid value builders. The list builder supplies the tail of
 * the unknown field and unknown variant messages. Nothing here keeps state: each call returns a
 * new string, and names go into it as they are.
 */
#include "core/json/errors.hpp"

namespace brindlecrest::core::json {

namespace {
// One body serves both tree types, so a Value and a Content holding the same thing give the same
// text. Scalars quote their value, while null, arrays and objects yield a fixed word without their
// contents.
template <class V>
std::string found_of(const V& v) {
  switch (v.kind()) {
    case Kind::Null: return std::string(kFoundNull);
    case Kind::Bool: return found_bool(v.bool_value());
    case Kind::U64: return found_u64(v.u64_value());
    case Kind::I64: return found_i64(v.i64_value());
    case Kind::F64: return found_f64(v.f64_value());
    case Kind::String: return found_string(v.string());
    case Kind::Array: return std::string(kFoundSequence);
    case Kind::Object: return std::string(kFoundMap);
  }
  return {};
}
}  // namespace

std::string found_text(const Value& v) { return found_of(v); }
std::string found_text(const Content& v) { return found_of(v); }

std::string found_text(const Number& n) {
  switch (n.kind) {
    case Kind::U64: return found_u64(n.u);
    case Kind::I64: return found_i64(n.i);
    // Covers F64 and every kind not listed above, so n.f is what gets printed for them.
    default: return found_f64(n.f);
  }
}

std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string found_u64(std::uint64_t n) {
  std::string out = "integer `";
  append_u64(out, n);
  out += '`';
  return out;
}

std::string found_i64(std::int64_t n) {
  std::string out = "integer `";
  append_i64(out, n);
  out += '`';
  return out;
}

std::string found_f64(double f) {
  std::string out = "floating point `";
  append_f64(out, f);
  out += '`';
  return out;
}

// Escapes just the quote and the backslash, so the end of the quoted text stays clear: a"b gives
// string "a\"b". Other bytes, line breaks included, are copied unchanged.
std::string found_string(std::string_view s) {
  std::string out = "string \"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&out](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else if (!names.empty()) {
    // Three or more names, kept in the caller's order and not checked for repeats. An empty list
    // skips all branches and returns an empty string, which is why the unknown field and variant
    // builders test for it first.
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return "unknown field `" + std::string(key) + "`, there are no fields";
  return "unknown field `" + std::string(key) + "`, expected " + name_list(keys);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
  return "unknown variant `" + std::string(name) + "`, expected " + name_list(names);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string no_matching_form(std::string_view enum_name) {
  return "data did not match any variant of untagged enum " + std::string(enum_name);
}

std::string struct_text(std::string_view prefix, std::string_view name) {
  return std::string(prefix) + std::string(name);
}

std::string with_elements(std::string_view text, std::size_t n) {
  // One takes the singular, zero the plural: "with 1 element", "with 0 elements".
  return std::string(text) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace brindlecrest::core::json
