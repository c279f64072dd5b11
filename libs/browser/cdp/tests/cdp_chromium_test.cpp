/*
 * Exercises CdpClient and the page helpers against a real Chromium. For each test the fixture
 * starts a browser of its own and waits until the debugging endpoint answers; a test then either
 * connects to the browser as a whole or takes a page connection from page(). Client calls are
 * coroutines that run() drives to their result on behalf of the test body. Nothing here is told
 * when a page has loaded, hidden or scrolled, so the tests poll an expression in bounded loops
 * with short sleeps.
 */
#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/discovery.hpp"
#include "browser/cdp/page.hpp"
#include "run_support.hpp"
#include "support/chromium.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace brindlecrest::browser::cdp {
namespace {

using namespace std::chrono_literals;
using testing::run;

class CdpChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    BC_REQUIRE_CHROMIUM();
    browser_ = std::make_unique<brindlecrest::testing::DevToolsBrowser>();
    // Port 0 stands for "none reported". A fatal failure in SetUp also keeps gtest from running
    // the test body, so the tests can rely on a port that answers.
    ASSERT_NE(browser_->port(), 0) << "browser did not report its debugging port";
    // Until the endpoint answers (it retries): the ownership checks below ask it only once.
    auto ready = run(CdpClient::connect_browser(browser_->port(), 40));
    ASSERT_TRUE(ready) << ready.error().display();
  }
  // The ownership check asks the endpoint once, and a browser can be too busy to answer when
  // many start at once (a full parallel test run): asked again a few times before giving up.
  std::shared_ptr<CdpClient> page() {
    // Six tries at most: this one and five more, each after half a second, so 2.5 seconds of sleep
    // in the worst case.
    auto target = run(connect_page(browser_->port(), browser_->pid(), 10));
    for (int again = 0; again < 5 && !target; ++again) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      target = run(connect_page(browser_->port(), browser_->pid(), 10));
    }
    // ASSERT macros need a function returning void; an exception ends the test from here instead,
    // with the last error as its text.
    if (!target) throw std::runtime_error(target.error().display());
    return target->client;
  }
  std::unique_ptr<brindlecrest::testing::DevToolsBrowser> browser_;
};

TEST_F(CdpChromium, BrowserGetVersion) {
  auto client = run(CdpClient::connect_browser(browser_->port(), 40));
  ASSERT_TRUE(client) << client.error().display();
  auto version = run((*client)->send("Browser.getVersion", Json::empty_object()));
  ASSERT_TRUE(version) << version.error().display();
  // Searched for anywhere in the text, not as a prefix, so that "HeadlessChrome/" passes as well.
  EXPECT_TRUE(version->get_string("product").value_or("").find("Chrome/") != std::string_view::npos)
      << core::json::write_compact(*version);
  EXPECT_TRUE(version->get_string("protocolVersion"));
}

TEST_F(CdpChromium, OwnedBrowserCheck) {
  auto ours = run(CdpClient::connect_owned_browser(browser_->port(), browser_->pid()));
  EXPECT_TRUE(ours) << ours.error().display();
  // Any number but the real process id will do: the port answers and only the owner differs, which
  // is the one thing the message below has to report.
  const auto other = browser_->pid() + 1;
  auto theirs = run(CdpClient::connect_owned_browser(browser_->port(), other));
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error().display(), "Failed to connect to Chromium debug endpoint: not our browser: port " +
                                          std::to_string(browser_->port()) + " belongs to browser process " +
                                          std::to_string(browser_->pid()) + ", expected " + std::to_string(other));
}

