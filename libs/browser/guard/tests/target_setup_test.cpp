#include "browser/guard/target_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/guard/event_pump.hpp"
#include "browser/guard/interception.hpp"
#include "browser/guard/tests/fake_browser.hpp"

namespace brindlecrest::browser::guard {
namespace {

using cdp::testing::run;
using testing::FakeBrowser;
using testing::fail_method;

std::shared_ptr<CdpClient> connect(FakeBrowser& fake, cdp::ClientOptions options = {}) {
  auto r = run(CdpClient::connect(fake.peer.ws_url(), options));
  EXPECT_TRUE(r.has_value());
  return r ? *r : nullptr;
}

std::shared_ptr<FingerprintGuardState> state_for(std::shared_ptr<CdpClient> client) {
  auto s = std::make_shared<FingerprintGuardState>();
  FingerprintConfig f;
  f.os_platform = "Windows";
  f.hardware_concurrency = 4;
  f.timezone_id = "Mars/Olympus";
  s->identity = f;
  s->page_scripts = {"p"};
  s->worker_scripts = {"w"};
  s->override_user_agent = true;
  s->device_memory_header = "8";
  s->client = std::move(client);
  return s;
}

std::vector<TargetSetupFailure> setup(AttachedTarget t, std::shared_ptr<FingerprintGuardState> s,
                                      cdp::Clock::duration timeout = std::chrono::seconds(5)) {
  return run(setup_target(std::move(t), std::move(s), timeout));
}

TEST(TargetSetup, JudgesEachAnswer) {
  FakeBrowser fake;
  fake.on(fail_method("Emulation.setTimezoneOverride", -32000, "bad zone"));
  auto s = state_for(connect(fake));
  auto failures = setup({"S1", "T1", "iframe", "https://a.test/", true}, s);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].method, "Emulation.setTimezoneOverride");
  EXPECT_EQ(failures[0].error, BrowserError::cdp(-32000, "bad zone"));
  EXPECT_EQ(s->failed_commands->load(), 1u);
  EXPECT_TRUE(s->has_intercepted_session("S1"));
  // The resume goes last, after the failed command, on the target's own session.
  EXPECT_EQ(fake.methods("S1"),
            (std::vector<std::string>{"Emulation.setUserAgentOverride", "Emulation.setHardwareConcurrencyOverride",
                                      "Emulation.setTimezoneOverride", "Page.enable",
                                      "Page.addScriptToEvaluateOnNewDocument", "Target.setAutoAttach", "Fetch.enable",
                                      "Runtime.runIfWaitingForDebugger"}));
  EXPECT_TRUE(fake.methods("").empty());
}

TEST(TargetSetup, GoneTargetsAndWorkerUserAgentRefusalsAreNotFailures) {
  FakeBrowser fake;
  fake.on(fail_method("Network.setUserAgentOverride", -32601, "no Network domain"));
  fake.on(fail_method("Runtime.evaluate", -32001, "Session closed"));
  auto s = state_for(connect(fake));
  EXPECT_TRUE(setup({"S2", "T2", "worker", "https://a.test/w.js", true}, s).empty());
  EXPECT_EQ(s->failed_commands->load(), 0u);
  EXPECT_EQ(fake.methods("S2"), (std::vector<std::string>{"Network.setUserAgentOverride", "Runtime.evaluate",
                                                          "Runtime.runIfWaitingForDebugger"}));
}

TEST(TargetSetup, FailedFetchEnableLeavesTheSessionUnintercepted) {
  FakeBrowser fake;
  fake.on(fail_method("Fetch.enable", -32000, "no"));
  auto s = state_for(connect(fake));
  auto failures = setup({"S3", "T3", "service_worker", "https://a.test/sw.js", false}, s);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].method, "Fetch.enable");
  EXPECT_FALSE(s->has_intercepted_session("S3"));
}

TEST(TargetSetup, SkippedTargetsOnlyGetTheirResume) {
  FakeBrowser fake;
  auto s = state_for(connect(fake));
  EXPECT_TRUE(setup({"S4", "T4", "service_worker", "chrome-extension://x/sw.js", true}, s).empty());
  EXPECT_TRUE(setup({"S5", "T5", "browser", "", false}, s).empty());
  EXPECT_EQ(fake.methods("*"), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger"}));
}

TEST(TargetSetup, UnansweredCommandTimesOutAsAFailure) {
  FakeBrowser fake;
  fake.on([](const testing::SentCommand& c, int) -> std::optional<FakeBrowser::Answer> {
    if (c.method != "Emulation.setHardwareConcurrencyOverride") return std::nullopt;
    FakeBrowser::Answer a;
    a.silent = true;
    return a;
  });
  auto s = state_for(connect(fake));
  auto failures = setup({"S6", "T6", "page", "https://a.test/", false}, s, std::chrono::milliseconds(200));
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures[0].method, "Emulation.setHardwareConcurrencyOverride");
  EXPECT_EQ(failures[0].error.kind(), BrowserError::Kind::Timeout);
}

