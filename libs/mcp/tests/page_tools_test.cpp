#include "mcp/page_tools.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/value.hpp"

namespace brindlecrest::mcp::tools {
namespace {

namespace json = core::json;

std::string parse_action(std::string_view args_json) {
  auto v = json::parse(args_json);
  EXPECT_TRUE(v) << args_json;
  auto a = parse_page_action(v->object_members());
  if (!a) return "ERR " + a.error().text;
  std::string out(a->name());
  if (a->fast) out += " fast";
  if (!a->selector.empty()) out += " sel=" + a->selector;
  if (a->kind == PageAction::Kind::Type) out += " text=" + a->text;
  if (a->kind == PageAction::Kind::Scroll) out += " dy=" + std::to_string(static_cast<long long>(a->delta_y));
  if (a->kind == PageAction::Kind::Wait) out += " ms=" + std::to_string(a->ms);
  return out;
}

TEST(PageActions, ArgumentsAreCheckedBeforeAnyBrowserIsTouched) {
  const std::string long_sel(1000, 'a');
  struct Case {
    std::string args;
    std::string expected;
  } cases[] = {
      {R"({"action_type":"click","selector":"  #go  "})", "click sel=#go"},
      {R"({"action_type":"Click","selector":"#go"})",
       "ERR Unknown action_type 'Click'. Use one of: click, type, hover, scroll, wait."},
      {R"({"selector":"#go"})", "ERR Missing required parameter: action_type"},
      {R"({"action_type":"type"})", "ERR Missing required parameter: selector"},
      {R"({"action_type":"type","selector":"   ","text":"x"})", "ERR selector must be a non-empty CSS selector"},
      {R"({"action_type":"type","selector":" )" + long_sel + R"( ","text":""})", "type sel=" + long_sel + " text="},
      {R"({"action_type":"hover","selector":")" + long_sel + "b\"}", "ERR selector is longer than 1000 characters"},
      {R"({"action_type":"type","selector":"#q"})", "ERR Missing required parameter: text"},
      {R"({"action_type":"type","selector":"#q","text":")" + std::string(10001, 'x') + "\"}",
       "ERR text is longer than 10000 characters: 'type' replaces what the field holds, so a text split over several "
       "calls leaves only its last piece. Give a text of at most 10000 characters, in one call."},
      {R"({"action_type":"scroll","delta_y":0})",
       "ERR delta_y must be a non-zero number of pixels, at most 10000 in either direction"},
      {R"({"action_type":"scroll","delta_y":10000.5})",
       "ERR delta_y must be a non-zero number of pixels, at most 10000 in either direction"},
      {R"({"action_type":"scroll","delta_y":-10000})", "scroll dy=-10000"},
      {R"({"action_type":"scroll","delta_y":"100"})", "ERR Missing or invalid number parameter: delta_y"},
      // A call must end within the 60 s a client waits for it, settling and reading the page included.
      {R"({"action_type":"wait","ms":40000})", "wait ms=40000"},
      {R"({"action_type":"wait","ms":0})", "ERR ms must be between 1 and 40000"},
      {R"({"action_type":"wait","ms":60000})", "ERR ms must be between 1 and 40000"},
      {R"({"action_type":"type","selector":"#q","text":")" + std::string(max_typed_chars_per_call(), 'x') + "\"}",
       "type sel=#q text=" + std::string(max_typed_chars_per_call(), 'x')},
      // Past what a person's pace types within the call's time, the text goes in fast, whole.
      {R"({"action_type":"type","selector":"#q","text":")" + std::string(max_typed_chars_per_call() + 1, 'x') + "\"}",
       "type fast sel=#q text=" + std::string(max_typed_chars_per_call() + 1, 'x')},
      {R"({"action_type":"type","selector":"#q","text":")" + std::string(10000, 'x') + "\"}",
       "type fast sel=#q text=" + std::string(10000, 'x')},
      {R"({"action_type":"wait","ms":1.5})", "ERR Missing or invalid unsigned integer parameter: ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_action(c.args), c.expected) << c.args.substr(0, 80);
}

TEST(PageActions, OnlyPlainWebAddressesAreOpened) {
  EXPECT_EQ(check_navigation_url("https://shop.test/a"), std::nullopt);
  EXPECT_EQ(check_navigation_url("{{start_url}}"),
            "Invalid URL: parameter placeholders are not accepted, give the address itself.");
  EXPECT_EQ(check_navigation_url("file:///etc/passwd"),
            "Invalid URL: only http and https URLs can be opened, not 'file:'.");
  EXPECT_EQ(check_navigation_url("https://me:pw@shop.test/"),
            "Invalid URL: the URL must not contain a user name or password.");
  EXPECT_EQ(check_navigation_url(""), "Invalid URL: the URL is empty.");
  // Where the agent would ask the user, the tool server has nobody to ask.
  for (const char* local : {"http://127.0.0.1:41234/", "http://192.168.1.1/", "http://10.0.0.1/", "http://localhost/"})
    EXPECT_TRUE(check_navigation_url(local).value_or("").ends_with(
        " is an address on this computer or the local network, and nobody is asked here whether an assistant may "
        "open it; open such a page yourself in Brindlecrest Desktop."))
        << local;
  EXPECT_EQ(check_navigation_url("http://169.254.169.254/latest/meta-data/"),
            "Invalid URL: 169.254.169.254 is a link-local address, where a cloud machine hands out its credentials; "
            "it is never opened.");
  EXPECT_EQ(check_navigation_url("chrome://version"),
            "Invalid URL: only http and https URLs can be opened, not 'chrome:'.");
}

}  // namespace
}  // namespace brindlecrest::mcp::tools
