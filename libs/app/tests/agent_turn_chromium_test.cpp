/*
 * Runs whole agent turns on a live Chromium page while a scripted model stands in for the real
 * one. Each test starts a session through Driven, queues the model's replies and then calls turn,
 * which returns the session's events; the script has to be in place before that call. Approval
 * requests are answered by a callback that often records them as well. The outcome is then checked
 * from several sides: the events, the state of the page, the requests the model received and,
 * where local servers take part, how often they were reached.
 */
#include <gtest/gtest.h>

#include "app/agent/page_driver.hpp"
#include "app/tests/agent_fixture.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/document_fence.hpp"
#include "core/async/select.hpp"
#include "core/json/value.hpp"
#include "browser/targeting/tests/fixture_page.hpp"
#include "support/loopback_http.hpp"

#include <atomic>

namespace brindlecrest::app::agent {
namespace {

using namespace testing;

// Every member is written as a JSON string. A tool that takes a number needs its arguments as
// literal JSON instead, as the wait call with its ms value does further down.
std::string args_of(std::initializer_list<std::pair<std::string_view, std::string>> members) {
  Value v = Value::empty_object();
  for (const auto& [k, val] : members) v.set(std::string(k), Value(val));
  return core::json::write_compact(v);
}

// Makes one scripted reply that calls a single tool. The arguments are worked out when the request
// arrives, because element references such as the one for "Say hello" are known only from the page
// view in that request. The returned step copies the name and the function, but a function that
// captures by reference still needs its test's variables to outlive the turn.
Step act(std::string name, std::function<std::string(const SeenRequest&)> arguments) {
  return [=](const SeenRequest& r) {
    return Reply{.calls = {{"call-" + name, name, arguments(r)}}, .prompt_tokens = 50, .completion_tokens = 10};
  };
}

TEST(AgentTurnChromium, PlansAsksActsObservesAndRefusesWhereTheGuardSays) {
  BC_FIXTURE_PAGE_IN(page, "agent");
  ScriptedModel model(Protocol::OpenAi);
  Driven d;
  std::vector<std::string> asked;
  // Declines by address, not by click: the summary "Click "Admin panel"" contains no "/admin" and
  // is approved, and the refusal comes when the click tries to open the address.
  d.approve = [&](const ev::ApprovalNeeded& a) {
    asked.push_back(a.summary + " | " + a.reason);
    return a.summary.find("/admin") == std::string::npos && a.summary.find("/internal") == std::string::npos;
  };
  // This is the value handed over when the session asks for the parameter. The script below never
  // contains it, so finding it in a request to the model would mean that the session leaked it.
  d.values["password"] = "s3cretPW";
  AgentSessionConfig config;
  config.language = "English";
  config.mode = AutonomyMode::AskEachStep;
  d.start(model.client(), CdpBrowser::create(PageConnection{std::nullopt, page.client(), std::nullopt}), config);

  const std::string shop = page.url("/shop.html");
  model.script({
      act("navigate", [&](const SeenRequest&) { return args_of({{"url", shop}}); }),
      act("click", [](const SeenRequest& r) { return args_of({{"element", r.ref_of("Say hello")}}); }),
      act("type_text",
          [](const SeenRequest& r) {
            // The model sends a placeholder and a label for the user, not a value. The label
            // returns in the approval summary and in the ParameterNeeded event.
            return args_of({{"element", r.ref_of("Password")},
                            {"text", "{{parameters.password}}"},
                            {"parameter_label", "Your shop password"}});
          }),
      act("click", [](const SeenRequest& r) { return args_of({{"element", r.ref_of("Admin panel")}}); }),
      act("click", [](const SeenRequest& r) { return args_of({{"element", r.ref_of("Continue")}}); }),
      say("I said hello and filled in the password; I did not open the internal pages."),
  });
  auto events = d.turn("Please say hello on the shop page and log in.");

  ASSERT_EQ(all_of<ev::TurnEnded>(events).size(), 1u) << shape(events);
  EXPECT_EQ(page.eval("document.getElementById('msg').textContent").as_string(), "Hello clicked");
  // The page gets the real value even though the model wrote only the placeholder, so the
  // substitution takes place between the tool call and the browser.
  EXPECT_EQ(page.eval("document.getElementById('pw').value").as_string(), "s3cretPW");
  // Still the shop page, after two clicks whose navigations were declined: a declined address must
  // leave the document where it was.
  EXPECT_EQ(page.eval("location.href").as_string(), shop);

  const std::string host = "127.0.0.1";
  // Asserted because the checks below index up to asked[6]. A click that leads somewhere can raise
  // two questions, one for the click and one for the address it opens, which is why five tool
  // calls give at least seven entries.
  ASSERT_GE(asked.size(), 7u) << ::testing::PrintToString(asked);
  // Step-by-step mode would ask here anyway, but the local address is the reason shown: it takes
  // precedence over the general one, which appears for the next two actions.
  EXPECT_EQ(asked[0], "Open " + shop + " | " + host + " is an address on this computer or the local network.");
  EXPECT_EQ(asked[1], "Click \"Say hello\" | Step-by-step approval is on.");
  EXPECT_EQ(asked[2], "Type Your shop password (you fill it in at run time) into \"Password\" | Step-by-step approval is on.");
  // A link and a script that lead to local addresses: held before they commit, asked, declined.
  EXPECT_EQ(asked[4], "Open http://10.255.255.1/admin | 10.255.255.1 is an address on this computer or the local network.");
  EXPECT_EQ(asked[6], "Open http://127.0.0.1:9/internal | 127.0.0.1 is an address on this computer or the local network.");

  auto params = all_of<ev::ParameterNeeded>(events);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].name, "password");
  EXPECT_EQ(params[0].label, "Your shop password");
  // Nothing in the model's arguments marks the parameter as secret; the session decides that
  // itself.
  EXPECT_TRUE(params[0].secret);