TEST_F(CdpChromium, EvaluateCases) {
  auto client = page();
  auto sum = run(evaluate(client, "20 + 22"));
  ASSERT_TRUE(sum) << sum.error().display();
  EXPECT_EQ(sum->as_f64(), 42.0);
  auto promised = run(evaluate(client, "new Promise(r => setTimeout(() => r('settled'), 10))"));
  ASSERT_TRUE(promised);
  EXPECT_EQ(*promised, Json("settled"));
  // The reply for undefined has a result object without a "value" member, which evaluate turns
  // into JSON null.
  auto undefined = run(evaluate(client, "undefined"));
  ASSERT_TRUE(undefined);
  EXPECT_TRUE(undefined->is_null());
  auto thrown = run(evaluate(client, "throw new Error('boom')"));
  ASSERT_TRUE(thrown);  // a throw is not an error of evaluate
  // Sent as a raw command because evaluate hands back just result.value, while exception_message
  // needs the whole reply with its exceptionDetails.
  Json params = Json::object({{"expression", "throw new Error('boom')"}, {"returnByValue", true}});
  auto raw = run(client->send("Runtime.evaluate", params));
  ASSERT_TRUE(raw);
  auto message = exception_message(*raw);
  ASSERT_TRUE(message);
  // The description of an Error holds the stack as well as the message, hence a search and not an
  // equality.
  EXPECT_NE(message->find("boom"), std::string::npos);
  auto unknown = run(send_command(client, "Nope.unknownMethod", Json::empty_object()));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), BrowserError::Kind::Cdp);
}

