/*
 * Exercises the JSON Value type together with its parser and its compact and pretty writers. Many
 * tests parse or build a value, change it, and compare the compact text, which works as a
 * fingerprint because object keys come out sorted. Others pin down number kinds, float and escape
 * spelling, and behaviour on very deep trees.
 */
#include "core/json/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brindlecrest::core::json {
namespace {

// A parse failure is recorded with the text and the error, then a null Value is returned so the
// test can carry on. The error is read only when there is no value.
Value parse_ok(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().display());
  return v ? std::move(v).value() : Value();
}

// The cases sit on the edges of the integer ranges. 18446744073709551615 is the largest unsigned
// 64-bit number, so one more becomes a float; -9223372036854775808 is the signed minimum, so one
// less does too. A point or exponent forces a float even for whole numbers, and -0 needs one to
// keep its sign.
TEST(JsonValue, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Kind kind;
  } cases[] = {
      {"0", Kind::U64},
      {"18446744073709551615", Kind::U64},
      {"18446744073709551616", Kind::F64},
      {"-1", Kind::I64},
      {"-9223372036854775808", Kind::I64},
      {"-9223372036854775809", Kind::F64},
      {"5.0", Kind::F64},
      {"5e0", Kind::F64},
      {"1e2", Kind::F64},
      {"-0", Kind::F64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_ok(c.text).kind(), c.kind);
  }
  EXPECT_EQ(parse_ok("-9223372036854775808").i64_value(), std::numeric_limits<std::int64_t>::min());
  // Kind is part of equality, so an integer never equals a float of the same size.
  EXPECT_FALSE(Value(5) == Value(5.0));
}

TEST(JsonValue, ObjectKeysAreSortedAndTheLastDuplicateWins) {
  Value v = parse_ok(R"({"b":1,"a":2,"c":{"z":0,"y":1},"a":3})");
  EXPECT_EQ(write_compact(v), R"({"a":3,"b":1,"c":{"y":1,"z":0}})");
  EXPECT_EQ(v.get_u64("a"), 3u);
  // Reading a missing key yields null instead of failing.
  EXPECT_EQ(v["missing"].kind(), Kind::Null);
  EXPECT_EQ(v.find("c")->get_u64("y"), 1u);
}

TEST(JsonValue, BuildersAndAccessors) {
  Value v = Value::object({{"id", 7}, {"name", "x"}, {"list", Value::array({1, -2, 2.5, nullptr, true})}});
  v.set("added", "later");
  v.set("id", 8);
  EXPECT_EQ(write_compact(v), R"({"added":"later","id":8,"list":[1,-2,2.5,null,true],"name":"x"})");
  EXPECT_EQ(v.get_string("name"), "x");
  // No conversion to text takes place: id holds a number, so the string getter returns nothing,
  // while the integer and float getters both accept 8.
  EXPECT_EQ(v.get_string("id"), std::nullopt);
  EXPECT_EQ(v.get_i64("id"), 8);
  EXPECT_EQ(v.get_f64("id"), 8.0);
  ASSERT_NE(v.get_array("list"), nullptr);
  EXPECT_EQ(v.get_array("list")->size(), 5u);
  EXPECT_TRUE(v.erase("added"));
  EXPECT_FALSE(v.contains("added"));
  // Starts as null and turns into an array on the first push_back.
  Value arr;
  arr.push_back(1);
  arr.push_back(Value::empty_object());
  EXPECT_EQ(write_compact(arr), "[1,{}]");
}

TEST(JsonValue, AssignsFromItsOwnChildren) {
  Value v = parse_ok(R"({"a":{"b":[1,{"c":2}]}})");
  // The source lives inside the destination, so assignment must secure the child before it
  // releases the old tree. The move below sets the same trap one level deeper.
  v = v["a"];
  EXPECT_EQ(write_compact(v), R"({"b":[1,{"c":2}]})");
  v = std::move(v.find("b")->array_items()[1]);
  EXPECT_EQ(write_compact(v), R"({"c":2})");
}

TEST(JsonValue, CopyAndCompareAreDeep) {
  Value a = parse_ok(R"({"k":[1,{"x":[2,3]}],"s":"t"})");
  Value b = a;
  EXPECT_TRUE(a == b);
  // Changes a nested object in the copy only. If the two shared nodes, the final check on a would
  // show x as 4.
  b.find("k")->array_items()[1].set("x", 4);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(write_compact(a), R"({"k":[1,{"x":[2,3]}],"s":"t"})");
}

// Copy, compare, print and destroy must survive trees far deeper than any stack.
TEST(JsonValue, DeepTreesDoNotRecurse) {
  constexpr int kDepth = 200'000;
  Value root;
  Value* at = &root;
  // Each step turns the current null into an array and moves to the new null inside it, giving
  // 200,000 nested arrays around one null.
  for (int i = 0; i < kDepth; ++i) at = &at->push_back(Value());
  Value copy = root;
  EXPECT_TRUE(copy == root);
  std::string text = write_compact(copy);
  // Every array adds two brackets and the innermost null four letters: 2 * 200,000 + 4 = 400,004.
  EXPECT_EQ(text.size(), 2u * kDepth + 4);
  Content content = to_content(root);
  EXPECT_EQ(to_value(content) == root, true);
}

// Whole floats keep a trailing .0, so they parse back as floats. Plain digits last up to 1e15 and
// the exponent form takes over at 1e16, with an explicit plus sign. Infinity and NaN have no JSON
// number and become null.
TEST(JsonWriter, FloatForms) {
  struct Case {
    double f;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.25, "0.25"},
      {100.0, "100.0"},
      {0.00001, "0.00001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {2.5e-7, "2.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write_compact(Value(c.f)), c.text);
  }
  std::string out;
  // Formats at 32-bit precision, so the digits stay short.
  append_f32(out, 0.1f);
  EXPECT_EQ(out, "0.1");
  // Widened into a value, a 32-bit float prints with the digits of the double.
  EXPECT_EQ(write_compact(Value(0.1f)), "0.10000000149011612");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    // A std::string, not a char pointer, so a case can contain a zero byte by giving its length.
    // The bad UTF-8 literals are split because b is a hex digit and would be absorbed into the
    // escape before it. In that case each of the four invalid bytes yields its own replacement
    // character.
    std::string in;
    const char* out;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1b\x1f", 3), R"("\u0001\u001b\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"/ é ✓ 😀", "\"/ é ✓ 😀\""},
      // Bad UTF-8 would give text our reader refuses.
      {"a\xff"
       "b\xed\xa0\x80",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::string text = write_compact(Value(c.in));
    EXPECT_EQ(text, c.out);
    EXPECT_TRUE(parse(text).has_value());
  }
}

TEST(JsonWriter, PrettyLayout) {
  Value v = parse_ok(R"({"b":[],"a":{"x":[1,{"y":null}],"e":{}}})");
  // Nesting indents by two spaces, empty containers stay on one line, and no newline follows the
  // last brace.
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"a\": {\n"
            "    \"e\": {},\n"
            "    \"x\": [\n"
            "      1,\n"
            "      {\n"
            "        \"y\": null\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"b\": []\n"
            "}");
  EXPECT_EQ(write_pretty(Value(3)), "3");
  EXPECT_EQ(write_pretty(Value::empty_array()), "[]");
}

}  // namespace
}  // namespace brindlecrest::core::json