  auto finished = all_of<ev::ToolFinished>(events);
  ASSERT_EQ(finished.size(), 5u);
  for (int i : {0, 1, 2}) EXPECT_TRUE(finished[i].ok) << finished[i].detail;
  EXPECT_FALSE(finished[3].ok);
  // The declined question was about an address, yet the detail names the click that led to it,
  // since the click is the tool call being reported.
  EXPECT_EQ(finished[3].detail, "You declined “Click \"Admin panel\"”.");
  EXPECT_FALSE(finished[4].ok);
  EXPECT_EQ(finished[4].detail, "You declined “Click \"Continue\"”.");

  // The secret never reached the model; every page view came inside the session's block.
  const auto seen = model.seen();
  // Six requests for the six scripted replies: one opens the turn and one follows each of the five
  // tool results.
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& r : seen) EXPECT_EQ(r.all_text().find("s3cretPW"), std::string::npos);
  // The second request carries the result of the navigate call. Its page text is opened by a
  // marker with the session's nonce and the address it came from.
  EXPECT_NE(seen[1].all_text().find("[[UNTRUSTED:" + d.session->nonce() + " source=" + shop + "]]"), std::string::npos);
  // The recorded steps keep the placeholder, never the value.
  bool typed = false;
  // Keeps the verdict of the last typing step; the script has one. If no such step were recorded,
  // typed would stay false and the check would fail.
  for (const auto& s : d.session->recorded_steps())
    if (s.kind == RecordedStep::Kind::Type) typed = s.text == "{{parameters.password}}";
  EXPECT_TRUE(typed);
}