TEST_F(CdpChromium, NavigationToAnUnreachableAddressFails) {
  auto client = page();
  // Page.navigate itself is answered without a protocol error here; the failure comes from the
  // reply's errorText, which the default check turns into a Navigation error.
  auto r = run(navigate(client, "http://127.0.0.1:1/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BrowserError::Kind::Navigation) << r.error().display();
  EXPECT_TRUE(r.error().text().starts_with("net::ERR_")) << r.error().display();
  EXPECT_TRUE(r.error().display().ends_with(": navigation to 'http://127.0.0.1:1/' failed"));
}

TEST_F(CdpChromium, FrameIdsOfAPageWithAnIframe) {
  auto client = page();
  const std::string url = "file://" BC_SOURCE_DIR "/tests/fixtures/cdp/with_iframe.html";
  ASSERT_TRUE(run(navigate(client, url)));
  // Navigation does not wait for the load; the frame count does.
  std::vector<std::string> ids;
  // Done once both the page's own frame and the iframe are listed; with 50 ms between looks, the
  // sleeps add up to 5 seconds at most.
  for (int i = 0; i < 100 && ids.size() < 2; ++i) {
    auto loaded = run(evaluate(client, "document.readyState === 'complete' && frames.length === 1"));
    if (loaded && *loaded == Json(true)) {
      auto tree = run(client->send("Page.getFrameTree", Json::empty_object()));
      ASSERT_TRUE(tree) << tree.error().display();
      // collect_frame_ids appends. Without the clear, two rounds that each saw just the top frame
      // would give two ids and end the loop too early.
      ids.clear();
      collect_frame_ids((*tree)["frameTree"], ids);
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(CdpChromium, SessionHandleAndEvents) {
  auto browser = *run(CdpClient::connect_browser(browser_->port(), 40));
  // Subscribed before attaching, so the detach event further down cannot come before there is
  // anyone to receive it.
  auto events = browser->subscribe();
  auto targets = run(browser->send("Target.getTargets", Json::empty_object()));
  ASSERT_TRUE(targets);
  std::string page_id;
  for (const auto& info : (*targets)["targetInfos"].array_items())
    if (info.get_string("type") == "page") page_id = std::string(*info.get_string("targetId"));
  ASSERT_FALSE(page_id.empty());
  // With "flatten" the session's messages share this connection and are told apart by sessionId,
  // which is what with_session puts on its commands.
  auto attached = run(browser->send("Target.attachToTarget", Json::object({{"targetId", page_id}, {"flatten", true}})));
  ASSERT_TRUE(attached) << attached.error().display();
  const std::string session_id(*attached->get_string("sessionId"));
  auto session = browser->with_session(session_id);
  auto value = run(evaluate(session, "6 * 7"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->as_f64(), 42.0);
  EXPECT_TRUE(browser->attached_target(session_id));

  ASSERT_TRUE(run(browser->send("Target.detachFromTarget", Json::object({{"sessionId", session_id}}))));
  bool saw_detach = false;
  // Other events, such as the attach, can be queued ahead of the detach, so up to 50 are read and
  // passed over.
  for (int i = 0; i < 50 && !saw_detach; ++i) {
    auto ev = run(events.recv());
    ASSERT_TRUE(ev);
    saw_detach = ev->method == "Target.detachedFromTarget";
  }
  EXPECT_TRUE(saw_detach);
  EXPECT_FALSE(browser->attached_target(session_id));
}


// A tab behind another draws no frames: a wheel turn, which the page takes on its next frame, and
// a capture, which waits for something on the page to change, are carried out all the same, and
// the page keeps seeing itself hidden.
TEST_F(CdpChromium, APageBehindAnotherTabTakesWheelTurnsAndIsCaptured) {
  auto client = page();
  ASSERT_TRUE(run(navigate(client,
                           "data:text/html,<title>Behind</title><div style='height:9000px'></div><script>"
                           "window.seen=[];document.addEventListener('visibilitychange',()=>seen.push("
                           "document.visibilityState))</script>")));
  // What the page says of an expression (its visibility, the changes of it it was told).
  const auto said = [&](const char* expression) {
    // A failed call and a value that is not text both give an empty string, so the polling loops
    // simply look again.
    auto value = run(evaluate(client, expression));
    return value && value->is_string() ? std::string(value->string()) : std::string();
  };
  // Visibility now, then the changes the page was told of. "hidden hidden" means hidden now after
  // a single change; a page brought to the front and back would read "hidden
  // hidden,visible,hidden".
  const auto state = [&] { return said("document.visibilityState + ' ' + seen.join()"); };
  const auto scrolled = [&] { return said("String(scrollY)"); };
  // Its script has run before the other tab comes in front.
  for (int i = 0; i < 100 && said("typeof seen") != "object"; ++i) std::this_thread::sleep_for(50ms);
  auto browser = run(CdpClient::connect_browser(browser_->port(), 4));
  ASSERT_TRUE(browser) << browser.error().display();
  ASSERT_TRUE(run((*browser)->send("Target.createTarget", Json::object({{"url", "about:blank"}}))));
  for (int i = 0; i < 100 && state() != "hidden hidden"; ++i) std::this_thread::sleep_for(50ms);
  // Fatal, because with the page still in front the wheel turn and the captures would pass without
  // testing anything about a hidden tab.
  ASSERT_EQ(state(), "hidden hidden");

  Json wheel = Json::object({{"type", "mouseWheel"}, {"x", 100}, {"y", 100}, {"deltaX", 0}, {"deltaY", 400}});
  auto turned = run(send_drawn(client, "Input.dispatchMouseEvent", wheel));
  ASSERT_TRUE(turned) << turned.error().display();
  // The scroll position is polled and not read once, since the answer to the wheel event need not
  // mean that the page has already moved.
  for (int i = 0; i < 100 && scrolled() == "0"; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_NE(scrolled(), "0");
  // Repeated because a hidden page needs a fresh change for each capture: one that succeeds says
  // nothing about the next.
  for (int shot = 0; shot < 4; ++shot) {
    SCOPED_TRACE(shot);
    auto captured = run(capture_screenshot(client, Json::object({{"format", "png"}})));
    ASSERT_TRUE(captured) << captured.error().display();
    EXPECT_FALSE(captured->get_string("data").value_or("").empty());
  }
  // The same text as before the wheel turn and the four captures, so none of them made the page
  // see itself as visible, not even for a moment.
  EXPECT_EQ(state(), "hidden hidden");
}

}  // namespace
}  // namespace brindlecrest::browser::cdp
