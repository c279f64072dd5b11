/*
 * Pins what the JSON reading layer accepts and, for refused text, the kind, wording, line and
 * column of the error. Text goes to parse, which builds a tree with sorted keys, to parse_content,
 * which keeps text order and repeated keys, or to TextReader, which the caller drives key by key.
 * Limits on depth, bytes and value count come in through ParseOptions, and each is tried on both
 * sides of its boundary. The last test covers the message builders, which give plain strings
 * without a position.
 */
#include "core/json/errors.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brindlecrest::core::json {
namespace {

// Puts depth opening brackets before inner and as many closing ones after it, so nested(2, "7")
// gives [[7]]. With the default inner the innermost array is empty and the text holds depth arrays
// and nothing else.
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Columns start at 1, and column 0 means that nothing was read on that line. An error at the end
// of the text points at the last character read, not one past it: "[1" gives column 2. A bad
// number or escape is reported where it breaks: in "1.e3" that is the e at column 3, where a digit
// was needed.
TEST(JsonReader, RefusesMalformedTextWithPosition) {
  struct Case {
    std::string text;
    const char* display;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a BOM is not whitespace
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  {}", "trailing characters at line 3 column 3"},
      {"[1,2],", "trailing characters at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    // The ASSERT leaves the whole test on failure, so error() is not asked of a successful result.
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().display(), c.display);
  }
}

TEST(JsonReader, AcceptsWhitespaceEscapesAndSurrogatePairs) {
  auto v = parse(" \t\r\n{\"k\\u0041\" : [\"\\ud83d\\ude00\\/\\n\", 1e-400, -0]}\n\n ");
  ASSERT_TRUE(v.has_value()) << v.error().display();
  const Value* k = v->find("kA");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->array_items()[0].string(), "\xF0\x9F\x98\x80/\n");
  EXPECT_EQ(k->array_items()[1].f64_value(), 0.0);
  // Writing does not restore the input's escapes: the slash and the four-byte character come out
  // raw, while the newline is escaped again.
  EXPECT_EQ(write_compact(*v), "{\"kA\":[\"\xF0\x9F\x98\x80/\\n\",0.0,-0.0]}");
}

TEST(JsonReader, DepthLimitAtItsExactBoundary) {
  // 127 nested arrays still fit; the 128th is refused at its own opening bracket, hence column 128
  // below.
  EXPECT_TRUE(parse(nested(127)).has_value());
  auto deep = parse(nested(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, JsonErrorKind::RecursionLimit);
  EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 128");
  // The limit also holds for buffered content and can be lowered by the caller.
  EXPECT_FALSE(parse_content(nested(128)).has_value());
  // Objects count as levels just as arrays do. This text has three, so a limit of 2 refuses the
  // object and a limit of 3 lets it in: max_depth is the deepest level still allowed.
  EXPECT_FALSE(parse("[[{}]]", ParseOptions{.max_depth = 2}).has_value());
  EXPECT_TRUE(parse("[[{}]]", ParseOptions{.max_depth = 3}).has_value());
}

TEST(JsonReader, SizeGuard) {
  // The text is 9 bytes long with its two spaces, so a limit equal to the length passes and one
  // less refuses.
  auto v = parse("[1, 2, 3]", ParseOptions{.max_bytes = 8});
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().kind, JsonErrorKind::TooLarge);
  EXPECT_TRUE(parse("[1, 2, 3]", ParseOptions{.max_bytes = 9}).has_value());
}

