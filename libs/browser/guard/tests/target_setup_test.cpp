#include "browser/guard/target_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/guard/event_pump.hpp"
#include "browser/guard/interception.hpp"
#include "browser/guard/tests/fake_browser.hpp"
#include "core/async/task.hpp"

namespace brindlecrest::browser::guard {
namespace {

using cdp::testing::run;
using testing::connect;
using testing::FakeBrowser;
using testing::fail_method;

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
  EXPECT_EQ(
      fake.methods("S1"),
      (std::vector<std::string>{"Emulation.setUserAgentOverride", "Emulation.setHardwareConcurrencyOverride",
                                "Emulation.setTimezoneOverride", "Page.enable", "Page.addScriptToEvaluateOnNewDocument",
                                "Target.setAutoAttach", "Fetch.enable", "Runtime.runIfWaitingForDebugger"}));
  EXPECT_TRUE(fake.methods("").empty());
}

TEST(TargetSetup, GoneTargetsAndWorkerUserAgentRefusalsAreNotFailures) {
  FakeBrowser fake;
  fake.on(fail_method("Network.setUserAgentOverride", -32601, "no Network domain"));
  fake.on(fail_method("Runtime.evaluate", -32001, "Session closed"));
  auto s = state_for(connect(fake));
  EXPECT_TRUE(setup({"S2", "T2", "shared_worker", "https://a.test/s.js", true}, s).empty());
  EXPECT_EQ(s->failed_commands->load(), 0u);
  EXPECT_EQ(fake.methods("S2"), (std::vector<std::string>{"Network.setUserAgentOverride", "Runtime.evaluate",
                                                          "Fetch.enable", "Runtime.runIfWaitingForDebugger"}));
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

  CdpEvent failed{"Fetch.requestPaused",
                  R"({"requestId":"R3","request":{"url":"https://b.test/"},"responseErrorReason":"Failed"})", "S2"};
  run(handle_request_paused(failed, s));
  EXPECT_EQ(fake.methods("S2").back(), "Fetch.continueRequest");
}

// A pump following a fake browser's connection; dropping it stops the pump.
struct RunningPump {
  explicit RunningPump(cdp::ClientOptions options = {}) : client(connect(fake, options)), s(state_for(client)) {}
  ~RunningPump() {
    if (pump) (void)stop_and_join();
  }
  void start() { start(client->subscribe(), client->watch_closed()); }
  void start(cdp::EventReceiver events, cdp::ClosedWatcher closed) {
    pump.emplace(cdp::testing::runtime().spawn(run_event_pump(std::move(events), std::move(closed), s, stop)));
  }
  // True when the pump ended without error.
  bool join() {
    bool ended = pump->join_blocking().has_value();
    pump.reset();
    return ended;
  }
  bool stop_and_join() {
    stop.cancel();
    return join();
  }

  FakeBrowser fake;
  std::shared_ptr<CdpClient> client;
  std::shared_ptr<FingerprintGuardState> s;
  core::async::CancellationToken stop;
  std::optional<core::async::Task<void>> pump;
};

// Polls until `done`, giving up after a few seconds; the assertions that follow tell what was missing.
template <class F>
void wait_until(F done) {
  for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::size_t count_of(const std::vector<std::string>& methods, std::string_view method) {
  return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
}

TEST(EventPump, RecoversTargetsWhoseAttachEventsWereLost) {
  cdp::ClientOptions small;
  small.event_capacity = 2;
  RunningPump p(small);
  p.fake.on([](const testing::SentCommand& c, int) -> std::optional<FakeBrowser::Answer> {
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
  p.s->device_memory_header.reset();
  p.s->add_intercepted_session("OLD");
  auto events = p.client->subscribe();
  auto closed = p.client->watch_closed();
  // More events than the subscription holds, before the pump reads any.
  for (int i = 0; i < 6; ++i) p.fake.peer.send_text(R"({"method":"Page.frameNavigated","params":{}})");
  // The reply comes after the events on the one connection, so they are all in by then.
  ASSERT_TRUE(run(p.client->send("Browser.getVersion", Json::empty_object())));
  p.start(std::move(events), std::move(closed));
  // Until both recovered sessions are released and the lost holds are let go: stopping the pump
  // earlier would cut their set-up short on a busy machine.
  auto released = [&](const char* session) {
    auto m = p.fake.methods(session);
    return !m.empty() && m.back() == "Runtime.runIfWaitingForDebugger";
  };
  auto holding_again = [&] {
    auto m = p.fake.methods("");
    auto disable = std::find(m.begin(), m.end(), "Fetch.disable");
    return disable != m.end() && std::find(disable, m.end(), "Fetch.enable") != m.end();
  };
  wait_until([&] { return released("N1") && released("N2") && p.fake.methods("OLD").size() == 2 && holding_again(); });
  EXPECT_TRUE(p.stop_and_join());
  EXPECT_EQ(p.fake.methods("OLD"), (std::vector<std::string>{"Fetch.disable", "Fetch.enable"}));
  // Requests held at browser level whose events were lost are let go, and holding resumes. The
  // recovery's own commands run beside the resync and may come between the two.
  auto browser = p.fake.methods("");
  auto disable = std::find(browser.begin(), browser.end(), "Fetch.disable");
  ASSERT_NE(disable, browser.end());
  EXPECT_NE(std::find(disable, browser.end(), "Fetch.enable"), browser.end());
  auto page = p.fake.methods("N1");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.back(), "Runtime.runIfWaitingForDebugger");
  EXPECT_EQ(p.fake.methods("N2"), (std::vector<std::string>{"Runtime.evaluate", "Runtime.runIfWaitingForDebugger"}));
}

TEST(EventPump, RecoveredTargetIsSetUpOnceThoughItsAttachIsAlsoReported) {
  // The browser reports a recovery's own attach as an event too; before or after the reply,
  // the pump and the recovery must not both set that session up.
  for (bool event_first : {true, false}) {
    SCOPED_TRACE(event_first ? "event before the reply" : "event after the reply");
    RunningPump p;
    p.fake.on([event_first](const testing::SentCommand& c, int) -> std::optional<FakeBrowser::Answer> {
      FakeBrowser::Answer a;
      if (c.method == "Target.getTargets") {
        a.result = R"({"targetInfos":[{"targetId":"L1","type":"page","url":"https://a.test/"}]})";
        return a;
      }
      if (c.method != "Target.attachToTarget") return std::nullopt;
      a.result = R"({"sessionId":"N1"})";
      std::string attached = testing::attached_event("N1", "L1", "page", "https://a.test/", true);
      (event_first ? a.send_first : a.then_send).push_back(attached);
      return a;
    });
    p.start();
    run(recover_lost_targets(p.s));
    // Events are handled in order: once this later target is set up, the pump has seen N1's event.
    // Whichever set N1 up may still be waiting for its answers.
    p.fake.peer.send_text(testing::attached_event("M", "TM", "worker", "https://a.test/w.js", true));
    wait_until([&] {
      return count_of(p.fake.methods("M"), "Runtime.runIfWaitingForDebugger") == 1 && p.s->is_protected("L1");
    });
    EXPECT_TRUE(p.stop_and_join());
    const auto page = p.fake.methods("N1");
    EXPECT_EQ(count_of(page, "Page.addScriptToEvaluateOnNewDocument"), 1u);
    EXPECT_EQ(count_of(page, "Runtime.runIfWaitingForDebugger"), 1u);
    EXPECT_EQ(count_of(p.fake.methods(""), "Target.attachToTarget"), 1u);
    EXPECT_TRUE(p.s->is_protected("L1"));
  }
}

TEST(EventPump, RecoveryWhoseAttachFailsLeavesTheTargetToTheNextRecovery) {
  FakeBrowser fake;
  fake.on([](const testing::SentCommand& c, int nth) -> std::optional<FakeBrowser::Answer> {
    FakeBrowser::Answer a;
    if (c.method == "Target.getTargets") {
      a.result = R"({"targetInfos":[{"targetId":"L1","type":"page","url":"https://a.test/"}]})";
      return a;
    }
    if (c.method != "Target.attachToTarget") return std::nullopt;
    // An error reply, then a reply without a session, then a good one.
    if (nth == 0) a.error = std::make_pair(-32000, "No target with given id found");
    a.result = nth == 2 ? R"({"sessionId":"N1"})" : "{}";
    return a;
  });
  auto s = state_for(connect(fake));
  for (int i = 0; i < 2; ++i) {
    run(recover_lost_targets(s));
    EXPECT_FALSE(s->attached_type("L1").has_value()) << "after failed attach " << i;
  }
  run(recover_lost_targets(s));
  EXPECT_EQ(count_of(fake.methods(""), "Target.attachToTarget"), 3u);
  auto page = fake.methods("N1");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.back(), "Runtime.runIfWaitingForDebugger");
  EXPECT_TRUE(s->is_protected("L1"));
}

TEST(EventPump, HeldFirstRequestOfAnAttachedPageWaitsForItsSetupWithoutAsking) {
  // Any answer to Target.getTargetInfo would let the request go at once.
  RunningPump p;
  p.start();
  // Chromium reports a page created at an address before its first request is paused.
  p.fake.peer.send_text(testing::attached_event("P1", "T1", "page", "https://a.test/", true));
  p.fake.peer.send_text(
      R"({"method":"Fetch.requestPaused","params":{"requestId":"R1","frameId":"T1",)"
      R"("resourceType":"Document","request":{"url":"https://a.test/","headers":{"User-Agent":"native"}}}})");
  wait_until([&] { return count_of(p.fake.methods(""), "Fetch.continueRequest") > 0; });
  EXPECT_TRUE(p.stop_and_join());
  EXPECT_EQ(p.fake.methods(""), (std::vector<std::string>{"Fetch.continueRequest"}));
  // Let go only after the page's set-up, with the identity's user agent.
  const auto sent = p.fake.sent();
  auto at = [&](std::string_view method, std::string_view session) {
    return std::find_if(sent.begin(), sent.end(),
                        [&](const testing::SentCommand& c) { return c.method == method && c.session_id == session; });
  };
  ASSERT_NE(at("Fetch.continueRequest", ""), sent.end());
  EXPECT_LT(at("Runtime.runIfWaitingForDebugger", "P1"), at("Fetch.continueRequest", ""));
  EXPECT_NE(at("Fetch.continueRequest", "")->params.find(p.s->user_agent.user_agent), std::string::npos);
}

TEST(EventPump, DetachedTargetsLeaveTheRecords) {
  RunningPump p;
  p.start();
  auto count = [&] {
    std::lock_guard lock(p.s->targets_mu);
    return p.s->known_targets.size();
  };
  // A page, and a frame target the page's own session reports.
  p.fake.peer.send_text(testing::attached_event("P1", "T1", "page", "https://a.test/", true));
  std::string frame = testing::attached_event("C1", "T2", "iframe", "https://b.test/", true);
  frame.insert(frame.size() - 1, R"(,"sessionId":"P1")");
  p.fake.peer.send_text(frame);
  wait_until([&] { return p.s->is_protected("T1") && p.s->is_protected("T2"); });
  ASSERT_TRUE(p.s->is_protected("T1") && p.s->is_protected("T2"));

  p.fake.peer.send_text(
      R"({"method":"Target.detachedFromTarget","params":{"sessionId":"C1","targetId":"T2"},"sessionId":"P1"})");
  p.fake.peer.send_text(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"P1"}})");
  wait_until([&] { return count() == 0; });
  EXPECT_EQ(count(), 0u);
  EXPECT_TRUE(p.stop_and_join());
}

TEST(EventPump, ProtectsNewTargetsAndEndsWhenTheConnectionCloses) {
  RunningPump p;
  p.start();
  p.fake.peer.send_text(testing::attached_event("P1", "T1", "page", "https://a.test/", true));
  wait_until([&] { return p.fake.methods("P1").size() >= 2; });
  ASSERT_FALSE(p.fake.methods("P1").empty());
  EXPECT_EQ(p.fake.methods("P1").back(), "Runtime.runIfWaitingForDebugger");
  p.fake.peer.drop_connection();
  EXPECT_TRUE(p.join());
  EXPECT_FALSE(p.stop.is_cancelled());
}

}  // namespace
}  // namespace brindlecrest::browser::guard
