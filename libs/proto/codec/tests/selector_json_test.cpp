#include "proto/codec/selector_json.hpp"

#include "core/json/value.hpp"
#include "json_cases.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brindlecrest::proto::codec {
namespace {

namespace json = core::json;

using testing::Case;
using testing::expect_outcome;
using testing::parse;

TEST(SelectorJson, TriSelectorReadingFromValueAndText) {
  const Case cases[] = {
      {R"({"primary_selector":"#login-btn","fallback_xpath":""})", ""},
      {R"({"primary_selector":"a","fallback_xpath":"b","semantic_anchor":null,"extra":[1,{"x":null}]})", ""},
      {R"(["a","b",null])", ""},
      {R"(["a","b"])", "invalid length 2, expected struct TriSelector with 3 elements"},
      {R"({"primary_selector":"a"})", "missing field `fallback_xpath`"},
      {R"({})", "missing field `primary_selector`"},
      {R"({"primary_selector":"a","fallback_xpath":null})", "invalid type: null, expected a string"},
      {R"({"Primary_Selector":"a","primaryselector":"a","fallback_xpath":"b"})", "missing field `primary_selector`"},
      {R"({"primary_selector":"a","fallback_xpath":"b","semantic_anchor":"x"})",
       "invalid type: string \"x\", expected struct SemanticAnchor"},
      {R"("a")", "invalid type: string \"a\", expected struct TriSelector"},
  };
  for (const auto& c : cases) {
    auto v = tri_selector_from_value(parse(c.input));
    auto t = tri_selector_from_text(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(v.has_value()) << c.input << ": " << v.error().message;
      ASSERT_TRUE(t.has_value()) << c.input << ": " << t.error().display();
      EXPECT_EQ(*v, *t);
      EXPECT_FALSE(v->semantic_anchor.has_value());
    } else {
      ASSERT_FALSE(v.has_value()) << c.input;
      EXPECT_EQ(v.error().message, c.error) << c.input;
      ASSERT_FALSE(t.has_value()) << c.input;
      EXPECT_EQ(t.error().message, c.error) << c.input;
      EXPECT_TRUE(t.error().has_position());
    }
  }
}

TEST(SelectorJson, RepeatedKeysAndOverlongArraysDependOnTheInput) {
  // Only text can repeat a key; a parsed value has kept the last one.
  auto dup = tri_selector_from_text(
      R"({"primary_selector":"a","fallback_xpath":"b","semantic_anchor":null,"semantic_anchor":null})");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message, "duplicate field `semantic_anchor`");

  auto long_value = tri_selector_from_value(parse(R"(["a","b",null,1])"));
  ASSERT_FALSE(long_value.has_value());
  EXPECT_EQ(long_value.error().message, "invalid length 4, expected fewer elements in array");
  auto long_text = tri_selector_from_text(R"(["a","b",null,1])");
  ASSERT_FALSE(long_text.has_value());
  EXPECT_EQ(long_text.error().message, "trailing characters");
}

TEST(SelectorJson, AnchorsAndPoints) {
  const Case anchors[] = {
      {R"({"tag_name":"BUTTON","text_content":"Đăng nhập","aria_label":"","aria_role":"button","nearby_label":""})",
       ""},
      {R"(["A","","","",null,""])", ""},
      {R"(["A","","","",[0.5,0.5],""])", ""},
      {R"(["A","","","",null])", "invalid length 5, expected struct SemanticAnchor with 6 elements"},
      {R"({"tag_name":"A","text_content":"","aria_label":"","aria_role":""})", "missing field `nearby_label`"},
      {R"({"tag_name":null,"text_content":"","aria_label":"","aria_role":"","nearby_label":""})",
       "invalid type: null, expected a string"},
      {R"({"tag_name":"A","text_content":"","aria_label":"","aria_role":"","nearby_label":"","relative_pos":true})",
       "invalid type: boolean `true`, expected struct NormalizedPoint"},
  };
  for (const auto& c : anchors) {
    expect_outcome(semantic_anchor_from_value(parse(c.input)), c);
  }

  const Case points[] = {
      {R"({"u":1,"v":0})", ""},
      {R"({"u":-1,"v":0.5e0,"x":3})", ""},
      {R"([0.25,0.75])", ""},
      {R"([0.25])", "invalid length 1, expected struct NormalizedPoint with 2 elements"},
      {R"({"u":"0.5","v":0})", "invalid type: string \"0.5\", expected f32"},
      {R"({"u":0.5})", "missing field `v`"},
      {R"({"u":null,"v":0})", "invalid type: null, expected f32"},
      // Beyond the 32-bit range: held as an infinity it would be written as null and never read back.
      {R"({"u":1e40,"v":0})", "invalid value: floating point `inf`, expected f32"},
      {R"({"u":0,"v":-1e39})", "invalid value: floating point `-inf`, expected f32"},
  };
  for (const auto& c : points) {
    expect_outcome(normalized_point_from_value(parse(c.input)), c);
  }
  auto one = normalized_point_from_value(parse(R"({"u":1,"v":0})"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (NormalizedPoint{1.0f, 0.0f}));
}

TEST(SelectorJson, NonFinitePointsAreRefusedWhereverTheyAreNested) {
  auto text = tri_selector_from_text(
      R"({"primary_selector":"a","fallback_xpath":"b","semantic_anchor":)"
      R"({"tag_name":"A","text_content":"","aria_label":"","aria_role":"","relative_pos":[0.5,1e300],"nearby_label":""}})");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, "invalid value: floating point `inf`, expected f32");
}

TriSelector full_selector() {
  return TriSelector{
      "#login-btn", "//button[normalize-space()='Đăng nhập']",
      SemanticAnchor{"BUTTON", "Đăng nhập", "Sign \"in\"", "button", NormalizedPoint{0.1f, 0.2f}, "Mật khẩu"}};
}

TEST(SelectorJson, CompactTextKeepsDeclarationOrderAndWritesAbsentAsNull) {
  EXPECT_EQ(tri_selector_to_json(TriSelector{"#a", "", std::nullopt}),
            R"({"primary_selector":"#a","fallback_xpath":"","semantic_anchor":null})");
  EXPECT_EQ(tri_selector_to_json(full_selector()),
            R"({"primary_selector":"#login-btn","fallback_xpath":"//button[normalize-space()='Đăng nhập']",)"
            R"("semantic_anchor":{"tag_name":"BUTTON","text_content":"Đăng nhập","aria_label":"Sign \"in\"",)"
            R"("aria_role":"button","relative_pos":{"u":0.1,"v":0.2},"nearby_label":"Mật khẩu"}})");

  std::string out = "{";
  append_semantic_anchor_member(out, "anchor", std::nullopt, true);
  append_bounding_box_member(out, "bounding_box", BoundingBox{10, 20.5, 0, 300}, false);
  append_bounding_box_member(out, "none", std::nullopt, false);
  append_bounding_box_member(out, "far", BoundingBox{1e16, 0.00001, -1.5e-7, std::nan("")}, false);
  out += '}';
  EXPECT_EQ(out, R"({"anchor":null,"bounding_box":{"x":10.0,"y":20.5,"width":0.0,"height":300.0},"none":null,)"
                 R"("far":{"x":1e+16,"y":0.00001,"width":-1.5e-7,"height":null}})");
}

TEST(SelectorJson, ValueFormsSortKeysAndWidenPoints) {
  EXPECT_EQ(json::write_compact(tri_selector_to_value(full_selector())),
            R"({"fallback_xpath":"//button[normalize-space()='Đăng nhập']","primary_selector":"#login-btn",)"
            R"("semantic_anchor":{"aria_label":"Sign \"in\"","aria_role":"button","nearby_label":"Mật khẩu",)"
            R"("relative_pos":{"u":0.10000000149011612,"v":0.20000000298023224},"tag_name":"BUTTON",)"
            R"("text_content":"Đăng nhập"}})");
  EXPECT_EQ(json::write_compact(tri_selector_to_value(TriSelector{"a", "b", std::nullopt})),
            R"({"fallback_xpath":"b","primary_selector":"a","semantic_anchor":null})");
  EXPECT_EQ(json::write_compact(bounding_box_to_value(BoundingBox{1, 2, std::numeric_limits<double>::infinity(), 4})),
            R"({"height":4.0,"width":null,"x":1.0,"y":2.0})");
  EXPECT_EQ(json::write_compact(normalized_point_to_value(NormalizedPoint{0.25f, 0.75f})), R"({"u":0.25,"v":0.75})");
}