// Every scalar and container counts once, at any depth, in both tree forms; the refusal comes at
// the first value past the budget, before the rest is built.
TEST(JsonReader, ValueBudget) {
  struct Case {
    std::string_view text;
    // Keys are not counted. The fifth case has two objects, one array, three scalars inside it and
    // -1.5, which makes 7. A repeated key's values count each time, so {"a":1,"a":2} costs 3
    // although the tree keeps one entry.
    std::size_t values;  // what it holds
  };
  const Case cases[] = {
      {"7", 1}, {"[]", 1}, {"{}", 1}, {"[1,2,3]", 4}, {R"({"a":{"b":[null,true,"s"]},"c":-1.5})", 7},
      {R"({"a":1,"a":2})", 3}, {"[[[[]]]]", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(parse(c.text, ParseOptions{.max_values = c.values}).has_value());
    EXPECT_TRUE(parse_content(c.text, ParseOptions{.max_values = c.values}).has_value());
    // For the single-value cases this budget is 0, which refuses the very first value; 0 does not
    // mean unlimited.
    auto over = parse(c.text, ParseOptions{.max_values = c.values - 1});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, JsonErrorKind::TooLarge);
    EXPECT_EQ(parse_content(c.text, ParseOptions{.max_values = c.values - 1}).error().kind, JsonErrorKind::TooLarge);
  }
  // The array and the 1 use up the budget of 2, so the refusal points at the 2 in column 4.
  auto at = parse("[1,2,3]", ParseOptions{.max_values = 2});
  ASSERT_FALSE(at.has_value());
  EXPECT_EQ(at.error().display(), "more values than the reading's budget at line 1 column 4");
  // A syntax error before the budget is reached is still the syntax error.
  EXPECT_EQ(parse("[1,]", ParseOptions{.max_values = 2}).error().kind, JsonErrorKind::Syntax);
}

TEST(JsonReader, SkipsValuesOfAnyDepthWithoutTheLimit) {
  // A tree of this text would be refused at level 128. Skipping builds nothing and passes all
  // 200,000 levels, including the object in the middle.
  std::string deep = "{\"skip\":" + nested(200'000, "{\"a\":[1,\"x\",null,true]}") + ",\"keep\":5}";
  TextReader r(deep);
  ASSERT_TRUE(r.begin_object().has_value());
  std::string key;
  std::optional<std::uint64_t> kept;
  // next_key gives false at the end of the object. Until then the value of each key has to be
  // consumed, by reading or by skipping, before the next key is asked for.
  while (true) {
    auto more = r.next_key(key);
    ASSERT_TRUE(more.has_value()) << more.error().display();
    if (!*more) break;
    if (key == "keep") {
      auto n = r.read_number();
      ASSERT_TRUE(n.has_value());
      kept = n->u;
    } else {
      auto s = r.skip_value();
      ASSERT_TRUE(s.has_value()) << s.error().display();
    }
  }
  EXPECT_TRUE(r.finish().has_value());
  EXPECT_EQ(kept, 5u);
  // A skipped value must still be well-formed.
  TextReader bad("{\"skip\":[1,{\"a\" 2}]}");
  ASSERT_TRUE(bad.begin_object().has_value());
  ASSERT_TRUE(bad.next_key(key).has_value());
  // The reader already stands behind the key, so the skip starts at the array. It fails at the 2
  // in column 17, where a colon was due.
  auto s = bad.skip_value();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().display(), "expected `:` at line 1 column 17");
}