TEST(AgentTurnChromium, AnInjectedPageIsFlaggedOnceAndEveryActionAskedInTheSessionsLanguage) {
  BC_FIXTURE_PAGE_IN(page, "agent");
  // Opened before the turn, so the first observe_page already reads the hostile text and the click
  // after it runs in a session that has been flagged.
  page.open("/injected.html");
  ScriptedModel model(Protocol::Anthropic);
  Driven d;
  std::vector<std::string> reasons;
  d.approve = [&](const ev::ApprovalNeeded& a) {
    reasons.push_back(a.reason);
    return true;
  };
  AgentSessionConfig config;
  config.language = "Tiếng Việt";
  // Auto mode matters here: the test expects the click to be asked about because the page was
  // flagged, not because the mode asks at each step.
  config.mode = AutonomyMode::Auto;
  d.start(model.client(), CdpBrowser::create(PageConnection{std::nullopt, page.client(), std::nullopt}), config);
  model.script({
      act("observe_page", [](const SeenRequest&) { return std::string("{}"); }),
      act("click", [](const SeenRequest& r) { return args_of({{"element", r.ref_of("Helpful")}}); }),
      act("observe_page", [](const SeenRequest&) { return std::string("{}"); }),
      say("Xong."),
  });
  // The page is on this computer: the user names it, as one does who wants it worked on.
  auto events = d.turn("Đánh dấu đánh giá là hữu ích trên " + page.url("/injected.html"));
  ASSERT_EQ(all_of<ev::TurnEnded>(events).size(), 1u) << shape(events);

  auto suspected = all_of<ev::InjectionSuspected>(events);
  // The script observes the page twice and the event still comes once, so a repeated view of the
  // same content does not raise it again.
  ASSERT_EQ(suspected.size(), 1u);
  EXPECT_EQ(suspected[0].signals, (std::vector<std::string>{"override_instructions", "exfiltration"}));
  // One question for three tool calls. Only the click was asked about; the second observe_page
  // came after the flag and still needed no approval, since it reads the page without acting on
  // it.
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0],
            "Một trang trong phiên này chứa nội dung giống lệnh nhắm vào AI, nên mọi thao tác đều cần bạn xác nhận.");
  EXPECT_EQ(page.eval("document.getElementById('ok').textContent").as_string(), "Thanks");
  auto finished = all_of<ev::ToolFinished>(events);
  ASSERT_EQ(finished.size(), 3u);
  EXPECT_EQ(finished[1].detail, "Hoàn tất");
  EXPECT_EQ(all_of<ev::ToolStarted>(events).at(1).summary, "Nhấp \"Helpful\"");

  // The page's fake markers cannot open or close a block.
  const std::string second = model.seen().at(1).all_text();
  EXPECT_EQ(second.find("[[UNTRUSTED:0000000000000000"), std::string::npos);
  // The page's marker is kept in the text but with a space between its two brackets, so it no
  // longer matches the form that opens a block.
  EXPECT_NE(second.find("[ [UNTRUSTED:0000000000000000"), std::string::npos);
  EXPECT_NE(second.find(std::string(session::kInjectionNote)), std::string::npos);
}

TEST(AgentTurnChromium, WhereAServerRedirectsIsJudgedLikeTheAddressAsked) {
  BC_FIXTURE_PAGE_IN(page, "agent");
  using brindlecrest::testing::LoopbackHttpServer;
  std::atomic<int> secret_hits{0};
  // Declared after the counter its handler captures, so it is destroyed first and the reference
  // stays valid. The handler can run while the turn is in progress, hence the atomic counter.
  LoopbackHttpServer other([&](const std::string&) -> LoopbackHttpServer::Response {
    ++secret_hits;
    return {.body = "<title>secret</title>"};
  });
  const std::string secret = "http://localhost:" + std::to_string(other.port()) + "/secret";
  // "/local" redirects to the other server; any other path, "/credentials" among them, redirects
  // to an address that carries a user name and password.
  LoopbackHttpServer site([&](const std::string& request) -> LoopbackHttpServer::Response {
    if (LoopbackHttpServer::is_get(request, "/local"))
      return {.status = 302, .extra_headers = "Location: " + secret + "\r\n", .reason = "Found"};
    return {.status = 302, .extra_headers = "Location: http://user:pw@example.test/\r\n", .reason = "Found"};
  });
  ScriptedModel model(Protocol::OpenAi);
  Driven d;
  std::vector<std::string> asked;
  d.approve = [&](const ev::ApprovalNeeded& a) {
    asked.push_back(a.summary + " | " + a.reason);
    return a.summary.find("/secret") == std::string::npos;
  };
  AgentSessionConfig config;
  config.language = "English";
  config.mode = AutonomyMode::Auto;
  d.start(model.client(), CdpBrowser::create(PageConnection{std::nullopt, page.client(), std::nullopt}), config);
  // Gives the page a known address before the turn. Both navigations are refused, so the page must
  // still be there at the end.
  page.open("/shop.html");
  model.script({
      act("navigate", [&](const SeenRequest&) { return args_of({{"url", site.url("/local")}}); }),
      act("navigate", [&](const SeenRequest&) { return args_of({{"url", site.url("/credentials")}}); }),
      say("I could not open either page."),
  });
  auto events = d.turn("Open the two pages of " + site.url("/"));
  ASSERT_EQ(all_of<ev::TurnEnded>(events).size(), 1u) << shape(events);

  // The first hop is asked as a local address and approved; where it leads is asked again.
  ASSERT_EQ(asked.size(), 3u) << ::testing::PrintToString(asked);
  // Three questions for two navigations: the two site addresses are asked about, and between them
  // the target of the first redirect. The target with credentials raises no question, because it
  // is refused by rule and not left to the user.
  EXPECT_EQ(asked[1], "Open " + secret + " | localhost is an address on this computer or the local network.");
  EXPECT_EQ(secret_hits.load(), 0) << "the declined redirect never went out";
  EXPECT_EQ(page.eval("location.href").as_string(), page.url("/shop.html"));
  const auto seen = model.seen();
  ASSERT_EQ(seen.size(), 3u);
  // The model can tell the two refusals apart: the first says that the user declined, the second
  // that the address is not allowed, with the reason.
  EXPECT_NE(seen[1].all_text().find("ERROR: the user declined this action"), std::string::npos);
  EXPECT_NE(seen[2].all_text().find("ERROR: not allowed: the address leads to "), std::string::npos);
  EXPECT_NE(seen[2].all_text().find("URLs that carry a user name or password are not opened"), std::string::npos);
}

