#pragma once

// The house JSON model.
//
//   auto v = json::parse(text);                 // Result<Value, JsonError>
//   if (!v) log(v.error().display());           // "... at line 1 column 7"
//   const Value* id = v->find("id");            // nullptr unless object with that key
//   auto n = v->get_u64("count");               // std::optional<uint64_t>
//   Value reply = Value::object({{"id", 7}, {"result", Value::array({1, "x", nullptr})}});
//   std::string text = json::write_compact(reply);
//
// `Value` objects hold unique keys in ascending byte order (the last duplicate wins when
// parsed). `Content` is the same tree with objects as entries in read order, duplicates kept:
// what a reader copies aside when it cannot read a part yet. Copy, comparison, printing and
// destruction never recurse, so a deep tree cannot overflow the stack.

#include "core/result.hpp"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace brindlecrest::core::json {

enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

// The nesting limit of every reader: the outermost array or object is level 1.
inline constexpr std::size_t kMaxDepth = 127;
// Default size guard of `parse` (bytes of text).
inline constexpr std::size_t kDefaultMaxBytes = std::size_t{256} << 20;

enum class JsonErrorKind : std::uint8_t {
  Syntax,  // malformed text, end of input
  TrailingCharacters,
  RecursionLimit,
  TooLarge,
  Data,  // a record reader's message (missing field, invalid type, ...)
};

// One read failure. `line` and `column` are 1-based and 0 when the error has no position
// (errors met while reading a value or buffered content).
struct JsonError {
  JsonErrorKind kind = JsonErrorKind::Data;
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  JsonError() = default;
  JsonError(JsonErrorKind k, std::string m, std::size_t l = 0, std::size_t c = 0)
      : kind(k), message(std::move(m)), line(l), column(c) {}
  // A record reader's message, without a position (what reading a value or content gives).
  explicit JsonError(std::string data_message) : message(std::move(data_message)) {}

  bool has_position() const { return line != 0; }
  // The message, followed by " at line L column C" when it has a position.
  std::string display() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

namespace detail {
template <bool kSorted>
class BasicValue;
template <bool kSorted>
struct BasicMember;

// An object: a flat vector of members. Sorted (Value): unique keys in ascending byte order.
// Read order (Content): entries as met, duplicates kept.
template <bool kSorted>
class BasicObject {
 public:
  using Member = BasicMember<kSorted>;
  using ValueT = BasicValue<kSorted>;
  using iterator = typename std::vector<Member>::iterator;
  using const_iterator = typename std::vector<Member>::const_iterator;

  BasicObject() = default;

  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  iterator begin() { return members_.begin(); }
  iterator end() { return members_.end(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }
  const Member& operator[](std::size_t i) const { return members_[i]; }
  Member& operator[](std::size_t i) { return members_[i]; }
  void reserve(std::size_t n) { members_.reserve(n); }
  void clear() { members_.clear(); }

  // Sorted: the member with `key`. Read order: the last entry with `key`. nullptr if none.
  const ValueT* find(std::string_view key) const;
  ValueT* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Sorted: sets `key` (replacing an existing member). Read order: appends an entry.
  ValueT& insert_or_assign(std::string key, ValueT value);
  // Removes `key` (every entry with it in read order). Returns whether one was removed.
  bool erase(std::string_view key);

  // Read order only: append without looking.
  ValueT& push_back(std::string key, ValueT value) requires(!kSorted);

  // Builders that already hold members: restore the object's invariant (sorted, last wins).
  void adopt_unsorted(std::vector<Member> members);

  std::vector<Member>& members() { return members_; }
  const std::vector<Member>& members() const { return members_; }

 private:
  std::vector<Member> members_;
};

template <bool kSorted>
class BasicValue {
 public:
  using Array = std::vector<BasicValue>;
  using Object = BasicObject<kSorted>;
  using Member = BasicMember<kSorted>;

