#pragma once

// Records and enumerations declare their JSON form once, in a table; the table drives reading
// from a JSON value, from buffered content and from JSON text, the compact, pretty and value
// writers, the error texts, and the type descriptions of the front-end bindings.
//
//   struct Edge { std::string id; std::string source; std::optional<std::string> label; bool hidden = false; };
//   template <> struct json::Record<Edge> {
//     static constexpr std::string_view name = "WorkflowEdge";
//     static constexpr auto fields = std::tuple{
//         json::field("id", &Edge::id),
//         json::field("source", &Edge::source).alias("from"),
//         json::field("label", &Edge::label).optional().omit_when_absent(),
//         json::field("hidden", &Edge::hidden).defaulted().array_default(),  // default: the member initializer
//     };
//     // optional: deny_unknown_fields = true; array_form = false; doc = " ..."; module = "proto::workflow";
//   };
//
//   enum class Button { Left, Right };
//   template <> struct json::Enum<Button> {
//     static constexpr std::string_view name = "MouseButton";
//     static constexpr std::array names = {json::name(Button::Left, "Left", {"left"}), json::name(Button::Right, "Right")};
//   };
//
//   using Kind = std::variant<Start, Wait, Call>;            // alternatives are distinct structs
//   template <> struct json::Enum<Kind> {
//     static constexpr std::string_view name = "NodeKind";
//     static constexpr auto layout = json::adjacent("type", "config");    // or external(), untagged(), internal("event")
//     static constexpr auto variants = std::tuple{
//         json::unit<Start>("Start"), json::newtype("Wait", &Wait::ms), json::struct_variant<Call>("Call", {"call"})};
//     // optional: static constexpr std::array<std::string_view, N> accepted = {...};  // name list order in errors
//   };
//
//   auto edge = json::from_text<Edge>(text);     // Result<Edge, JsonError>, positioned errors
//   auto edge2 = json::from_value<Edge>(value);  // no positions
//   std::string compact = json::write_text(*edge);
//   json::Value v = json::write_value(*edge);    // keys sorted, as every Value
//   json::RecordInfo info = json::describe<Edge>();
//
// Field types: std::string, bool, the integer and float types, json::Value (free value),
// std::optional, std::vector, std::map / std::unordered_map from std::string, records and
// enumerations, and a struct whose one member `value` is a std::variant enumeration. A record the table cannot express gets a hand-written `json::Codec<T>` with
// the same members as the ones in record_codec.hpp (read_node<H>, read_text, write_text,
// write_value, type_name); the entry points and enclosing records then use it unchanged.

#include "core/json/errors.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace brindlecrest::core::json {

// ---------------------------------------------------------------------------------------------
// Descriptions
// ---------------------------------------------------------------------------------------------

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

inline constexpr std::size_t kMaxAliases = 6;

struct Spellings {
  std::array<std::string_view, kMaxAliases> items{};
  std::uint8_t count = 0;
  constexpr Spellings() = default;
  constexpr Spellings(std::initializer_list<std::string_view> list) {
    for (auto s : list) items[count++] = s;
  }
  constexpr bool matches(std::string_view key) const {
    for (std::uint8_t i = 0; i < count; ++i)
      if (items[i] == key) return true;
    return false;
  }
};

template <class C, class M>
struct Field {
  using Class = C;
  using Type = M;
  std::string_view key;
  M C::*member;
  Presence presence = Presence::Required;
  bool skip_when_absent = false;
  bool may_end_array = false;
  M (*make_default)() = nullptr;
  Spellings aliases{};
  std::string_view documentation{};
  std::string_view member_name{};  // the field's own name when it differs from the key
  bool written_only = false;
  bool omittable = false;

