#pragma once

// Type descriptions: a small tree per type that states its JSON form (fields or variants, the
// type of each, which keys may be missing or null, how an enumeration is tagged) with the
// documentation written at its declaration. The front end's typed bindings are generated
// from a collection of them. Descriptions are immutable values once built; nodes are shared.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace brindlecrest::core::json::types {

enum class Primitive : std::uint8_t {
  I8,
  I16,
  I32,
  I64,
  I128,
  Isize,
  U8,
  U16,
  U32,
  U64,
  U128,
  Usize,
  F16,
  F32,
  F64,
  F128,
  Bool,
  Char,
  Str,
};
std::string_view primitive_name(Primitive p);

struct Desc;
using DescPtr = std::shared_ptr<const Desc>;

// A boolean, a text, or texts (variant aliases).
using AttributeValue = std::variant<bool, std::string, std::vector<std::string>>;
using Attributes = std::map<std::string, AttributeValue, std::less<>>;

struct Deprecation {
  std::optional<std::string> note;
  std::optional<std::string> since;
};

struct FieldRecord {
  DescPtr type;  // may be empty for a field without a description of its own
  std::string docs;
  std::optional<Deprecation> deprecation;
  Attributes attributes;
  bool optional = false;  // the key may be missing (and the bindings show it so)
};
struct NamedField {
  std::string name;
  FieldRecord field;
};
struct NoFields {};
// No fields (unit), unnamed fields (one is the bare value, several an array), named fields.
using Fields = std::variant<NoFields, std::vector<FieldRecord>, std::vector<NamedField>>;

struct PrimitiveDesc {
  Primitive kind;
};
struct ListDesc {
  DescPtr element;
  std::optional<std::size_t> length;
  bool unique = false;
};
struct MapDesc {
  DescPtr key;
  DescPtr value;
};
struct RecordDesc {
  Fields fields;
  Attributes attributes;
};
struct VariantRecord {
  Fields fields;
  std::string docs;
  std::optional<Deprecation> deprecation;
  Attributes attributes;
  bool skip = false;
};
struct EnumDesc {
  std::vector<std::pair<std::string, VariantRecord>> variants;
  Attributes attributes;
};
// The empty tuple is the unit value, JSON null.
struct TupleDesc {
  std::vector<DescPtr> elements;
};
struct NullableDesc {
  DescPtr inner;
};
struct IntersectionDesc {
  std::vector<DescPtr> parts;
};
struct GenericDesc {
  std::string name;
};
struct GenericArg {
  std::string name;
  DescPtr type;
};
struct ReferenceDesc {
  std::string identity;
  std::vector<GenericArg> generics;
  bool inline_definition = false;  // the bindings write the definition in place of the name
  bool opaque = false;             // a type only the bindings generator knows
};

struct Desc {
  std::variant<PrimitiveDesc, ListDesc, MapDesc, RecordDesc, EnumDesc, TupleDesc, NullableDesc, IntersectionDesc,
               GenericDesc, ReferenceDesc>
      value;
};

template <class K>
DescPtr make(K kind) {
  return std::make_shared<const Desc>(Desc{std::move(kind)});
}
DescPtr unit();
FieldRecord field_of(DescPtr type);
void set_attribute(Attributes& attributes, std::string name, bool value);
void set_attribute(Attributes& attributes, std::string name, std::string value);

struct Location {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct NamedType {
  std::string name;
  std::string module_path;
  std::string docs;
  std::optional<Deprecation> deprecation;
  std::vector<std::string> generic_params;
  DescPtr definition;
  Location location;
  std::string identity;  // module path, "::", name
};

// The opaque "any JSON value" marker.
inline constexpr std::string_view kJsonValueIdentity = "JsonValue";
// Identities of the built-in named types.
inline constexpr std::string_view kStringIdentity = "builtin::String";
inline constexpr std::string_view kListIdentity = "builtin::List";
inline constexpr std::string_view kMapIdentity = "builtin::Map";
inline constexpr std::string_view kResultIdentity = "builtin::Result";

// Why a named type could not be described: its callback's reason.
struct DescribeError {
  std::string message;
  std::string display() const { return message; }
};

// Every named type once, keyed by identity (with the generic arguments, for the built-in
// generic types). Built on one thread, read-only afterwards.
class TypeCollection {
 public:
  // Sets name, module path and docs of the record and stores its definition.
  using NamedTypeCallback = std::function<Result<void, DescribeError>(TypeCollection&, NamedType&)>;
  // Where a declared type lives, by type name, for declarations that do not say.
  using ModuleResolver = std::function<std::string(std::string_view type_name)>;

  TypeCollection() = default;
  explicit TypeCollection(ModuleResolver modules) : modules_(std::move(modules)) {}

  // Registers the named type unless it is held already and returns a reference to it. A
  // reference from inside the type's own definition finds a placeholder and does not recurse.
  // A failing callback leaves nothing behind.
  Result<DescPtr, DescribeError> reference(std::string identity, std::vector<GenericArg> generics,
                                           bool inline_definition, const NamedTypeCallback& callback,
                                           Location location = {});

  // A finished type by identity (and, for generic built-ins, the same arguments).
  const NamedType* find(std::string_view identity, const std::vector<GenericArg>& generics = {}) const;
  const NamedType* find_by_name(std::string_view name) const;
  // Registration order; placeholders excluded.
  std::vector<const NamedType*> types() const;
  std::size_t size() const { return order_.size(); }

  std::string module_of(std::string_view type_name) const;

  // Built-in types, registered on first use.
  DescPtr string_type();
  DescPtr list_of(DescPtr element);
  DescPtr map_of(DescPtr key, DescPtr value);
  DescPtr result_of(DescPtr ok, DescPtr err);
  static DescPtr json_value();

 private:
  static std::string key_of(std::string_view identity, const std::vector<GenericArg>& generics);

  std::map<std::string, std::optional<NamedType>, std::less<>> by_key_;  // nullopt: placeholder
  std::vector<std::string> order_;
  ModuleResolver modules_;
};

// The catalogue notation of a description: `string`, `u32`, `X | null`, `X[]`, `{K: V}`,
// `(A, B)`, `null`, a named type by name, `JsonValue`.
std::string notation(const Desc& d);
std::string notation(const DescPtr& d);

}  // namespace brindlecrest::core::json::types
