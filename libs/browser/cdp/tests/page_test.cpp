#include "browser/cdp/page.hpp"

#include "fake_devtools.hpp"
#include "run_support.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::browser::cdp {
namespace {

Json parse(const char* text) { return *core::json::parse(text); }

TEST(EvaluateValue, ReadsOnlyTextsWithContent) {
  struct Case {
    const char* reply;  // nullptr: no reply at all
    const char* expected;
  } cases[] = {
      {R"({"result":{"value":{"glVendor":"  Mesa  "}}})", "  Mesa  "},
      {R"({"result":{"value":{"glVendor":"\u00a0x\u3000"}}})", "\u00a0x\u3000"},
      {R"({"result":{"value":{"glVendor":""}}})", nullptr},
      {R"({"result":{"value":{"glVendor":" \t\u00a0\u2003\u3000 "}}})", nullptr},
      {R"({"result":{"value":{"glVendor":7}}})", nullptr},
      {R"({"result":{"value":"glVendor"}})", nullptr},
      {R"({"result":{}})", nullptr},
      {R"([1])", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply : "no reply");
    std::optional<Json> reply;
    if (c.reply) reply = parse(c.reply);
    auto got = evaluate_value(reply ? &*reply : nullptr, "glVendor");
    if (c.expected) {
      EXPECT_EQ(got, std::optional<std::string>(c.expected));
    } else {
      EXPECT_FALSE(got);
    }
  }
}

TEST(ExceptionMessage, Rules) {
  struct Case {
    const char* reply;
    const char* expected;  // nullptr: no exception
  } cases[] = {
      {R"({"result":{"type":"number","value":2}})", nullptr},
      {R"({"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: boom\n    at <anonymous>:1:7"}}})",
       "Error: boom\n    at <anonymous>:1:7"},
      {R"({"exceptionDetails":{"text":"Uncaught"}})", "Uncaught"},
      {R"({"exceptionDetails":{"text":"Uncaught","exception":{"value":42}}})", "42"},
      {R"({"exceptionDetails":{"exception":{"value":{"b":1,"a":2}}}})", R"({"a":2,"b":1})"},
      {R"({"exceptionDetails":{"text":""}})", ""},
      {R"({"exceptionDetails":{}})", "unknown JavaScript exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto got = exception_message(parse(c.reply));
    if (c.expected) {
      EXPECT_EQ(got, std::optional<std::string>(c.expected));
    } else {
      EXPECT_FALSE(got);
    }
  }
}

TEST(NavigationErrorText, Rules) {
  EXPECT_EQ(navigation_error_text(parse(R"({"frameId":"F","errorText":"net::ERR_NAME_NOT_RESOLVED"})")),
            std::optional<std::string>("net::ERR_NAME_NOT_RESOLVED"));
  EXPECT_FALSE(navigation_error_text(parse(R"({"errorText":"net::ERR_ABORTED"})")));
  EXPECT_FALSE(navigation_error_text(parse(R"({"errorText":""})")));
  EXPECT_FALSE(navigation_error_text(parse(R"({"isDownload":true,"errorText":"net::ERR_FAILED"})")));
  EXPECT_FALSE(navigation_error_text(parse(R"({"frameId":"F","loaderId":"L"})")));
}

TEST(CollectFrameIds, DepthFirstParentsFirst) {
  const Json tree = parse(R"({"frame":{"id":"main"},"childFrames":[
      {"frame":{"id":"first"},"childFrames":[{"frame":{"id":"first-child"}}]},
      {"childFrames":[{"frame":{"id":"orphan-child"}}]},
      {"frame":{"id":7}},
      {"frame":{"id":"second"},"childFrames":"nope"}]})");
  std::vector<std::string> ids{"already"};
  collect_frame_ids(tree, ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"already", "main", "first", "first-child", "orphan-child", "second"}));
}

TEST(PageHelpers, NavigateAndEvaluateAgainstAFakePage) {
  testing::FakeDevTools fake;
  std::vector<std::string> frames;
  std::mutex mu;
  fake.set_responder([&](const std::string& text) {
    std::lock_guard lock(mu);
    frames.push_back(text);
    auto frame = core::json::parse(text);
    const auto id = std::to_string(*frame->get_u64("id"));
    const auto url = frame->find("params")->get_string("url");
    if (url == "http://bad.invalid/")
      return std::vector<std::string>{"{\"id\":" + id + ",\"result\":{\"errorText\":\"net::ERR_NAME_NOT_RESOLVED\"}}"};
    if (url) return std::vector<std::string>{"{\"id\":" + id + ",\"result\":{\"frameId\":\"F\"}}"};
    return std::vector<std::string>{"{\"id\":" + id + ",\"result\":{\"result\":{\"type\":\"undefined\"}}}"};
  });
  auto client = *testing::run(CdpClient::connect(fake.ws_url()));
  auto bad = testing::run(navigate(client, "http://bad.invalid/"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "net::ERR_NAME_NOT_RESOLVED: navigation to 'http://bad.invalid/' failed");
  // The plain navigation does not read the reply.
  EXPECT_TRUE(testing::run(navigate(client, "http://bad.invalid/", NavigationCheck::kCommandOnly)));
  EXPECT_TRUE(testing::run(navigate(client, "http://good.test/")));
  auto value = testing::run(evaluate(client, "undefined"));
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->is_null());
  std::lock_guard lock(mu);
  EXPECT_EQ(
      frames.back(),
      R"({"id":4,"method":"Runtime.evaluate","params":{"awaitPromise":true,"expression":"undefined","returnByValue":true}})");
}

TEST(PageHelpers, BrowserForTargetNeedsPortAndPid) {
  CdpTarget target;
  auto r = testing::run(browser_for_target(target));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BrowserError::Kind::TargetNotFound);
}

}  // namespace
}  // namespace brindlecrest::browser::cdp