  // Absent or null gives the member's empty value.
  constexpr Field optional() const {
    Field f = *this;
    f.presence = Presence::Optional;
    return f;
  }
  // Absent gives `fn()`, or the member's initializer when no function is given.
  constexpr Field defaulted(M (*fn)() = nullptr) const {
    Field f = *this;
    f.presence = Presence::Defaulted;
    f.make_default = fn;
    return f;
  }
  // The writers leave the key out while the (optional) member is empty.
  constexpr Field omit_when_absent() const {
    Field f = *this;
    f.skip_when_absent = true;
    return f;
  }
  // The array form may end before this field; it then takes its default.
  constexpr Field array_default() const {
    Field f = *this;
    f.may_end_array = true;
    return f;
  }
  constexpr Field alias(std::string_view a) const {
    Field f = *this;
    f.aliases.items[f.aliases.count++] = a;
    return f;
  }
  constexpr Field doc(std::string_view d) const {
    Field f = *this;
    f.documentation = d;
    return f;
  }
  constexpr Field named(std::string_view n) const {
    Field f = *this;
    f.member_name = n;
    return f;
  }
  // Written, never read: readers skip the key like an unknown one and the array form ends
  // before it. Such fields come last in the table.
  constexpr Field write_only() const {
    Field f = *this;
    f.written_only = true;
    return f;
  }
  // The front end's bindings show the key as one a sender may leave out.
  constexpr Field may_be_omitted() const {
    Field f = *this;
    f.omittable = true;
    return f;
  }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return Field<C, M>{key, member};
}

// Specialize for each record: `name`, `fields`; optionally `deny_unknown_fields`, `doc`.
template <class T>
struct Record;
// Specialize for each enumeration: `name` and `names` (a plain enum) or `layout` and
// `variants` (a std::variant); optionally `accepted` and `doc`.
template <class T>
struct Enum;

template <class E>
struct EnumName {
  E value;
  std::string_view name;
  Spellings aliases{};
};
template <class E>
constexpr EnumName<E> name(E value, std::string_view name, Spellings aliases = {}) {
  return EnumName<E>{value, name, aliases};
}

enum class LayoutKind : std::uint8_t { External, Adjacent, Untagged, Internal };
struct Layout {
  LayoutKind kind = LayoutKind::External;
  std::string_view tag{};
  std::string_view content{};
  bool array_form = false;  // internal only: also read ["name", field values in order...]
  constexpr Layout with_array_form() const {
    Layout l = *this;
    l.array_form = true;
    return l;
  }
};
constexpr Layout external() { return Layout{LayoutKind::External}; }
constexpr Layout adjacent(std::string_view tag, std::string_view content) {
  return Layout{LayoutKind::Adjacent, tag, content};
}
constexpr Layout untagged() { return Layout{LayoutKind::Untagged}; }
// The tag key sits inside the variant's own object, beside its fields ({"event":"x","count":1}).
// Unit and struct variants only; a struct variant's record must not refuse unlisted keys, since
// it also sees the tag key. Read on every input from the whole object, so the tag may come last.
// `.with_array_form()` also reads an array of the name followed by the variant's field values.
constexpr Layout internal(std::string_view tag) { return Layout{LayoutKind::Internal, tag}; }

enum class Shape : std::uint8_t { Unit, Newtype, Struct, Form };

template <class Alt>
struct UnitVariant {
  using Type = Alt;
  static constexpr Shape shape = Shape::Unit;
  std::string_view name;
  Spellings aliases{};
};
template <class Alt, class M>
struct NewtypeVariant {
  using Type = Alt;
  using Inner = M;
  static constexpr Shape shape = Shape::Newtype;
  std::string_view name;
  M Alt::*member;
  Spellings aliases{};
};
template <class Alt>
struct StructVariant {
  using Type = Alt;
  static constexpr Shape shape = Shape::Struct;
  std::string_view name;
  Spellings aliases{};
};
// One form of an untagged enumeration: the alternative is read by its own codec.
template <class Alt>
struct FormVariant {
  using Type = Alt;
  static constexpr Shape shape = Shape::Form;
  std::string_view name;
  Spellings aliases{};
};

