#include "browser/guard/guard_state.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "browser/cdp/json_support.hpp"
#include "browser/guard/interception.hpp"

namespace brindlecrest::browser::guard {
namespace {

TEST(AttachedTarget, ReadsTheEvent) {
  struct Case {
    const char* name;
    const char* method;
    const char* params;
    std::optional<AttachedTarget> want;
  };
  const Case cases[] = {
      {"full", "Target.attachedToTarget",
       R"({"sessionId":"S1","targetInfo":{"targetId":"T1","type":"page","url":"https://a.test/"},"waitingForDebugger":true})",
       AttachedTarget{"S1", "T1", "page", "https://a.test/", true}},
      {"no url, no waiting flag", "Target.attachedToTarget",
       R"({"sessionId":"S1","targetInfo":{"targetId":"T1","type":"worker"}})",
       AttachedTarget{"S1", "T1", "worker", "", false}},
      {"empty session", "Target.attachedToTarget", R"({"sessionId":"","targetInfo":{}})", std::nullopt},
      {"no target info", "Target.attachedToTarget", R"({"sessionId":"S1"})", std::nullopt},
      {"other method", "Target.detachedFromTarget", R"({"sessionId":"S1","targetInfo":{}})", std::nullopt},
      {"not json", "Target.attachedToTarget", "{", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_attached_target(CdpEvent{c.method, c.params, ""}), c.want);
  }
}

TEST(KnownTargets, FollowAttachAndDetachOfEachSession) {
  FingerprintGuardState s;
  auto count = [&] {
    std::lock_guard lock(s.targets_mu);
    return s.known_targets.size();
  };
  EXPECT_TRUE(s.note_attached("T1", "page", "S1"));
  EXPECT_FALSE(s.note_attached("T1", "page", ""));
  s.mark_protected("T1", "S1");
  EXPECT_TRUE(s.is_protected("T1"));

  // A set-up that ends after its target was detached records nothing.
  s.note_attached("T2", "iframe", "S2");
  s.forget_target("T2", "S2");
  s.mark_protected("T2", "S2");
  EXPECT_FALSE(s.is_protected("T2"));
  EXPECT_EQ(s.attached_type("T2"), std::nullopt);

  // Attached again on another session: the old session's set-up and detach leave it alone.
  s.note_attached("T2", "iframe", "S3");
  s.mark_protected("T2", "S2");
  s.forget_target("T2", "S2");
  EXPECT_EQ(s.attached_type("T2"), "iframe");
  EXPECT_FALSE(s.is_protected("T2"));
  s.mark_protected("T2", "S3");
  EXPECT_TRUE(s.is_protected("T2"));

  // A detach that names only its session.
  s.forget_target("", "S3");
  EXPECT_FALSE(s.is_protected("T2"));
  s.forget_target("T1", "S1");
  EXPECT_EQ(count(), 0u);
}

TEST(KnownTargets, EachSessionIsClaimedForSetUpOnce) {
  FingerprintGuardState s;
  // Reserved by a recovery before its attach names a session; the claim gives it that session.
  s.note_attached("T1", "page", "");
  EXPECT_TRUE(s.claim_setup("T1", "S1"));
  EXPECT_FALSE(s.claim_setup("T1", "S1"));
  s.mark_protected("T1", "S1");
  EXPECT_TRUE(s.is_protected("T1"));
  // Reported again under another session: set up again.
  EXPECT_TRUE(s.claim_setup("T1", "S2"));
  // Gone before the attach was answered: nothing to set up.
  s.forget_target("T1", "S2");
  EXPECT_FALSE(s.claim_setup("T1", "S3"));
  EXPECT_FALSE(s.claim_setup("T9", "S9"));
}

TEST(DeviceMemoryHeader, BucketsAndSkipsWhatTheBrowserAlreadyReports) {
  struct Case {
    std::uint32_t gb;
    std::optional<double> native;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {12, std::nullopt, "8"}, {3, std::nullopt, "2"}, {64, std::nullopt, "32"}, {0, std::nullopt, std::nullopt},
      {8, 8.0, std::nullopt},  {8, 4.0, "8"},          {1, std::nullopt, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gb);
    FingerprintConfig f;
    f.device_memory_gb = c.gb;
    EXPECT_EQ(device_memory_header_value(&f, c.native), c.want);
  }
  EXPECT_EQ(device_memory_header_value(nullptr, std::nullopt), std::nullopt);
}

TEST(FetchPatterns, DocumentsFirstThenOriginsInOrder) {
  FingerprintGuardState s;
  EXPECT_EQ(cdp::write_compact(fetch_enable_params(s)),
            R"({"patterns":[{"requestStage":"Request","resourceType":"Document","urlPattern":"*"},)"
            R"({"requestStage":"Response","resourceType":"Document","urlPattern":"*"}]})");
  EXPECT_TRUE(s.add_memory_hint_origin("https://b.test"));
  EXPECT_TRUE(s.add_memory_hint_origin("https://a.test:8443"));
  EXPECT_FALSE(s.add_memory_hint_origin("https://b.test"));
  auto params = fetch_enable_params(s);
  const auto& list = params.find("patterns")->array_items();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(cdp::write_compact(list[2]), R"({"requestStage":"Request","urlPattern":"https://b.test/*"})");
  EXPECT_EQ(cdp::write_compact(list[3]), R"({"requestStage":"Request","urlPattern":"https://a.test:8443/*"})");
}

// A request continues with a header list only when a memory hint shows another value; the list
// then stands in the browser's own order for that kind of request (the event lists the headers
// by name), without the cookies, which the browser adds itself after the list.
TEST(RequestInterception, RewritesOnlyDeviceMemoryHeadersInTheBrowsersOrder) {
  auto paused = [](const char* type, const char* headers) {
    return *cdp::parse_json_text(std::string(R"({"requestId":"R1","resourceType":")") + type +
                                 R"(","request":{"url":"https://a.test/","headers":)" + headers + "}}");
  };
  EXPECT_EQ(cdp::write_compact(*continue_request_params(paused("Document", R"({"Accept":"*/*"})"), "8")),
            R"({"requestId":"R1"})");
  EXPECT_EQ(cdp::write_compact(*continue_request_params(paused("Script", "{}"), "8")), R"({"requestId":"R1"})");
  EXPECT_EQ(cdp::write_compact(*continue_request_params(paused("XHR", R"({"Accept":"*/*","device-memory":"8"})"), "8")),
            R"({"requestId":"R1"})");
  EXPECT_FALSE(continue_request_params(*cdp::parse_json_text(R"({"requestId":5})"), "8"));

  const char* memory_hints =
      R"({"Sec-CH-Device-Memory":"4","Accept":"*/*","Cookie":"k=v","device-memory":"4","Referer":"https://a.test/",)"
      R"("User-Agent":"UA","sec-ch-ua":"B","sec-ch-ua-mobile":"?0","sec-ch-ua-platform":"P","X-Extra":"1"})";
  auto names = [&](const char* type, const char* headers) {
    std::string out;
    auto params = continue_request_params(paused(type, headers), "8");
    const Json* list = params ? params->find("headers") : nullptr;
    if (list == nullptr) return out;
    for (const auto& h : list->array_items()) {
      const std::string& name = *cdp::string_of(h.find("name"));
      out += (out.empty() ? "" : ", ") + name;
      if (name.ends_with("emory")) out += "=" + *cdp::string_of(h.find("value"));
    }
    return out;
  };
  EXPECT_EQ(names("Document", memory_hints),
            "device-memory=8, Sec-CH-Device-Memory=8, sec-ch-ua, sec-ch-ua-mobile, sec-ch-ua-platform, User-Agent, "
            "Accept, Referer, X-Extra");
  // A page's own requests in the browser's order for the names they hold; a header the page set
  // itself after the browser's, before the ones the browser adds last.
  for (const char* type : {"Stylesheet", "Image", "XHR", "Fetch"}) {
    EXPECT_EQ(names(type, memory_hints),
              "sec-ch-ua-platform, User-Agent, device-memory=8, sec-ch-ua, Sec-CH-Device-Memory=8, sec-ch-ua-mobile, "
              "X-Extra, Accept, Referer")
        << type;
  }
}

TEST(RequestInterception, NoticesAcceptChForDeviceMemory) {
  auto response = [](const char* headers) {
    return *cdp::parse_json_text(std::string(R"({"requestId":"R1","responseStatusCode":200,"responseHeaders":)") +
                                 headers + "}");
  };
  EXPECT_TRUE(asks_for_memory_hints(response(R"([{"name":"Accept-CH","value":"Sec-CH-UA, SEC-CH-DEVICE-MEMORY"}])")));
  EXPECT_TRUE(asks_for_memory_hints(response(R"([{"name":"accept-ch","value":"Device-Memory"}])")));
  EXPECT_FALSE(asks_for_memory_hints(response(R"([{"name":"Accept-CH-Lifetime","value":"device-memory"}])")));
  EXPECT_FALSE(asks_for_memory_hints(response(R"([{"name":"Accept-CH"}])")));
  EXPECT_FALSE(asks_for_memory_hints(response(R"({"Accept-CH":"device-memory"})")));
}

TEST(RequestInterception, OriginOfUrl) {
  struct Case {
    const char* url;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"https://a.test:8443/path?q#f", "https://a.test:8443"},
      {"https://a.test?q=1", "https://a.test"},
      {"https://a.test#frag", "https://a.test"},
      {"a.test/path", std::nullopt},
      {"://a.test/", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://*.a.test/", std::nullopt},
      {"https://a\\b/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_origin(c.url), c.want);
  }
}

}  // namespace
}  // namespace brindlecrest::browser::guard
