#include "desktop/dto/profile_requests.hpp"

#include <gtest/gtest.h>

#include "desktop/dto/wire.hpp"
#include "read_support.hpp"

namespace brindlecrest::desktop::dto {
namespace {

using namespace testing;

TEST(CreateProfileDto, ObjectAndArrayForms) {
  auto only_name = read_ok<CreateProfileDto>(R"({"name":"a","unknown":{"x":[1]}})");
  EXPECT_EQ(only_name, CreateProfileDto{"a"});
  EXPECT_EQ(only_name.tags, std::nullopt);  // not given, rather than an empty list
  auto positional = read_ok<CreateProfileDto>(R"(["a",null,null,null,null,"1920x1080"])");
  CreateProfileDto expected{"a"};
  expected.screen_resolution = "1920x1080";
  EXPECT_EQ(positional, expected);
  // The proxy reads in either form.
  auto object_proxy = read_ok<CreateProfileDto>(R"({"name":"a","proxy":{"protocol":"socks5","host":"h","port":1}})");
  auto array_proxy = read_ok<CreateProfileDto>(R"({"name":"a","proxy":["socks5","h",1]})");
  EXPECT_EQ(object_proxy, array_proxy);
  ASSERT_TRUE(array_proxy.proxy);
  EXPECT_EQ(array_proxy.proxy->host, "h");
  ReadCase cases[] = {
      {R"({"name":"a","tags":null})", ""},
      {R"({"name":"a","tags":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"name":"a","tags":["x",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"name":" "})", ""},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({})", "missing field `name`"},
      {R"([])", "invalid length 0, expected struct CreateProfileDto with 11 elements"},
      {R"(["a",null,null,null,null,null,null,null,null,null,["t"]])", ""},
      {R"(["a",null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 12, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct CreateProfileDto"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<CreateProfileDto>(c.text), c.error) << c.text;
}

TEST(UpdateProfileDto, NeedsIdBeforeNameAndTakesTwelveValues) {
  ReadCase cases[] = {
      {R"({"id":"p"})", "missing field `name`"},
      {R"({})", "missing field `id`"},
      {R"({"name":"n"})", "missing field `id`"},
      {R"(["p","a",null,null,null,null,null,null,null,null,null,null])", ""},
      {R"(["p"])", "invalid length 1, expected struct UpdateProfileDto with 12 elements"},
      {R"(["p","a",null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 13, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct UpdateProfileDto"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<UpdateProfileDto>(c.text), c.error) << c.text;
  // The masked password read back keeps the stored one.
  auto edit = read_ok<UpdateProfileDto>(
      R"({"id":"p","name":"a","proxy":{"protocol":"http","host":"h","port":1,"password":"********","has_password":true}})");
  ASSERT_TRUE(edit.proxy);
  EXPECT_EQ(edit.proxy->password_after_edit("kept"), "kept");
}

TEST(ImportProfileDto, TagsAreOneText) {
  ReadCase cases[] = {
      {R"({"name":"a","tags":"x;y"})", ""},
      {R"({"name":"a","tags":["x"]})", "invalid type: sequence, expected a string"},
      // The array form of an older front end, without the system, notes and start address.
      {R"(["a","g","http://h:1","ua","[]","t"])", ""},
      {R"(["a","g","http://h:1","ua","[]","t","macOS","n","https://x.example"])", ""},
      {R"(["a","g","http://h:1","ua","[]","t",null,null,null,null])", "invalid length 10, expected fewer elements in array"},
      {R"({"group_name":"g"})", "missing field `name`"},
      {R"(3)", "invalid type: integer `3`, expected struct ImportProfileDto"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ImportProfileDto>(c.text), c.error) << c.text;
}

TEST(ProfileQuery, PageAndLimitAreStrictIntegers) {
  EXPECT_EQ(read_ok<ProfileQuery>(R"({"page":1,"limit":50})"), (ProfileQuery{1, 50}));
  ReadCase cases[] = {
      {R"({"page":"1","limit":50})", "invalid type: string \"1\", expected u32"},
      {R"({"page":1.0,"limit":50})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"page":-1,"limit":50})", "invalid value: integer `-1`, expected u32"},
      {R"({"page":4294967296,"limit":50})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"limit":50})", "missing field `page`"},
      {R"([1])", "invalid length 1, expected struct ProfileQuery with 5 elements"},
      {R"([1,2,"s",null,"RUNNING"])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ProfileQuery>(c.text), c.error) << c.text;
}

TEST(BatchCloneRequestDto, SwitchesDefaultToFalseButRefuseNull) {
  auto r = read_ok<BatchCloneRequestDto>(R"({"source_profile_ids":[],"copies_per_profile":2})");
  EXPECT_FALSE(r.randomize_fingerprint);
  EXPECT_FALSE(r.clone_cookies);
  ReadCase cases[] = {
      {R"({"source_profile_ids":["a"],"copies_per_profile":2,"clone_cookies":null})",
       "invalid type: null, expected a boolean"},
      {R"({"source_profile_ids":["a"],"copies_per_profile":2,"clone_cookies":true})", ""},
      {R"({})", "missing field `source_profile_ids`"},
      {R"({"source_profile_ids":["a"]})", "missing field `copies_per_profile`"},
      {R"([["a"],2])", ""},
      {R"([["a"],2,null,null,true,false,null,null,null])", ""},
      {R"([["a"]])", "invalid length 1, expected struct BatchCloneRequestDto with 9 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<BatchCloneRequestDto>(c.text), c.error) << c.text;
}

TEST(ProfileRequests, ArgumentRejectionsNameTheKeyAndTheCommand) {
  auto args = InvokeArgs::parse("create_profile", R"({"req":{"name":1}})").value();
  auto r = args.required<CreateProfileDto>("req");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "invalid args `req` for command `create_profile`: invalid type: integer `1`, expected a string");
  auto rows = InvokeArgs::parse("batch_import_profiles", R"({"rows":[{"name":"a"},["b"],{"tags":"x"}]})").value();
  EXPECT_EQ(rows.required<std::vector<ImportProfileDto>>("rows").error().text,
            "invalid args `rows` for command `batch_import_profiles`: missing field `name`");
}

}  // namespace
}  // namespace brindlecrest::desktop::dto
