// The agent's page driver on a real browser: where a navigate leads after the server's
// redirects is judged before the request goes out.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/agent/page_driver.hpp"
#include "browser/targeting/tests/fixture_page.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"
#include "support/block_on.hpp"
#include "support/eventually.hpp"
#include "support/loopback_http.hpp"

namespace brindlecrest::app::agent {
namespace {

using brindlecrest::testing::LoopbackHttpServer;

TEST(AgentPageDriverChromium, ARedirectIsJudgedBeforeItIsFollowed) {
  BC_FIXTURE_PAGE_IN(page, "agent");
  std::atomic<int> secret_hits{0};
  // Another site (localhost against 127.0.0.1), which the policy below refuses.
  LoopbackHttpServer blocked([&](const std::string&) -> LoopbackHttpServer::Response {
    ++secret_hits;
    return {.body = "<title>secret</title>"};
  });
  const std::string secret = "http://localhost:" + std::to_string(blocked.port()) + "/secret";
  std::string final_url;
  LoopbackHttpServer site([&](const std::string& request) -> LoopbackHttpServer::Response {
    if (LoopbackHttpServer::is_get(request, "/away"))
      return {.status = 302, .extra_headers = "Location: " + secret + "\r\n", .reason = "Found"};
    if (LoopbackHttpServer::is_get(request, "/slow"))
      return {.pieces = {{.bytes = "<title>slow</title>", .pause_before = std::chrono::seconds(5)}}};
    if (LoopbackHttpServer::is_get(request, "/hop"))
      return {.status = 302, .extra_headers = "Location: " + final_url + "\r\n", .reason = "Found"};
    return {.body = "<title>final</title><p>here</p>"};
  });
  final_url = site.url("/final");

  std::mutex mu;
  std::vector<std::string> judged;
  NavigationPolicy policy = [&](std::string_view url) {
    std::lock_guard lock(mu);
    judged.emplace_back(url);
    if (url.find("localhost") != std::string_view::npos) return GuardDecision::block("not that site");
    return GuardDecision::allow();
  };
  core::async::Runtime runtime{core::async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1, .name = "pd"}};
  auto browser = CdpBrowser::create(PageConnection{std::nullopt, page.client(), std::nullopt});
  auto go = [&](const std::string& url) { return brindlecrest::testing::block_on(runtime, browser->navigate(url, policy)); };

  page.open("/shop.html");
  const std::string shop = page.url("/shop.html");
  auto refused = go(site.url("/away"));
  ASSERT_TRUE(refused) << refused.error().display();
  ASSERT_EQ(refused->size(), 1u);
  EXPECT_EQ((*refused)[0].url, secret);
  EXPECT_EQ((*refused)[0].decision, GuardDecision::block("not that site"));
  EXPECT_EQ(secret_hits.load(), 0) << "the refused site was never asked";
  EXPECT_EQ(page.eval("location.href").as_string(), shop) << "the page stays where it was";
  EXPECT_EQ(judged, std::vector<std::string>{secret}) << "the asked address itself was judged before";

  judged.clear();
  auto followed = go(site.url("/hop"));
  ASSERT_TRUE(followed) << followed.error().display();
  EXPECT_TRUE(followed->empty());
  EXPECT_EQ(judged, std::vector<std::string>{final_url});
  EXPECT_EQ(page.eval("location.href").as_string(), final_url);

  // A navigate given up midway (its turn stopped) leaves nothing held either.
  auto abandoned = brindlecrest::testing::block_on(
      runtime, core::async::with_timeout(std::chrono::milliseconds(300), browser->navigate(site.url("/slow"), policy)));
  EXPECT_FALSE(abandoned) << "the slow page cannot have loaded";

  // Nothing is held once the navigate is over: the page loads what it likes.
  judged.clear();
  ASSERT_TRUE(page.eval("location.href = '" + secret + "'; true").as_bool());
  EXPECT_TRUE(brindlecrest::testing::eventually([&] { return secret_hits.load() > 0; }));
  EXPECT_TRUE(judged.empty());
}

// What an action set going is waited out before the page is read: the answer to a form it sent,
// with its navigation judged or not.
TEST(AgentPageDriverChromium, AClickThatSendsAFormIsReadOnceTheAnswerHasLoaded) {
  BC_FIXTURE_PAGE_IN(page, "agent");
  LoopbackHttpServer site([&](const std::string& request) -> LoopbackHttpServer::Response {
    if (request.starts_with("POST /ordered"))
      return {.pieces = {{.bytes = "<title>Order received</title><p>thanks</p>", .pause_before = std::chrono::milliseconds(500)}}};
    return {.body = "<title>Order</title><form method=post action=/ordered><input name=item value=lamp>"
                    "<button id=send>Send</button></form>"};
  });
  core::async::Runtime runtime{core::async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1, .name = "pd"}};
  NavigationPolicy allow_all = [](std::string_view) { return GuardDecision::allow(); };
  for (const auto& policy : {NavigationPolicy{}, allow_all}) {
    SCOPED_TRACE(policy ? "judged" : "unjudged");
    auto browser = CdpBrowser::create(PageConnection{std::nullopt, page.client(), std::nullopt});
    const auto run = [&](auto aw) { return brindlecrest::testing::block_on(runtime, std::move(aw)); };
    ASSERT_TRUE(run(browser->navigate(site.url("/order"), {})));
    ASSERT_TRUE(run(browser->wait_for()));
    proto::NodeKind::Click click;
    click.selector.primary = "#send";
    ASSERT_TRUE(run(browser->click(click, policy)));
    ASSERT_TRUE(run(browser->wait_for()));
    auto shot = run(browser->snapshot());
    ASSERT_TRUE(shot) << shot.error().display();
    EXPECT_EQ(shot->title, "Order received");
  }
}

// A dialog holds the page while the action that opened it waits: it is closed at once, as the
// page asked it (a confirm dismissed), and said with its text.
TEST(AgentPageDriverChromium, ADialogAnActionOpensIsClosedAndTold) {
  BC_FIXTURE_PAGE_IN(page, "agent");
  LoopbackHttpServer site([&](const std::string&) -> LoopbackHttpServer::Response {
    return {.body = "<title>Dialogs</title><p id=state>none</p><button id=del onclick=\"state.textContent = "
                    "confirm('Delete the lamp?') ? 'deleted' : 'kept'\">Delete</button>"};
  });
  core::async::Runtime runtime{core::async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1, .name = "pd"}};
  auto browser = CdpBrowser::create(PageConnection{std::nullopt, page.client(), std::nullopt});
  const auto run = [&](auto aw) { return brindlecrest::testing::block_on(runtime, std::move(aw)); };
  ASSERT_TRUE(run(browser->navigate(site.url("/dialogs"), {})));
  proto::NodeKind::Click click;
  click.selector.primary = "#del";
  // Held by the dialog, the click's own command would fail with its time-out.
  auto clicked = run(browser->click(click, {}));
  ASSERT_TRUE(clicked) << clicked.error().display();
  ASSERT_TRUE(run(browser->wait_for()));
  EXPECT_EQ(browser->take_closed_dialogs(),
            (std::vector<ClosedDialog>{{"confirm", "Delete the lamp?", false, site.url("/dialogs")}}));
  EXPECT_TRUE(browser->take_closed_dialogs().empty());
  EXPECT_EQ(page.eval("document.getElementById('state').textContent").as_string(), "kept");
}

}  // namespace
}  // namespace brindlecrest::app::agent