TEST(JsonReader, AStructureSkipPassesWhatOnlyAStrictReadingRefuses) {
  struct Case {
    std::string value;
    // The strict skip also checks what strings and numbers mean: surrogates, control characters
    // and number range. The structure skip checks brackets, separators, string ends and number
    // grammar, so it passes 1e400 but not 01 or 1e. The last case hides an escaped quote, a
    // bracket and an escaped backslash in a string, none of which may end the value early.
    const char* strict;  // the strict skip's refusal; null: both skip it
  } cases[] = {
      {R"({"a":"\ud800"})", "unexpected end of hex escape at line 1 column 12"},
      {R"(["\udc00x",1])", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"({"k\ud800":1})", "unexpected end of hex escape at line 1 column 9"},
      {"[1e400,-1e400]", "number out of range at line 1 column 6"},
      {"\"tab\there\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {R"(["\"]\\",{"x":[]}])", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The trailing 7 shows where the skip stops: the offset must equal the value's length, before
    // the space, and the next read must get the 7.
    const std::string text = c.value + " 7";
    TextReader strict(text);
    auto s = strict.skip_value();
    if (c.strict) {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().display(), c.strict);
    } else {
      EXPECT_TRUE(s.has_value());
    }
    TextReader loose(text);
    ASSERT_TRUE(loose.skip_value_structure().has_value());
    EXPECT_EQ(loose.offset(), c.value.size());
    EXPECT_EQ(loose.read_number()->u, 7u);
  }
  // The structure itself is still checked.
  for (const char* bad : {R"({"a":"x)", R"({"a" 1})", "[1,]", "[01]", "[1e]", R"(["\)"}) {
    SCOPED_TRACE(bad);
    TextReader r(bad);
    // The last text ends on a backslash inside a string, so the skip has to notice the end of the
    // input in the middle of an escape.
    EXPECT_FALSE(r.skip_value_structure().has_value());
  }
}

TEST(JsonReader, ContentKeepsTextOrderAndDuplicates) {
  auto c = parse_content(R"({"b":1,"a":{"y":1,"x":2},"b":3})");
  ASSERT_TRUE(c.has_value());
  std::string text;
  append_compact(text, *c);
  EXPECT_EQ(text, R"({"b":1,"a":{"y":1,"x":2},"b":3})");
  EXPECT_EQ(c->find("b")->u64_value(), 3u);  // the last entry
  // Turning content into a value sorts the keys at each level and drops the first b, so the last
  // entry wins here as it does in find.
  EXPECT_EQ(write_compact(to_value(*c)), R"({"a":{"x":2,"y":1},"b":3})");
}

TEST(JsonReader, WriterOutputAlwaysReadsBack) {
  // The bytes of "bad" are not valid UTF-8, and the length 2 keeps the NUL, which would otherwise
  // end the string.
  Value v = Value::object({{"bad", "\xff\xfe"}, {"nan", std::nan("")}, {"ctl", std::string("\x00\x7f", 2)}});
  for (const std::string& text : {write_compact(v), write_pretty(v)}) {
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    // JSON has no NaN, so it is written as null and the number does not survive the round trip.
    EXPECT_TRUE(back->find("nan")->is_null());
  }
}

TEST(JsonErrors, MessagesAndFoundTexts) {
  std::string_view one[] = {"a"};
  std::string_view two[] = {"a", "b"};
  std::string_view three[] = {"a", "b", "c"};
  // The wording depends on the number of names: one stands alone, two are joined by "or", three
  // follow "one of", and none has its own sentence. Found floats keep their ".0", which tells 3.0
  // from the integer 3.
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {missing_field("id"), "missing field `id`"},
      {duplicate_field("id"), "duplicate field `id`"},
      {unknown_variant("X", one), "unknown variant `X`, expected `a`"},
      {unknown_variant("X", two), "unknown variant `X`, expected `a` or `b`"},
      {unknown_variant("X", three), "unknown variant `X`, expected one of `a`, `b`, `c`"},
      {unknown_variant("X", {}), "unknown variant `X`, there are no variants"},
      {unknown_field("k", {}), "unknown field `k`, there are no fields"},
      {unknown_field("k", two), "unknown field `k`, expected `a` or `b`"},
      {invalid_length(2, with_elements("struct WorkflowEdge", 4)),
       "invalid length 2, expected struct WorkflowEdge with 4 elements"},
      {invalid_length(3, elements_in_sequence(1)), "invalid length 3, expected 1 element in sequence"},
      {invalid_type(found_text(Value(3.0)), "u64"), "invalid type: floating point `3.0`, expected u64"},
      {invalid_value(found_text(Value(-1)), "u32"), "invalid value: integer `-1`, expected u32"},
      {invalid_type(found_text(Value("a\"b\\")), "a boolean"),
       "invalid type: string \"a\\\"b\\\\\", expected a boolean"},
      {invalid_type(found_text(Value(true)), "a string"), "invalid type: boolean `true`, expected a string"},
      {invalid_type(found_text(Value()), "a string"), "invalid type: null, expected a string"},
      {invalid_type(found_text(Value::empty_array()), "a map"), "invalid type: sequence, expected a map"},
      {invalid_type(found_text(Value::empty_object()), "a sequence"), "invalid type: map, expected a sequence"},
      {no_matching_form("MacroStepInput"), "data did not match any variant of untagged enum MacroStepInput"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace brindlecrest::core::json
