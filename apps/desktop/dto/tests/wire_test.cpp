/*
 * Pins down which command payloads InvokeArgs accepts, how single arguments are then read, and the
 * kinds and texts of refusals. Tests of single arguments parse their payload through args() and
 * then ask for values by key. Tests of refused payloads call InvokeArgs::parse directly, since
 * they need its error. The last test covers read_document, which reads a whole text into one type
 * with no command name and no budget of values.
 */
#include "desktop/dto/wire.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindlecrest::desktop::dto {
namespace {

// Calls value() without a check, so the payload must be one that parse accepts. The fixed command
// name is the one quoted in the expected refusal texts below.
InvokeArgs args(std::string_view payload) { return InvokeArgs::parse("list_profiles", payload).value(); }

TEST(InvokeArgs, RequiredArgumentsMustBePresentAndRead) {
  // Number forms are not converted: 2.0 is refused as u32 although it is whole, and so is the
  // string "2".
  auto a = args(R"({"limit":2,"name":"x","big":2.0,"text":"2","neg":-1,"none":null})");
  EXPECT_EQ(a.required<std::uint32_t>("limit").value(), 2u);
  EXPECT_EQ(a.required<std::string>("name").value(), "x");
  struct Case {
    const char* key;
    const char* text;
  } refused[] = {
      {"absent",
       "invalid args `absent` for command `list_profiles`: command list_profiles missing required key absent"},
      {"big", "invalid args `big` for command `list_profiles`: invalid type: floating point `2.0`, expected u32"},
      {"text", "invalid args `text` for command `list_profiles`: invalid type: string \"2\", expected u32"},
      {"neg", "invalid args `neg` for command `list_profiles`: invalid value: integer `-1`, expected u32"},
      {"none", "invalid args `none` for command `list_profiles`: invalid type: null, expected u32"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.key);
    auto r = a.required<std::uint32_t>(c.key);
    ASSERT_FALSE(r.has_value());
    // Missing is kept for a key that is not in the payload. `none` is present with null, so a
    // required read finds it and fails on its type.
    EXPECT_EQ(r.error().kind, std::string_view(c.key) == "absent" ? ArgumentError::Kind::Missing : ArgumentError::Kind::Invalid);
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST(InvokeArgs, AnOptionalArgumentLeftOutOrNullIsNotGiven) {
  auto a = args(R"({"customUrl":null,"mode":"chrome"})");
  EXPECT_EQ(a.optional<std::string>("customUrl").value(), std::nullopt);
  EXPECT_EQ(a.optional<std::string>("profileId").value(), std::nullopt);
  EXPECT_EQ(a.optional<std::string>("mode").value(), "chrome");
  // A value that is given with the wrong type is an error; it does not become nullopt the way null
  // does.
  EXPECT_FALSE(args(R"({"customUrl":5})").optional<std::string>("customUrl").has_value());
}

TEST(InvokeArgs, ARepeatedArgumentKeepsItsLastValueButARecordSeesItsRepeats) {
  // The second `ids` replaces the first instead of extending it, so the result is b, c and not a,
  // b, c.
  auto a = args(R"({"ids":["a"],"ids":["b","c"],"modes":{"p":"chrome","p":"light"}})");
  EXPECT_EQ(a.required<std::vector<std::string>>("ids").value(), (std::vector<std::string>{"b", "c"}));
  // A map argument keeps the later entry of a repeated key.
  auto modes = a.required<std::map<std::string, std::string>>("modes").value();
  EXPECT_EQ(modes.at("p"), "light");
}

TEST(InvokeArgs, ThePayloadIsOneJsonObject) {
  for (const char* payload : {"[1]", "null", "\"x\"", "{", "{} x", ""}) {
    SCOPED_TRACE(payload);
    auto r = InvokeArgs::parse("stop_profile", payload);
    ASSERT_FALSE(r.has_value());
    // The first three payloads are complete JSON values of other types. The last three are not
    // JSON: `{} x` starts as an object and fails on the text after it, and for the empty payload
    // payload[0] is the terminating null character.
    const bool json = payload[0] == '[' || payload[0] == 'n' || payload[0] == '"';
    EXPECT_EQ(r.error().kind, json ? ArgumentError::Kind::NotObject : ArgumentError::Kind::NotJson);
    EXPECT_NE(r.error().text.find("command `stop_profile`"), std::string::npos) << r.error().text;
  }
}

// A text of small numbers or keys builds a tree tens of times its size: past a floor, the
// values it may hold follow its length. Anything but an object is refused unbuilt, whatever it
// holds.
TEST(InvokeArgs, TheValuesOfTheArgumentsAreBoundedByTheirSize) {
  // list(3) gives [0,0,0]: n numbers in 2n + 1 bytes, close to the densest text a number of values
  // can have.
  const auto list = [](std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += i ? ",0" : "0";
    return out + "]";
  };
  const auto zeros = [&](std::size_t n) { return R"({"a":)" + list(n) + "}"; };
  // keys(2) gives {"k0":0,"k1":0}. The keys are distinct, so the case does not depend on how
  // repeats are counted.
  const auto keys = [](std::size_t n) {
    std::string out = "{";
    for (std::size_t i = 0; i < n; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return out + "}";
  };
  struct Case {
    std::string what;
    std::string payload;
    std::optional<ArgumentError::Kind> refused;
  };
  // The budget is 262144 plus one value per 128 bytes. zeros(200'000) has 400007 bytes and may
  // hold 262144 + 3125 = 265269 values, which is enough; zeros(300'000) has 600007 bytes and may
  // hold 266831, which is not. The 32 MiB string alone adds another 262144, so the same 300000
  // numbers fit beside it. The bare array is refused for its type before a budget is worked out.
  const Case cases[] = {
      {"numbers within the floor", zeros(200'000), std::nullopt},
      {"numbers past it", zeros(300'000), ArgumentError::Kind::TooLarge},
      {"keys past it", keys(300'000), ArgumentError::Kind::TooLarge},
      {"a long text with numbers in proportion",
       R"({"s":")" + std::string(std::size_t{32} << 20, 'a') + R"(","n":)" + list(300'000) + "}", std::nullopt},
      {"an array past it", list(1'000'000), ArgumentError::Kind::NotObject},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = InvokeArgs::parse("create_profile", c.payload);
    // Accepted cases stop here, because the checks below read error(), which a successful result
    // does not have.
    if (!c.refused) {
      EXPECT_TRUE(r.has_value()) << r.error().text;
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, *c.refused) << r.error().text;
    EXPECT_NE(r.error().text.find("command `create_profile`"), std::string::npos) << r.error().text;
  }
}

TEST(ReadDocument, OnlyWhiteSpaceMayFollowAndNestingIsBounded) {
  EXPECT_EQ(read_document<std::vector<std::uint32_t>>(" \t[1,2]\r\n").value(), (std::vector<std::uint32_t>{1, 2}));
  auto trailing = read_document<std::vector<std::uint32_t>>("[1] x");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().kind, core::json::JsonErrorKind::TrailingCharacters);
  EXPECT_EQ(read_document<std::string>("").error().kind, core::json::JsonErrorKind::Syntax);
  // nest(2) gives [[]]. The innermost empty array counts as a level too, so 128 pairs are the
  // deepest text accepted and 129 the first refused.
  auto nest = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(read_document<core::json::Value>(nest(128)).has_value());
  EXPECT_EQ(read_document<core::json::Value>(nest(129)).error().kind, core::json::JsonErrorKind::RecursionLimit);
}

}  // namespace
}  // namespace brindlecrest::desktop::dto