TEST(RequestInterception, FailedContinueIsRetriedThenSentUnmodified) {
  FakeBrowser fake;
  fake.on([](const testing::SentCommand& c, int nth) -> std::optional<FakeBrowser::Answer> {
    if (c.method != "Fetch.continueRequest" || nth >= 2) return std::nullopt;
    FakeBrowser::Answer a;
    a.error = std::make_pair(-32000, "Invalid header");
    return a;
  });
  auto s = state_for(connect(fake));
  CdpEvent paused{"Fetch.requestPaused",
                  R"({"requestId":"R1","request":{"url":"https://a.test/","headers":{"Device-Memory":"4"}}})", "S1"};
  run(handle_request_paused(paused, s));
  auto sent = fake.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].params, R"({"headers":[{"name":"Device-Memory","value":"8"}],"requestId":"R1"})");
  EXPECT_EQ(sent[1].params, sent[0].params);
  EXPECT_EQ(sent[2].params, R"({"requestId":"R1"})");
  for (const auto& c : sent) EXPECT_EQ(c.session_id, "S1");
}

TEST(RequestInterception, NewOriginIsEnabledHereFirstThenOnOtherSessions) {
  FakeBrowser fake;
  auto s = state_for(connect(fake));
  s->add_intercepted_session("S1");
  s->add_intercepted_session("S2");
  CdpEvent response{"Fetch.requestPaused",
                    R"({"requestId":"R2","request":{"url":"https://a.test:8443/x?y"},"responseStatusCode":200,)"
                    R"("responseHeaders":[{"name":"Accept-CH","value":"Sec-CH-UA, SEC-CH-DEVICE-MEMORY"}]})",
                    "S1"};
  run(handle_request_paused(response, s));
  EXPECT_EQ(fake.methods("S1"), (std::vector<std::string>{"Fetch.enable", "Fetch.continueResponse"}));
  EXPECT_EQ(fake.methods("S2"), (std::vector<std::string>{"Fetch.enable"}));
  EXPECT_EQ(s->memory_hint_origin_list(), (std::vector<std::string>{"https://a.test:8443"}));
  // The same origin again: only continued.
  run(handle_request_paused(response, s));
  EXPECT_EQ(fake.methods("S1").back(), "Fetch.continueResponse");
  EXPECT_EQ(fake.methods("S2").size(), 1u);

  CdpEvent failed{"Fetch.requestPaused", R"({"requestId":"R3","request":{"url":"https://b.test/"},"responseErrorReason":"Failed"})", "S2"};
  run(handle_request_paused(failed, s));
  EXPECT_EQ(fake.methods("S2").back(), "Fetch.continueRequest");
}

TEST(EventPump, RecoversTargetsWhoseAttachEventsWereLost) {
  FakeBrowser fake;
  fake.on([](const testing::SentCommand& c, int) -> std::optional<FakeBrowser::Answer> {
    FakeBrowser::Answer a;
    if (c.method == "Target.getTargets") {
      a.result = R"({"targetInfos":[{"targetId":"B","type":"browser","url":""},)"
                 R"({"targetId":"L1","type":"page","url":"https://a.test/"},)"
                 R"({"targetId":"L2","type":"worker","url":"https://a.test/w.js"}]})";
      return a;
    }
    if (c.method == "Target.attachToTarget") {
      a.result = c.params.find("L1") != std::string::npos ? R"({"sessionId":"N1"})" : R"({"sessionId":"N2"})";
      return a;
    }
    return std::nullopt;
  });
  cdp::ClientOptions small;
  small.event_capacity = 2;
  auto client = connect(fake, small);
  auto s = state_for(client);
  s->device_memory_header.reset();
  s->add_intercepted_session("OLD");
  auto events = client->subscribe();
  auto closed = client->watch_closed();
  // More events than the subscription holds, before the pump reads any.
  for (int i = 0; i < 6; ++i) fake.peer.send_text(R"({"method":"Page.frameNavigated","params":{}})");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  core::async::CancellationToken stop;
  auto pump = cdp::testing::runtime().spawn(run_event_pump(std::move(events), std::move(closed), s, stop));
  for (int i = 0; i < 100 && fake.methods("N2").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.cancel();
  auto r = pump.join_blocking();
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(fake.methods("OLD"), (std::vector<std::string>{"Fetch.disable", "Fetch.enable"}));
  // Requests held at browser level whose events were lost are let go, and holding resumes.
  auto browser = fake.methods("");
  auto disable = std::find(browser.begin(), browser.end(), "Fetch.disable");
  ASSERT_NE(disable, browser.end());
  ASSERT_NE(disable + 1, browser.end());
  EXPECT_EQ(*(disable + 1), "Fetch.enable");
  auto page = fake.methods("N1");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.back(), "Runtime.runIfWaitingForDebugger");
  EXPECT_EQ(fake.methods("N2"), (std::vector<std::string>{"Network.setUserAgentOverride", "Runtime.evaluate",
                                                          "Runtime.runIfWaitingForDebugger"}));
}

TEST(EventPump, HeldFirstRequestOfAnAttachedPageWaitsForItsSetupWithoutAsking) {
  FakeBrowser fake;
  // Any answer to Target.getTargetInfo would let the request go at once.
  auto client = connect(fake);
  auto s = state_for(client);
  core::async::CancellationToken stop;
  auto pump = cdp::testing::runtime().spawn(run_event_pump(client->subscribe(), client->watch_closed(), s, stop));
  // Chromium reports a page created at an address before its first request is paused.
  fake.peer.send_text(testing::attached_event("P1", "T1", "page", "https://a.test/", true));
  fake.peer.send_text(R"({"method":"Fetch.requestPaused","params":{"requestId":"R1","frameId":"T1",)"
                      R"("resourceType":"Document","request":{"url":"https://a.test/","headers":{"User-Agent":"native"}}}})");
  auto continued = [&] {
    auto m = fake.methods("");
    return std::find(m.begin(), m.end(), "Fetch.continueRequest") != m.end();
  };
  for (int i = 0; i < 250 && !continued(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.cancel();
  EXPECT_TRUE(pump.join_blocking().has_value());
  EXPECT_EQ(fake.methods(""), (std::vector<std::string>{"Fetch.continueRequest"}));
  // Let go only after the page's set-up, with the identity's user agent.
  const auto sent = fake.sent();
  auto at = [&](std::string_view method, std::string_view session) {
    return std::find_if(sent.begin(), sent.end(),
                        [&](const testing::SentCommand& c) { return c.method == method && c.session_id == session; });
  };
  ASSERT_NE(at("Fetch.continueRequest", ""), sent.end());
  EXPECT_LT(at("Runtime.runIfWaitingForDebugger", "P1"), at("Fetch.continueRequest", ""));
  EXPECT_NE(at("Fetch.continueRequest", "")->params.find(s->user_agent.user_agent), std::string::npos);
}

TEST(EventPump, DetachedTargetsLeaveTheRecords) {
  FakeBrowser fake;
  auto client = connect(fake);
  auto s = state_for(client);
  core::async::CancellationToken stop;
  auto pump = cdp::testing::runtime().spawn(run_event_pump(client->subscribe(), client->watch_closed(), s, stop));
  auto count = [&] {
    std::lock_guard lock(s->targets_mu);
    return s->known_targets.size();
  };
  auto wait_for = [&](auto done) {
    for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  // A page, and a frame target the page's own session reports.
  fake.peer.send_text(testing::attached_event("P1", "T1", "page", "https://a.test/", true));
  std::string frame = testing::attached_event("C1", "T2", "iframe", "https://b.test/", true);
  frame.insert(frame.size() - 1, R"(,"sessionId":"P1")");
  fake.peer.send_text(frame);
  wait_for([&] { return s->is_protected("T1") && s->is_protected("T2"); });
  ASSERT_TRUE(s->is_protected("T1") && s->is_protected("T2"));

  fake.peer.send_text(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"C1","targetId":"T2"},"sessionId":"P1"})");
  fake.peer.send_text(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"P1"}})");
  wait_for([&] { return count() == 0; });
  EXPECT_EQ(count(), 0u);
  stop.cancel();
  EXPECT_TRUE(pump.join_blocking().has_value());
}

TEST(EventPump, ProtectsNewTargetsAndEndsWhenTheConnectionCloses) {
  FakeBrowser fake;
  auto client = connect(fake);
  auto s = state_for(client);
  core::async::CancellationToken stop;
  auto pump = cdp::testing::runtime().spawn(run_event_pump(client->subscribe(), client->watch_closed(), s, stop));
  fake.peer.send_text(testing::attached_event("P1", "T1", "page", "https://a.test/", true));
  for (int i = 0; i < 100 && fake.methods("P1").size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fake.methods("P1").back(), "Runtime.runIfWaitingForDebugger");
  fake.peer.drop_connection();
  auto r = pump.join_blocking();
  EXPECT_TRUE(r.has_value());
  EXPECT_FALSE(stop.is_cancelled());
}

}  // namespace
}  // namespace brindlecrest::browser::guard
