#include "core/json/type_model.hpp"

#include <array>

namespace brindlecrest::core::json::types {

std::string_view primitive_name(Primitive p) {
  static constexpr std::array<std::string_view, 19> kNames = {"i8",  "i16",  "i32",  "i64",  "i128",  "isize", "u8",
                                                              "u16", "u32",  "u64",  "u128", "usize", "f16",   "f32",
                                                              "f64", "f128", "bool", "char", "str"};
  return kNames[static_cast<std::size_t>(p)];
}

DescPtr unit() {
  static const DescPtr kUnit = make(TupleDesc{});
  return kUnit;
}

FieldRecord field_of(DescPtr type) {
  FieldRecord f;
  f.type = std::move(type);
  return f;
}

void set_attribute(Attributes& attributes, std::string name, bool value) {
  attributes.insert_or_assign(std::move(name), AttributeValue(value));
}
void set_attribute(Attributes& attributes, std::string name, std::string value) {
  attributes.insert_or_assign(std::move(name), AttributeValue(std::move(value)));
}

std::string TypeCollection::key_of(std::string_view identity, const std::vector<GenericArg>& generics) {
  std::string key(identity);
  if (generics.empty()) return key;
  key += '<';
  for (std::size_t i = 0; i < generics.size(); ++i) {
    if (i) key += ", ";
    key += generics[i].name;
    key += '=';
    key += notation(generics[i].type);
  }
  key += '>';
  return key;
}

Result<DescPtr, DescribeError> TypeCollection::reference(std::string identity, std::vector<GenericArg> generics,
                                                         bool inline_definition, const NamedTypeCallback& callback,
                                                         Location location) {
  const std::string key = key_of(identity, generics);
  auto reference_desc = [&] { return make(ReferenceDesc{identity, generics, inline_definition, false}); };
  if (by_key_.contains(key)) return reference_desc();

  by_key_.emplace(key, std::nullopt);
  NamedType named;
  named.identity = identity;
  named.location = std::move(location);
  auto done = callback(*this, named);
  if (!done) {
    by_key_.erase(key);
    return Err(std::move(done).error());
  }
  by_key_.insert_or_assign(key, std::move(named));
  order_.push_back(key);
  return reference_desc();
}

const NamedType* TypeCollection::find(std::string_view identity, const std::vector<GenericArg>& generics) const {
  auto it = by_key_.find(key_of(identity, generics));
  if (it == by_key_.end() || !it->second) return nullptr;
  return &*it->second;
}

const NamedType* TypeCollection::find_by_name(std::string_view name) const {
  for (const auto& key : order_) {
    const NamedType& t = *by_key_.find(key)->second;
    if (t.name == name && t.generic_params.empty()) return &t;
  }
  return nullptr;
}

std::vector<const NamedType*> TypeCollection::types() const {
  std::vector<const NamedType*> out;
  out.reserve(order_.size());
  for (const auto& key : order_) out.push_back(&*by_key_.find(key)->second);
  return out;
}

std::string TypeCollection::module_of(std::string_view type_name) const {
  return modules_ ? modules_(type_name) : std::string();
}

namespace {

// The built-in types live in no module of the application.
constexpr std::string_view kBuiltinModule = "builtin";

TypeCollection::NamedTypeCallback builtin(std::string name, std::vector<std::string> params, DescPtr definition) {
  return [name = std::move(name), params = std::move(params), definition = std::move(definition)](
             TypeCollection&, NamedType& t) -> Result<void, DescribeError> {
    t.name = name;
    t.module_path = std::string(kBuiltinModule);
    t.generic_params = params;
    t.definition = definition;
    return {};
  };
}

DescPtr generic(std::string name) { return make(GenericDesc{std::move(name)}); }

}  // namespace

DescPtr TypeCollection::string_type() {
  static const auto kCallback = builtin("String", {}, make(PrimitiveDesc{Primitive::Str}));
  return reference(std::string(kStringIdentity), {}, true, kCallback).value();
}

DescPtr TypeCollection::list_of(DescPtr element) {
  static const auto kCallback = builtin("List", {"T"}, make(ListDesc{generic("T")}));
  return reference(std::string(kListIdentity), {{"T", std::move(element)}}, true, kCallback).value();
}

DescPtr TypeCollection::map_of(DescPtr key, DescPtr value) {
  static const auto kCallback = builtin("Map", {"K", "V"}, make(MapDesc{generic("K"), generic("V")}));
  return reference(std::string(kMapIdentity), {{"K", std::move(key)}, {"V", std::move(value)}}, true, kCallback)
      .value();
}

DescPtr TypeCollection::result_of(DescPtr ok, DescPtr err) {
  // The definition binds the arguments; the generic form with T and E is what the bindings
  // write once.
  std::vector<NamedField> fields{{"ok", field_of(ok)}, {"err", field_of(err)}};
  auto callback = builtin("Result", {"T", "E"}, make(RecordDesc{std::move(fields), {}}));
  return reference(std::string(kResultIdentity), {{"T", std::move(ok)}, {"E", std::move(err)}}, false, callback)
      .value();
}

DescPtr TypeCollection::json_value() {
  static const DescPtr kJson = make(ReferenceDesc{std::string(kJsonValueIdentity), {}, false, true});
  return kJson;
}

namespace {

std::string name_of_identity(std::string_view identity) {
  auto at = identity.rfind("::");
  return std::string(at == std::string_view::npos ? identity : identity.substr(at + 2));
}

std::string element_text(const DescPtr& d) {
  std::string text = notation(d);
  const bool compound = std::holds_alternative<NullableDesc>(d->value);
  return compound ? "(" + text + ")" : text;
}

}  // namespace

std::string notation(const DescPtr& d) { return d ? notation(*d) : std::string("?"); }

std::string notation(const Desc& d) {
  struct Visitor {
    std::string operator()(const PrimitiveDesc& p) const { return std::string(primitive_name(p.kind)); }
    std::string operator()(const ListDesc& l) const { return element_text(l.element) + "[]"; }
    std::string operator()(const MapDesc& m) const { return "{" + notation(m.key) + ": " + notation(m.value) + "}"; }
    std::string operator()(const RecordDesc&) const { return "record"; }
    std::string operator()(const EnumDesc&) const { return "enumeration"; }
    std::string operator()(const TupleDesc& t) const {
      if (t.elements.empty()) return "null";
      std::string out = "(";
      for (std::size_t i = 0; i < t.elements.size(); ++i) out += (i ? ", " : "") + notation(t.elements[i]);
      return out + ")";
    }
    std::string operator()(const NullableDesc& n) const { return notation(n.inner) + " | null"; }
    std::string operator()(const IntersectionDesc& x) const {
      std::string out;
      for (std::size_t i = 0; i < x.parts.size(); ++i) out += (i ? " & " : "") + notation(x.parts[i]);
      return out;
    }
    std::string operator()(const GenericDesc& g) const { return g.name; }
    std::string operator()(const ReferenceDesc& r) const {
      auto arg = [&](std::size_t i) { return r.generics.size() > i ? r.generics[i].type : DescPtr(); };
      if (r.identity == kStringIdentity) return "string";
      if (r.identity == kListIdentity) return element_text(arg(0)) + "[]";
      if (r.identity == kMapIdentity) return "{" + notation(arg(0)) + ": " + notation(arg(1)) + "}";
      std::string out = name_of_identity(r.identity);
      if (!r.generics.empty()) {
        out += '<';
        for (std::size_t i = 0; i < r.generics.size(); ++i) out += (i ? ", " : "") + notation(r.generics[i].type);
        out += '>';
      }
      return out;
    }
  };
  return std::visit(Visitor{}, d.value);
}

}  // namespace brindlecrest::core::json::types
