#include "desktop/dto/wire.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace brindlecrest::desktop::dto {
namespace {

InvokeArgs args(std::string_view payload) { return InvokeArgs::parse("list_profiles", payload).value(); }

TEST(InvokeArgs, RequiredArgumentsMustBePresentAndRead) {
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
    EXPECT_EQ(r.error().kind, std::string_view(c.key) == "absent" ? ArgumentError::Kind::Missing : ArgumentError::Kind::Invalid);
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST(InvokeArgs, AnOptionalArgumentLeftOutOrNullIsNotGiven) {
  auto a = args(R"({"customUrl":null,"mode":"chrome"})");
  EXPECT_EQ(a.optional<std::string>("customUrl").value(), std::nullopt);
  EXPECT_EQ(a.optional<std::string>("profileId").value(), std::nullopt);
  EXPECT_EQ(a.optional<std::string>("mode").value(), "chrome");
  EXPECT_FALSE(args(R"({"customUrl":5})").optional<std::string>("customUrl").has_value());
}

TEST(InvokeArgs, ARepeatedArgumentKeepsItsLastValueButARecordSeesItsRepeats) {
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
    const bool json = payload[0] == '[' || payload[0] == 'n' || payload[0] == '"';
    EXPECT_EQ(r.error().kind, json ? ArgumentError::Kind::NotObject : ArgumentError::Kind::NotJson);
    EXPECT_NE(r.error().text.find("command `stop_profile`"), std::string::npos) << r.error().text;
  }
}

TEST(ReadDocument, OnlyWhiteSpaceMayFollowAndNestingIsBounded) {
  EXPECT_EQ(read_document<std::vector<std::uint32_t>>(" \t[1,2]\r\n").value(), (std::vector<std::uint32_t>{1, 2}));
  auto trailing = read_document<std::vector<std::uint32_t>>("[1] x");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().kind, core::json::JsonErrorKind::TrailingCharacters);
  EXPECT_EQ(read_document<std::string>("").error().kind, core::json::JsonErrorKind::Syntax);
  auto nest = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(read_document<core::json::Value>(nest(128)).has_value());
  EXPECT_EQ(read_document<core::json::Value>(nest(129)).error().kind, core::json::JsonErrorKind::RecursionLimit);
}

}  // namespace
}  // namespace brindlecrest::desktop::dto
