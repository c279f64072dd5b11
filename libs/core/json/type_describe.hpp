#pragma once

// The type description of a C++ type, made from the same record and enumeration tables that
// drive its JSON form:
//
//   types::TypeCollection types(resolve_module);
//   types::DescPtr d = types::describe<ProfileDto>(types);  // registers ProfileDto and what it names
//
// A type with a hand-written `json::Codec` also needs a `types::Describe<T>` specialization
// beside it; without one, describing it does not compile.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/type_model.hpp"

namespace brindlecrest::core::json::types {

template <class T>
struct Describe;

template <class T>
DescPtr describe(TypeCollection& types) {
  if constexpr (std::is_void_v<T>) return unit();
  else return Describe<T>::describe(types);
}

namespace detail {

template <class Table>
std::string module_or_resolved(const TypeCollection& types, std::string_view name) {
  if constexpr (requires { Table::module; }) {
    if (!Table::module.empty()) return std::string(Table::module);
  }
  return types.module_of(name);
}

inline std::string identity_of(std::string_view module, std::string_view name) {
  return module.empty() ? std::string(name) : std::string(module) + "::" + std::string(name);
}

inline std::vector<std::string> texts_of(const Spellings& s) {
  std::vector<std::string> out;
  for (std::uint8_t i = 0; i < s.count; ++i) out.emplace_back(s.items[i]);
  return out;
}

template <class F>
NamedField named_field(TypeCollection& types, const F& f) {
  using M = typename F::Type;
  FieldRecord record = field_of(describe<M>(types));
  record.docs = std::string(f.documentation);
  if (f.presence != Presence::Required) set_attribute(record.attributes, "default", true);
  if (f.skip_when_absent) set_attribute(record.attributes, "skip_if_none", std::string("Option::is_none"));
  if (f.aliases.count) record.attributes.insert_or_assign("aliases", AttributeValue(texts_of(f.aliases)));
  record.optional = f.omittable;
  std::string name(f.member_name.empty() ? f.key : f.member_name);
  if (name != f.key) {
    set_attribute(record.attributes, "rename_write", std::string(f.key));
    set_attribute(record.attributes, "rename_read", std::string(f.key));
  }
  return NamedField{std::move(name), std::move(record)};
}

template <class T>
std::vector<NamedField> record_fields(TypeCollection& types) {
  std::vector<NamedField> out;
  std::apply([&](const auto&... f) { (out.push_back(named_field(types, f)), ...); }, Record<T>::fields);
  return out;
}

// Registers a declared type through the collection's reference operation. `build` makes the
// definition; it runs once, after the placeholder is in place.
template <class Table, class Build>
DescPtr named(TypeCollection& types, std::string_view name, Build build) {
  const std::string module = module_or_resolved<Table>(types, name);
  auto callback = [&](TypeCollection& c, NamedType& t) -> Result<void, DescribeError> {
    t.name = std::string(name);
    t.module_path = module;
    t.docs = std::string(rec::doc_of<Table>());
    t.definition = build(c);
    return {};
  };
  // Describing a declared type reads nothing from outside: it cannot fail.
  return types.reference(identity_of(module, name), {}, false, callback).value();
}

template <class D>
VariantRecord variant_record(TypeCollection& types, const D& v) {
  VariantRecord out;
  if constexpr (D::shape == Shape::Newtype) {
    out.fields = std::vector<FieldRecord>{field_of(describe<typename D::Inner>(types))};
  } else if constexpr (D::shape == Shape::Form) {
    out.fields = std::vector<FieldRecord>{field_of(describe<typename D::Type>(types))};
  } else if constexpr (D::shape == Shape::Struct) {
    out.fields = record_fields<typename D::Type>(types);
  }
  if (v.aliases.count) out.attributes.insert_or_assign("aliases", AttributeValue(texts_of(v.aliases)));
  return out;
}

inline Attributes layout_attributes(const Layout& layout) {
  Attributes a;
  switch (layout.kind) {
    case LayoutKind::External: break;
    case LayoutKind::Adjacent:
      set_attribute(a, "tag", std::string(layout.tag));
      set_attribute(a, "content", std::string(layout.content));
      break;
    case LayoutKind::Internal: set_attribute(a, "tag", std::string(layout.tag)); break;
    case LayoutKind::Untagged: set_attribute(a, "untagged", true); break;
  }
  return a;
}

template <class N>
constexpr Primitive integer_kind() {
  constexpr bool s = std::is_signed_v<N>;
  switch (sizeof(N)) {
    case 1: return s ? Primitive::I8 : Primitive::U8;
    case 2: return s ? Primitive::I16 : Primitive::U16;
    case 4: return s ? Primitive::I32 : Primitive::U32;
    default: return s ? Primitive::I64 : Primitive::U64;
  }
}

}  // namespace detail

template <>
struct Describe<std::string> {
  static DescPtr describe(TypeCollection& types) { return types.string_type(); }
};

template <>
struct Describe<bool> {
  static DescPtr describe(TypeCollection&) { return make(PrimitiveDesc{Primitive::Bool}); }
};

template <class N>
requires(rec::Unsigned<N> || rec::Signed<N>) struct Describe<N> {
  static DescPtr describe(TypeCollection&) {
    // size_t is declared as a machine word, as the records mean it.
    if constexpr (std::is_same_v<N, std::size_t>) return make(PrimitiveDesc{Primitive::Usize});
    else return make(PrimitiveDesc{detail::integer_kind<N>()});
  }
};

template <class F>
requires(std::is_same_v<F, float> || std::is_same_v<F, double>) struct Describe<F> {
  static DescPtr describe(TypeCollection&) {
    return make(PrimitiveDesc{sizeof(F) == 4 ? Primitive::F32 : Primitive::F64});
  }
};

template <>
struct Describe<Value> {
  static DescPtr describe(TypeCollection&) { return TypeCollection::json_value(); }
};

template <class X>
struct Describe<std::optional<X>> {
  static DescPtr describe(TypeCollection& types) { return make(NullableDesc{types::describe<X>(types)}); }
};

template <class X>
struct Describe<std::vector<X>> {
  static DescPtr describe(TypeCollection& types) { return types.list_of(types::describe<X>(types)); }
};

template <class X, class Less, class Alloc>
struct Describe<std::map<std::string, X, Less, Alloc>> {
  static DescPtr describe(TypeCollection& types) {
    return types.map_of(types.string_type(), types::describe<X>(types));
  }
};
template <class X, class Hash, class Eq, class Alloc>
struct Describe<std::unordered_map<std::string, X, Hash, Eq, Alloc>> {
  static DescPtr describe(TypeCollection& types) {
    return types.map_of(types.string_type(), types::describe<X>(types));
  }
};

template <class T>
requires IsRecord<T>
struct Describe<T> {
  static DescPtr describe(TypeCollection& types) {
    return detail::named<Record<T>>(types, Record<T>::name, [](TypeCollection& c) {
      return make(RecordDesc{detail::record_fields<T>(c), {}});
    });
  }
};

template <class T>
requires IsPlainEnum<T>
struct Describe<T> {
  static DescPtr describe(TypeCollection& types) {
    return detail::named<Enum<T>>(types, Enum<T>::name, [](TypeCollection&) {
      EnumDesc e;
      for (const auto& n : Enum<T>::names) {
        VariantRecord v;
        if (n.aliases.count) v.attributes.insert_or_assign("aliases", AttributeValue(detail::texts_of(n.aliases)));
        e.variants.emplace_back(std::string(n.name), std::move(v));
      }
      return make(std::move(e));
    });
  }
};

template <class T>
requires IsVariantEnum<T>
struct Describe<T> {
  static DescPtr describe(TypeCollection& types) {
    return detail::named<Enum<T>>(types, Enum<T>::name, [](TypeCollection& c) {
      EnumDesc e;
      std::apply(
          [&](const auto&... v) { (e.variants.emplace_back(std::string(v.name), detail::variant_record(c, v)), ...); },
          Enum<T>::variants);
      e.attributes = detail::layout_attributes(Enum<T>::layout);
      return make(std::move(e));
    });
  }
};

template <class W>
requires VariantWrapper<W>
struct Describe<W> {
  static DescPtr describe(TypeCollection& types) {
    return types::describe<std::remove_cvref_t<decltype(W::value)>>(types);
  }
};

}  // namespace brindlecrest::core::json::types