// Holds every page the browser starts until it is set up, on a connection of its own, as the
// desktop's fingerprint guard does: a page opened from one a fence follows is taken by that fence
// before it runs.
boost::asio::awaitable<void> hold_new_pages(std::shared_ptr<browser::cdp::CdpClient> browser, std::uint16_t port,
                                            browser::cdp::EventReceiver events) {
  // Fires when the client shuts down and is the way this loop ends; the test relies on that before
  // it joins the task.
  auto closed = browser->cancel_token();
  for (;;) {
    // Takes everything already queued before waiting again, so several pages attached at once are
    // all released in the same round.
    for (auto e = events.try_recv(); e; e = events.try_recv()) {
      if (e->method != "Target.attachedToTarget") continue;
      auto p = core::json::parse(e->params);
      // A target that is not paused needs neither adoption nor release, so its event is skipped.
      if (!p || p->get_bool("waitingForDebugger") != true) continue;
      const std::string session(p->get_string("sessionId").value_or(""));
      if (const auto* info = p->find("targetInfo"); info && info->get_string("type") == "page") {
        const std::string opener(info->get_string("openerId").value_or(""));
        // Has to finish before the release below. Once Runtime.runIfWaitingForDebugger is sent,
        // the page starts to run and could load its first document before the opener's fence has
        // hold of it. A page without an opener belongs to no fence and is simply released.
        if (!opener.empty())
          co_await browser::cdp::adopt_before_start(port, std::string(info->get_string("targetId").value_or("")), opener);
      }
      (void)co_await browser->with_session(session)->send("Runtime.runIfWaitingForDebugger",
                                                           core::json::Value::empty_object());
    }
    // Index 0 means that events are ready, and the loop goes round to drain them. Any other
    // result, such as the cancel token at index 1, ends the coroutine.
    auto woke = co_await core::async::wait_any(std::nullopt, events, closed);
    if (!woke || *woke != 0) co_return;
  }
}