  BasicValue() noexcept : kind_(Kind::Null) {}
  BasicValue(std::nullptr_t) noexcept : kind_(Kind::Null) {}  // NOLINT
  template <class B>
  requires std::is_same_v<B, bool> BasicValue(B b)
  noexcept : kind_(Kind::Bool), b_(b) {}  // NOLINT
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) BasicValue(I n)
  noexcept {  // NOLINT
    if constexpr (std::is_signed_v<I>) {
      if (n < 0) {
        kind_ = Kind::I64;
        i_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    kind_ = Kind::U64;
    u_ = static_cast<std::uint64_t>(n);
  }
  BasicValue(double f) noexcept : kind_(Kind::F64), f_(f) {}                                // NOLINT
  BasicValue(float f) noexcept : kind_(Kind::F64), f_(static_cast<double>(f)) {}            // NOLINT
  BasicValue(std::string s) : kind_(Kind::String) { new (&s_) std::string(std::move(s)); }  // NOLINT
  BasicValue(std::string_view s) : kind_(Kind::String) { new (&s_) std::string(s); }        // NOLINT
  BasicValue(const char* s) : kind_(Kind::String) { new (&s_) std::string(s); }             // NOLINT
  BasicValue(Array a) : kind_(Kind::Array) { new (&a_) Array(std::move(a)); }               // NOLINT
  BasicValue(Object o) : kind_(Kind::Object) { new (&o_) Object(std::move(o)); }            // NOLINT

  static BasicValue u64(std::uint64_t n) { return BasicValue(n); }
  static BasicValue i64(std::int64_t n) { return BasicValue(n); }
  static BasicValue f64(double f) { return BasicValue(f); }
  static BasicValue array(std::initializer_list<BasicValue> items = {});
  static BasicValue object(std::initializer_list<std::pair<std::string_view, BasicValue>> members = {});
  static BasicValue empty_array() { return BasicValue(Array{}); }
  static BasicValue empty_object() { return BasicValue(Object{}); }

  BasicValue(const BasicValue& other);
  BasicValue(BasicValue&& other) noexcept { steal(other); }
  BasicValue& operator=(const BasicValue& other);
  BasicValue& operator=(BasicValue&& other) noexcept {
    if (this != &other) {
      // `other` may live inside this tree (v = std::move(v.array_items()[0])): take it out first.
      BasicValue taken(std::move(other));
      destroy();
      steal(taken);
    }
    return *this;
  }
  ~BasicValue() { destroy(); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_u64() const { return kind_ == Kind::U64; }
  bool is_i64() const { return kind_ == Kind::I64; }
  bool is_f64() const { return kind_ == Kind::F64; }
  bool is_integer() const { return kind_ == Kind::U64 || kind_ == Kind::I64; }
  bool is_number() const { return kind_ == Kind::U64 || kind_ == Kind::I64 || kind_ == Kind::F64; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Checked views: empty / nullptr when the kind differs.
  std::optional<bool> as_bool() const { return is_bool() ? std::optional<bool>(b_) : std::nullopt; }
  // An integer that fits (no float is converted).
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  // Any number, integers converted to the nearest double.
  std::optional<double> as_f64() const;
  std::optional<std::string_view> as_string() const {
    return is_string() ? std::optional<std::string_view>(s_) : std::nullopt;
  }
  const std::string* if_string() const { return is_string() ? &s_ : nullptr; }
  const Array* if_array() const { return is_array() ? &a_ : nullptr; }
  Array* if_array() { return is_array() ? &a_ : nullptr; }
  const Object* if_object() const { return is_object() ? &o_ : nullptr; }
  Object* if_object() { return is_object() ? &o_ : nullptr; }

  // Unchecked access; the kind must match.
  bool bool_value() const {
    assert(is_bool());
    return b_;
  }
  std::uint64_t u64_value() const {
    assert(is_u64());
    return u_;
  }
  std::int64_t i64_value() const {
    assert(is_i64());
    return i_;
  }
  double f64_value() const {
    assert(is_f64());
    return f_;
  }
  const std::string& string() const {
    assert(is_string());
    return s_;
  }
  std::string& string() {
    assert(is_string());
    return s_;
  }
  const Array& array_items() const {
    assert(is_array());
    return a_;
  }
  Array& array_items() {
    assert(is_array());
    return a_;
  }
  const Object& object_members() const {
    assert(is_object());
    return o_;
  }
  Object& object_members() {
    assert(is_object());
    return o_;
  }

  // Object lookups; nullptr / empty when this is not an object or the key is missing.
  const BasicValue* find(std::string_view key) const { return is_object() ? o_.find(key) : nullptr; }
  BasicValue* find(std::string_view key) { return is_object() ? o_.find(key) : nullptr; }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The member, or a shared null value.
  const BasicValue& operator[](std::string_view key) const;
  std::optional<std::string_view> get_string(std::string_view key) const;
  std::optional<bool> get_bool(std::string_view key) const;
  std::optional<std::uint64_t> get_u64(std::string_view key) const;
  std::optional<std::int64_t> get_i64(std::string_view key) const;
  std::optional<double> get_f64(std::string_view key) const;
  const Array* get_array(std::string_view key) const;
  const Object* get_object(std::string_view key) const;

  // Array element, or nullptr when out of range / not an array.
  const BasicValue* at(std::size_t i) const { return is_array() && i < a_.size() ? &a_[i] : nullptr; }
  // Elements of an array, members of an object, else 0.
  std::size_t size() const;

  // Builders: a value of another kind becomes an empty object / array first.
  BasicValue& set(std::string key, BasicValue value);
  BasicValue& push_back(BasicValue value);
  bool erase(std::string_view key) { return is_object() && o_.erase(key); }

  template <bool K>
  friend bool operator==(const BasicValue<K>& a, const BasicValue<K>& b);

  static const BasicValue& null_value();

 private:
  void destroy() noexcept;
  void destroy_tree() noexcept;
  void steal(BasicValue& other) noexcept;
  void copy_from(const BasicValue& other);

  Kind kind_;
  union {
    bool b_;
    std::uint64_t u_;
    std::int64_t i_;
    double f_;
    std::string s_;
    Array a_;
    Object o_;
  };
};

template <bool kSorted>
struct BasicMember {
  std::string key;
  BasicValue<kSorted> value;
  friend bool operator==(const BasicMember&, const BasicMember&) = default;
};

template <bool K>
bool operator==(const BasicValue<K>& a, const BasicValue<K>& b);
template <bool K>
bool operator==(const BasicObject<K>& a, const BasicObject<K>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || !(a[i].value == b[i].value)) return false;
  return true;
}

extern template class BasicObject<true>;
extern template class BasicObject<false>;
extern template class BasicValue<true>;
extern template class BasicValue<false>;
}  // namespace detail

using Value = detail::BasicValue<true>;
using Object = detail::BasicObject<true>;
using Array = Value::Array;
using Member = detail::BasicMember<true>;

using Content = detail::BasicValue<false>;
using ContentObject = detail::BasicObject<false>;
using ContentArray = Content::Array;
using ContentMember = detail::BasicMember<false>;

struct ParseOptions {
  std::size_t max_depth = kMaxDepth;
  std::size_t max_bytes = kDefaultMaxBytes;
  // Values the tree may hold, each scalar, array and object counted (an object's keys go with
  // their values). A node costs tens of bytes where its text may take two ("1,"): a reader of
  // text it does not trust sets this in proportion to the text, so what a tree costs follows
  // the size of its text.
  std::size_t max_values = static_cast<std::size_t>(-1);
};

// One JSON value with only whitespace around it. Fails with a positioned error on malformed
// text, on nesting beyond `max_depth`, on text longer than `max_bytes` and on more values than
// `max_values` (TooLarge, at the first value past it).
Result<Value, JsonError> parse(std::string_view text, const ParseOptions& options = {});
// The same, into buffered content (objects in text order, duplicate keys kept).
Result<Content, JsonError> parse_content(std::string_view text, const ParseOptions& options = {});

// Buffered content of a value (keys in ascending order) and a value of buffered content
// (later duplicates win).
Content to_content(const Value& value);
Value to_value(const Content& content);

// Compact text: no whitespace. Strings with invalid UTF-8 are written with U+FFFD in place of
// the bad bytes, non-finite floats as null, so the output always reads back.
std::string write_compact(const Value& value);
void append_compact(std::string& out, const Value& value);
void append_compact(std::string& out, const Content& value);
// Two blanks per level; no line break after the last bracket.
std::string write_pretty(const Value& value);
void append_pretty(std::string& out, const Value& value);
void append_pretty(std::string& out, const Content& value);

// Pieces the record writers share.
void append_string(std::string& out, std::string_view text);
void append_f64(std::string& out, double f);
void append_f32(std::string& out, float f);
void append_u64(std::string& out, std::uint64_t n);
void append_i64(std::string& out, std::int64_t n);

}  // namespace brindlecrest::core::json