TEST(SelectorJson, EveryWriterReadsBack) {
  const TriSelector samples[] = {
      full_selector(),
      TriSelector{"", "", std::nullopt},
      TriSelector{"a", "b", SemanticAnchor{"", "", "", "", std::nullopt, ""}},
      TriSelector{"a", "b", SemanticAnchor{"A", "\n\t\x01", "", "", NormalizedPoint{-3.5f, 1e-7f}, ""}},
  };
  for (const auto& s : samples) {
    auto text = tri_selector_from_text(tri_selector_to_json(s));
    ASSERT_TRUE(text.has_value()) << text.error().display();
    EXPECT_EQ(*text, s);
    auto value = tri_selector_from_value(tri_selector_to_value(s));
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(*value, s);
  }
}

TEST(SelectorJson, LenientBoxReader) {
  EXPECT_FALSE(bounding_box_from_json(nullptr).has_value());
  struct BoxCase {
    std::string_view input;
    BoundingBox box;
  };
  const BoxCase cases[] = {
      {R"({"x":5,"width":"7"})", {5, 0, 0, 0}},
      {R"({"x":-2,"y":1.5,"width":18446744073709551615,"height":3,"other":1})", {-2, 1.5, 18446744073709551615.0, 3}},
      {"null", {0, 0, 0, 0}},
      {"[1,2,3,4]", {0, 0, 0, 0}},
      {R"("box")", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    json::Value v = parse(c.input);
    auto box = bounding_box_from_json(&v);
    ASSERT_TRUE(box.has_value()) << c.input;
    EXPECT_EQ(*box, c.box) << c.input;
  }
}

}  // namespace
}  // namespace brindlecrest::proto::codec
