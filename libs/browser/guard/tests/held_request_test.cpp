#include "browser/guard/held_request.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/guard/tests/fake_browser.hpp"

namespace brindlecrest::browser::guard {
namespace {

using cdp::testing::run;
using testing::connect;
using testing::FakeBrowser;

constexpr const char* kWindowsUa =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36";

std::shared_ptr<FingerprintGuardState> windows_state(std::shared_ptr<CdpClient> client = nullptr) {
  auto s = std::make_shared<FingerprintGuardState>();
  FingerprintConfig f;
  f.os_platform = "Windows";
  s->identity = f;
  s->user_agent = launch::user_agent_profile(&f, {"156.0.8078.149", 156}, std::nullopt);
  s->override_user_agent = true;
  s->client = std::move(client);
  return s;
}

// A first request as the browser builds it before any override.
constexpr const char* kNativeHeaders =
    R"json({"Accept":"text/html","Sec-CH-UA":"\"Not:A-Brand\";v=\"8\", \"Chromium\";v=\"156\"","Sec-CH-UA-Mobile":"?0",)json"
    R"json("Sec-CH-UA-Platform":"\"Linux\"","User-Agent":"Mozilla/5.0 (X11; Linux x86_64)"})json";

TEST(HeldRequest, IdentityHeadersReplaceOnlyWhatTheGuardOwns) {
  const Json native = *cdp::parse_json_text(kNativeHeaders);
  auto s = windows_state();
  auto list = identity_headers(native, *s);
  ASSERT_TRUE(list);
  // In the order the browser sends them: the hints, the user agent, then Accept.
  EXPECT_EQ(
      cdp::write_compact(*list),
      std::string(
          R"([{"name":"Sec-CH-UA","value":"\"Not:A-Brand\";v=\"8\", \"Chromium\";v=\"156\", \"Google Chrome\";v=\"156\""},)"
          R"({"name":"Sec-CH-UA-Mobile","value":"?0"},{"name":"Sec-CH-UA-Platform","value":"\"Windows\""},)"
          R"({"name":"User-Agent","value":")") +
          kWindowsUa + R"("},{"name":"Accept","value":"text/html"}])");

  // Without the user-agent override only the memory hint is the guard's.
  s->override_user_agent = false;
  EXPECT_FALSE(identity_headers(native, *s));
  s->device_memory_header = "8";
  auto memory = identity_headers(*cdp::parse_json_text(R"({"Accept":"*/*","device-memory":"4"})"), *s);
  ASSERT_TRUE(memory);
  EXPECT_EQ(cdp::write_compact(*memory), R"([{"name":"device-memory","value":"8"},{"name":"Accept","value":"*/*"}])");
  // Headers that already show the identity need no rewrite.
  s->override_user_agent = true;
  EXPECT_FALSE(identity_headers(*cdp::parse_json_text(std::string(R"({"User-Agent":")") + kWindowsUa + "\"}"), *s));
}

std::string paused_event(std::string_view frame) {
  return std::string(R"({"requestId":"R1","frameId":")") + std::string(frame) +
         R"(","resourceType":"Document","request":{"url":"https://a.test/","headers":)" + kNativeHeaders + "}}";
}

void answer_target_info(FakeBrowser& fake) {
  fake.on([](const testing::SentCommand& c, int) -> std::optional<FakeBrowser::Answer> {
    if (c.method != "Target.getTargetInfo") return std::nullopt;
    FakeBrowser::Answer a;
    if (c.params.find("\"T9\"") != std::string::npos) {
      a.result = R"({"targetInfo":{"targetId":"T9","type":"page","url":"https://a.test/"}})";
    } else {
      a.error = std::make_pair(-32602, "No target with given id found");
    }
    return a;
  });
}

TEST(HeldRequest, FirstRequestOfANewPageWaitsForItsSetup) {
  FakeBrowser fake;
  answer_target_info(fake);
  auto s = windows_state(connect(fake));
  auto release = cdp::testing::runtime().spawn(
      release_held_request(CdpEvent{"Fetch.requestPaused", paused_event("T9"), ""}, s, std::chrono::seconds(20)));
  for (int i = 0; i < 200 && fake.methods("").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake.methods(""), (std::vector<std::string>{"Target.getTargetInfo"}));

  // The page's attach is reported after its request was paused; its set-up lets the request
  // go, with the identity's headers.
  s->note_attached("T9", "page", "S9");
  auto failures = run(setup_target({"S9", "T9", "page", "https://a.test/", true}, s));
  EXPECT_TRUE(failures.empty());
  EXPECT_TRUE(release.join_blocking().has_value());
  auto sent = fake.sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().method, "Fetch.continueRequest");
  EXPECT_EQ(sent.back().session_id, "");
  EXPECT_NE(sent.back().params.find(R"({"name":"Sec-CH-UA-Platform","value":"\"Windows\""})"), std::string::npos);
  EXPECT_NE(sent.back().params.find(kWindowsUa), std::string::npos);
  EXPECT_EQ(fake.methods("S9").back(), "Runtime.runIfWaitingForDebugger");
}

// Requests other than a new page's first are not held; every one leaves with the identity's
// headers where the browser made them otherwise (a page set up between its request's start and
// the pause being seen still sent the browser's own client hints).
TEST(HeldRequest, OtherRequestsGoAtOnceWithTheIdentitysHeaders) {
  struct Case {
    const char* name;
    const char* frame;
    bool protect_first;
    std::vector<std::string> browser_methods;
    const char* attached_as = nullptr;  // reported attached with this type beforehand
  };
  const Case cases[] = {
      {"frame that is no target", "F1", false, {"Target.getTargetInfo", "Fetch.continueRequest"}},
      {"page already protected", "T9", true, {"Fetch.continueRequest"}},
      // A page whose set-up never comes is let go after the limit.
      {"page never set up", "T9", false, {"Target.getTargetInfo", "Fetch.continueRequest"}},
      // Attached targets are judged by the type they were reported with, without asking.
      {"attached page never set up", "T9", false, {"Fetch.continueRequest"}, "page"},
      {"attached frame target", "F2", false, {"Fetch.continueRequest"}, "iframe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowser fake;
    answer_target_info(fake);
    auto s = windows_state(connect(fake));
    if (c.attached_as) s->note_attached(c.frame, c.attached_as, "S1");
    if (c.protect_first) {
      s->note_attached(c.frame, "page", "S1");
      s->mark_protected(c.frame, "S1");
    }
    run(release_held_request(CdpEvent{"Fetch.requestPaused", paused_event(c.frame), ""}, s,
                             std::chrono::milliseconds(100)));
    EXPECT_EQ(fake.methods(""), c.browser_methods);
    const auto sent = fake.sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent.back().params.find(R"({"name":"Sec-CH-UA-Platform","value":"\"Windows\""})"), std::string::npos)
        << sent.back().params;
  }
}

}  // namespace
}  // namespace brindlecrest::browser::guard
