#pragma once

// A pull reader over JSON text: the caller asks for what it expects next and gets the value
// or a positioned error. Records read straight from text through it (keys in text order,
// duplicates visible), without building a tree first.
//
//   TextReader r(text);
//   RETURN_IF_ERROR(r.begin_object());
//   std::string key;
//   while (TRY(r.next_key(key))) {
//     if (key == "id") { ASSIGN_OR_RETURN(auto id, r.read_u64_number()); ... }
//     else RETURN_IF_ERROR(r.skip_value());   // any depth, never recursive
//   }
//   RETURN_IF_ERROR(r.finish());             // only whitespace may follow

#include "core/json/value.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brindlecrest::core::json {

// What the next value starts with.
enum class Token : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A number as read: unsigned for non-negative integers that fit 64 bits, signed for negative
// ones, else a float (fraction, exponent or too large).
struct Number {
  Kind kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text, std::size_t max_depth = kMaxDepth) : text_(text), max_depth_(max_depth) {}

  // Skips whitespace and tells what the next value is; fails at end of input or on a byte
  // that starts no value.
  Result<Token, JsonError> peek();

  // Consumes "{"; then `next_key` yields each key (true) until "}" (false).
  Result<void, JsonError> begin_object();
  Result<bool, JsonError> next_key(std::string& key);
  // Consumes "["; then `next_element` says whether an element follows (false at "]").
  Result<void, JsonError> begin_array();
  Result<bool, JsonError> next_element();

  Result<void, JsonError> read_null();
  Result<bool, JsonError> read_bool();
  Result<Number, JsonError> read_number();
  Result<void, JsonError> read_string(std::string& out);
  // Reads one whole value; the nesting limit counts the levels already open, the value budget
  // the values this reader has built so far.
  Result<Value, JsonError> read_value();
  Result<Content, JsonError> read_content();
  // Skips one well-formed value of any depth: a skipped value is exempt from the limit.
  Result<void, JsonError> skip_value();
  // Skips one value checking its structure only (brackets, separators, where strings end, the
  // syntax of numbers): a string's escapes and a number's range, which a strict reading may
  // refuse (a lone surrogate, 1e400), are left to whoever reads the skipped text later.
  Result<void, JsonError> skip_value_structure();
  // After the single entry of a one-entry object: only "}" may follow, anything else is the
  // "expected value" error at that byte.
  Result<void, JsonError> end_single_entry_object();
  // Consumes the next value and gives its found text ("integer `3`", "sequence", ...).
  Result<std::string, JsonError> read_found_text();
  // Only whitespace may follow the document.
  Result<void, JsonError> finish();

  // An error positioned after the last byte consumed.
  JsonError error(std::string message, JsonErrorKind kind = JsonErrorKind::Data) const {
    return error_at(pos_, std::move(message), kind);
  }
  JsonError error_at(std::size_t offset, std::string message, JsonErrorKind kind) const;

  // At most `n` values built by read_value and read_content (TooLarge past it).
  void limit_values(std::size_t n) { values_left_ = n; }

  std::size_t offset() const { return pos_; }
  std::size_t depth() const { return depth_; }
  std::string_view text() const { return text_; }

 private:
  template <bool S>
  Result<detail::BasicValue<S>, JsonError> read_tree();
  template <bool Strict>
  Result<void, JsonError> skip_any();
  Result<void, JsonError> read_string_body(std::string& out);
  template <bool Strict>
  Result<void, JsonError> skip_string_body();
  // `value`: false skips the conversion, and with it the range check of floats.
  Result<Number, JsonError> read_number_body(bool value = true);
  Result<void, JsonError> expect_literal(std::string_view rest);
  JsonError syntax(std::string message) const { return error(std::move(message), JsonErrorKind::Syntax); }
  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  std::size_t values_left_ = static_cast<std::size_t>(-1);
  bool first_ = false;  // right after "{" or "[": no separator expected yet
};

}  // namespace brindlecrest::core::json