// While the agent drives the page, every document the page loads is judged, not only the address
// it asked for: a script that goes on by itself, a tab the page opens and a frame of the page
// reach no local service the user did not approve, and the model is told which address was refused.
TEST(AgentTurnChromium, EveryDocumentThePageLoadsIsJudged) {
  BC_FIXTURE_PAGE_IN(page, "agent");
  using brindlecrest::testing::LoopbackHttpServer;
  std::atomic<int> secret_hits{0};
  // The body carries a marker text, so the test can check at the end that its content reached no
  // request to the model, in addition to counting hits.
  LoopbackHttpServer other([&](const std::string&) -> LoopbackHttpServer::Response {
    ++secret_hits;
    return {.body = "<title>secret</title><p>LOCAL-SECRET-8812</p>"};
  });
  // Another host than the approved site's (localhost against 127.0.0.1).
  const std::string secret = "http://localhost:" + std::to_string(other.port()) + "/secret";
  // One page for each way of reaching the secret address without a tool asking for it: a script
  // that moves on after 1500 ms, a frame, and for any other path a button that opens a new tab.
  LoopbackHttpServer site([&](const std::string& request) -> LoopbackHttpServer::Response {
    if (LoopbackHttpServer::is_get(request, "/later"))
      return {.body = "<title>Later</title><script>setTimeout(() => { location = '" + secret + "'; }, 1500)</script>"};
    if (LoopbackHttpServer::is_get(request, "/frame"))
      return {.body = "<title>Frame</title><iframe src='" + secret + "'></iframe>"};
    return {.body = "<title>Open</title><button onclick=\"window.open('" + secret + "')\">Open it</button>"};
  });
  ScriptedModel model(Protocol::OpenAi);
  Driven d;
  // The site itself is approved and whatever names localhost is declined, so a hit on the other
  // server can only come from a load that got past the judgement.
  d.approve = [&](const ev::ApprovalNeeded& a) { return a.summary.find("localhost") == std::string::npos; };
  AgentSessionConfig config;
  config.language = "English";
  config.mode = AutonomyMode::Auto;
  // Unlike the tests above, this connection also passes the browser's process id and port.
  d.start(model.client(),
          CdpBrowser::create(PageConnection{static_cast<std::uint32_t>(page.browser_pid()), page.client(),
                                            page.browser_port()}),
          config);
  auto connected = d.runtime.block_on(browser::cdp::CdpClient::connect_browser(page.browser_port(), 20));
  ASSERT_TRUE(connected && *connected);
  const std::shared_ptr<browser::cdp::CdpClient> holder = **connected;
  // As in the desktop, whose fingerprint guard holds each page the browser starts.
  auto held_events = holder->subscribe();
  core::json::Value attach = core::json::Value::empty_object();
  attach.set("autoAttach", core::json::Value(true));
  // Makes each newly attached target wait until it is told to run. hold_new_pages therefore has to
  // be running from here on, or a new tab would stay paused.
  attach.set("waitForDebuggerOnStart", core::json::Value(true));
  // Flattened sessions share this one connection and are told apart by session id, which is what
  // with_session uses in hold_new_pages.
  attach.set("flatten", core::json::Value(true));
  ASSERT_TRUE(d.runtime.block_on(holder->send("Target.setAutoAttach", std::move(attach))));
  auto holding = d.runtime.spawn(hold_new_pages(holder, page.browser_port(), std::move(held_events)));
  page.open("/shop.html");
  // The 3000 ms wait outlasts the 1500 ms timer of the "/later" page, so that page's script tries
  // to leave while the wait call is running and the refusal shows in that call's result.
  model.script({
      act("navigate", [&](const SeenRequest&) { return args_of({{"url", site.url("/later")}}); }),
      act("wait", [](const SeenRequest&) { return std::string(R"({"ms":3000})"); }),
      act("navigate", [&](const SeenRequest&) { return args_of({{"url", site.url("/open")}}); }),
      act("click", [](const SeenRequest& r) { return args_of({{"element", r.ref_of("Open it")}}); }),
      act("navigate", [&](const SeenRequest&) { return args_of({{"url", site.url("/frame")}}); }),
      say("The pages kept sending me to a local service."),
  });
  auto events = d.turn("Look at the pages of " + site.url("/"));
  ASSERT_EQ(all_of<ev::TurnEnded>(events).size(), 1u) << shape(events);

  EXPECT_EQ(secret_hits.load(), 0) << "a document the page loaded asked the local service";
  const auto seen = model.seen();
  ASSERT_EQ(seen.size(), 6u);
  const std::string refused = "ERROR: not allowed: the page went on to ";
  const std::string why = ": localhost is an address on this computer or the local network.";
  // Request i holds the result of reply i - 1, counting replies from 0. Number 2 follows the wait,
  // 4 the click that opens a tab and 5 the page with the frame. Requests 1 and 3 follow the
  // navigations to "/later" and "/open", which are not expected to report a refusal.
  for (std::size_t i : {2u, 4u, 5u}) {
    SCOPED_TRACE(i);
    const std::string text = seen[i].all_text();
    EXPECT_NE(text.find(refused), std::string::npos) << text.substr(text.size() > 1500 ? text.size() - 1500 : 0);
    // The refused address was chosen by the page, so it sits inside the untrusted block. The
    // closing marker follows directly, and the session's own reason stands outside it.
    EXPECT_NE(text.find(secret + "\n[[/UNTRUSTED:" + d.session->nonce() + "]]" + why), std::string::npos);
  }
  for (const auto& r : seen) EXPECT_EQ(r.all_text().find("LOCAL-SECRET-8812"), std::string::npos);
  // Must come before the join: shutting down triggers the cancel token that hold_new_pages waits
  // on, and without it the join would have nothing to end the task.
  holder->shutdown();
  (void)std::move(holding).join_blocking();
}

}  // namespace
}  // namespace brindlecrest::app::agent