template <class Alt>
constexpr UnitVariant<Alt> unit(std::string_view name, Spellings aliases = {}) {
  return {name, aliases};
}
template <class Alt, class M>
constexpr NewtypeVariant<Alt, M> newtype(std::string_view name, M Alt::*member, Spellings aliases = {}) {
  return {name, member, aliases};
}
template <class Alt>
constexpr StructVariant<Alt> struct_variant(std::string_view name, Spellings aliases = {}) {
  return {name, aliases};
}
template <class Alt>
constexpr FormVariant<Alt> form(std::string_view name) {
  return {name, {}};
}

// Metadata for the front-end bindings.
struct FieldInfo {
  std::string_view key;
  std::string_view name;  // the field's own name; the key unless declared otherwise
  std::string type;       // "string", "u32", "T | null", "T[]", "Record<string, T>", a record or enum name
  Presence presence = Presence::Required;
  bool omit_when_absent = false;
  bool array_default = false;
  bool write_only = false;
  std::vector<std::string_view> aliases;
  std::string_view doc;
};
struct VariantInfo {
  std::string_view name;
  std::vector<std::string_view> aliases;
  Shape shape = Shape::Unit;
  std::string type;  // content type; empty for a unit variant
};
struct RecordInfo {
  std::string_view name;
  std::string_view module;  // optional `module` of the description
  std::string_view doc;
  bool deny_unknown_fields = false;
  std::vector<FieldInfo> fields;
};
struct EnumInfo {
  std::string_view name;
  std::string_view module;
  std::string_view doc;
  Layout layout;
  std::vector<VariantInfo> variants;
};

template <class T>
struct Codec;

template <class T>
concept IsRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};
template <class T>
concept IsPlainEnum = std::is_enum_v<T> && requires {
  Enum<T>::names;
};
template <class T>
concept IsVariantEnum = requires {
  Enum<T>::variants;
  Enum<T>::layout;
};

// ---------------------------------------------------------------------------------------------
// Public API
// ---------------------------------------------------------------------------------------------

// Reads T from a JSON value: errors carry no position.
template <class T>
Result<T, JsonError> from_value(const Value& value);
// Reads T from buffered content (the rules of copied-aside content).
template <class T>
Result<T, JsonError> from_content(const Content& content);
// Reads T from buffered content by the rules of a value, except that objects keep their read
// order: a record sees a key given twice (a map still keeps the later entry).
template <class T>
Result<T, JsonError> from_read_order(const Content& content);
// Reads T from a whole document; only whitespace may follow; errors carry line and column.
template <class T>
Result<T, JsonError> from_text(std::string_view text, std::size_t max_bytes = kDefaultMaxBytes);
// Reads T from a whole document through buffered content: syntax errors carry line and column,
// record errors none. Stored columns are read this way; their logged texts rely on it.
template <class T>
Result<T, JsonError> from_content_text(std::string_view text, const ParseOptions& options = {});
// Reads one T at the reader's position.
template <class T>
Result<T, JsonError> read_text(TextReader& reader);

template <class T>
void append_text(std::string& out, const T& v) {
  Codec<T>::write_text(out, v);
}
template <class T>
std::string write_text(const T& v) {
  std::string out;
  Codec<T>::write_text(out, v);
  return out;
}
// Two blanks per level; the same keys in the same order as the compact text.
std::string prettify(std::string_view compact);
template <class T>
std::string write_pretty_text(const T& v) {
  return prettify(write_text(v));
}
template <class T>
Value write_value(const T& v) {
  return Codec<T>::write_value(v);
}

template <class T>
requires IsRecord<T> RecordInfo describe();
template <class T>
requires(IsPlainEnum<T> || IsVariantEnum<T>) EnumInfo describe_enum();

}  // namespace brindlecrest::core::json

#include "core/json/record_codec.hpp"  // IWYU pragma: export
#include "core/json/enum_codec.hpp"    // IWYU pragma: export
