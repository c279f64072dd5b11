/*
 * Checks how C++ types are turned into entries of a TypeCollection. Each test starts with an empty
 * collection, fills it through describe, reference, list_of or map_of, and then inspects the
 * stored entries or their notation text. Filling is a side effect, so those calls must come before
 * any lookup, and their returned references are often discarded. The Tree record supplies
 * recursion and field flags, while the toy enums supply variant layouts.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/type_describe.hpp"
#include "toy_records.hpp"

namespace tree {
// A type that refers to itself through a field.
struct Tree {
  std::string label;
  // A vector of the still incomplete Tree is allowed as a member since C++17, provided Tree is
  // complete before the vector's members are used.
  std::vector<Tree> children;
  std::optional<std::string> note;
};
}  // namespace tree

namespace brindlecrest::core::json {
template <>
struct Record<tree::Tree> {
  using R = tree::Tree;
  static constexpr std::string_view name = "Tree";
  static constexpr std::string_view module = "toy::tree";
  static constexpr std::string_view doc = " A labelled tree.";
  // The three entries cover three presence cases: required, defaulted, and optional but left out
  // when empty. The flag test below depends on exactly these modifiers.
  static constexpr auto fields = std::tuple{
      field("label", &R::label).doc(" The shown text."),
      field("children", &R::children).defaulted(),
      field("note", &R::note).optional().omit_when_absent(),
  };
};
}  // namespace brindlecrest::core::json

namespace brindlecrest::core::json::types {
namespace {

// The fatal ASSERT macros need a void function, so a missing name records a failure and returns a
// static empty entry, which keeps the reference valid. Otherwise the result comes from the
// collection, which must outlive it.
const NamedType& named(const TypeCollection& c, std::string_view name) {
  const NamedType* t = c.find_by_name(name);
  EXPECT_NE(t, nullptr) << name;
  static const NamedType kNone;
  return t ? *t : kNone;
}

// Expects a record with named fields; std::get throws for any other shape. An unknown name records
// a failure and falls back to the first field, so the record must have at least one.
const NamedField& field(const NamedType& t, std::string_view name) {
  const auto& fields = std::get<std::vector<NamedField>>(std::get<RecordDesc>(t.definition->value).fields);
  for (const auto& f : fields) {
    if (f.name == name) return f;
  }
  ADD_FAILURE() << "no field " << name;
  return fields.front();
}

bool has(const Attributes& a, std::string_view name) { return a.contains(name); }

TEST(TypeCollection, ATypeThatRefersToItselfIsHeldOnceWithAPlainInnerReference) {
  TypeCollection c;
  DescPtr ref = describe<tree::Tree>(c);
  EXPECT_EQ(notation(ref), "Tree");
  const NamedType& t = named(c, "Tree");
  EXPECT_EQ(t.identity, "toy::tree::Tree");
  EXPECT_EQ(t.docs, " A labelled tree.");
  EXPECT_EQ(notation(field(t, "children").field.type), "Tree[]");
  // Recursion ends one level down: the list around the children is expanded in place, but its
  // element is a plain reference that names Tree by identity.
  const auto& list = std::get<ReferenceDesc>(field(t, "children").field.type->value);
  EXPECT_TRUE(list.inline_definition);
  EXPECT_EQ(std::get<ReferenceDesc>(list.generics.at(0).type->value).identity, "toy::tree::Tree");
  EXPECT_FALSE(std::get<ReferenceDesc>(list.generics.at(0).type->value).inline_definition);

  // Describing Tree already stored the list of Tree for its children field, so neither call below
  // may add an entry.
  const std::size_t before = c.size();
  (void)describe<tree::Tree>(c);
  (void)describe<std::vector<tree::Tree>>(c);
  EXPECT_EQ(c.size(), before);
}

TEST(TypeCollection, FieldFlagsCarryPresenceAndAbsence) {
  TypeCollection c;
  (void)describe<tree::Tree>(c);
  const NamedType& t = named(c, "Tree");
  EXPECT_EQ(field(t, "label").field.docs, " The shown text.");
  EXPECT_TRUE(field(t, "label").field.attributes.empty());
  EXPECT_TRUE(has(field(t, "children").field.attributes, "default"));
  // A default only says the key may be missing on input; leaving it out on output is a separate
  // flag, which note has and children lacks.
  EXPECT_FALSE(has(field(t, "children").field.attributes, "skip_if_none"));
  const auto& note = field(t, "note").field;
  EXPECT_EQ(notation(note.type), "string | null");
  EXPECT_TRUE(has(note.attributes, "default"));
  EXPECT_TRUE(has(note.attributes, "skip_if_none"));
}

TEST(TypeCollection, AFailingCallbackLeavesNoPlaceholder) {
  TypeCollection c;
  // The return type is spelled out because Err alone would not deduce to the Result that reference
  // expects.
  auto failing = [](TypeCollection&, NamedType&) -> Result<void, DescribeError> { return Err(DescribeError{"no"}); };
  auto r = c.reference("m::Broken", {}, false, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "no");
  EXPECT_EQ(c.find("m::Broken"), nullptr);
  auto working = [](TypeCollection&, NamedType& t) -> Result<void, DescribeError> {
    t.name = "Broken";
    t.definition = unit();
    return {};
  };
  // Reuses the identity that failed above. A leftover placeholder could pass for a finished entry
  // and keep this callback from filling in the definition.
  ASSERT_TRUE(c.reference("m::Broken", {}, false, working));
  EXPECT_NE(c.find("m::Broken"), nullptr);
}

TEST(TypeCollection, GenericBuiltInsAreHeldOncePerArgumentList) {
  TypeCollection c;
  (void)c.list_of(c.string_type());
  (void)c.list_of(c.string_type());
  (void)c.list_of(make(PrimitiveDesc{Primitive::U32}));
  (void)c.map_of(c.string_type(), make(PrimitiveDesc{Primitive::Bool}));
  // The string type, two lists and one map.
  EXPECT_EQ(c.size(), 4u);
  EXPECT_EQ(notation(c.map_of(c.string_type(), make(NullableDesc{c.string_type()}))), "{string: string | null}");
  EXPECT_EQ(notation(TypeCollection::json_value()), "JsonValue");
}

TEST(TypeCollection, EnumerationLayoutsBecomeContainerAttributes) {
  TypeCollection c;
  (void)describe<toy::NodeKind>(c);
  (void)describe<toy::Button>(c);
  // Lookup goes by the name in the Enum specialisation, which is why Button is found as
  // MouseButton further down.
  const auto& kind = std::get<EnumDesc>(named(c, "NodeKind").definition->value);
  // Fatal on purpose, since the checks below index into the variants.
  ASSERT_FALSE(kind.variants.empty());
  EXPECT_EQ(std::get<std::string>(kind.attributes.at("tag")), "type");
  EXPECT_EQ(std::get<std::string>(kind.attributes.at("content")), "config");
  EXPECT_EQ(std::get<std::vector<std::string>>(kind.variants[0].second.attributes.at("aliases")),
            std::vector<std::string>{"begin"});
  EXPECT_TRUE(std::holds_alternative<std::vector<FieldRecord>>(kind.variants[1].second.fields));  // Wait: one value
  EXPECT_TRUE(std::holds_alternative<std::vector<NamedField>>(kind.variants[2].second.fields));   // Call: its fields
  const auto& button = std::get<EnumDesc>(named(c, "MouseButton").definition->value);
  // A plain C++ enum has no tag or content keys, so its container has no attributes and its
  // variants have no fields.
  EXPECT_TRUE(button.attributes.empty());
  for (const auto& [name, v] : button.variants) EXPECT_TRUE(std::holds_alternative<NoFields>(v.fields)) << name;
}

}  // namespace
}  // namespace brindlecrest::core::json::types
