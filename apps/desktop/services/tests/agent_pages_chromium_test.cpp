// The agent's page source on a real browser: the kept page reused, a closed tab told from a
// stopped browser, a new page found after the tab went, and a port of another process refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/browser_registry.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "core/log/capture.hpp"
#include "desktop/services/agent/agent_models.hpp"
#include "desktop/services/agent/agent_pages.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "support/block_on.hpp"
#include "support/chromium.hpp"
#include "support/eventually.hpp"

namespace brindlecrest::desktop::services {
namespace {

using app::agent::AgentError;
using app::agent::PageConnection;
using brindlecrest::testing::block_on;
using AgentKind = AgentError::Kind;

// A live browser with profile p1 marked as running on it. `sessions` and `claims` are shared by
// everything deps() hands out, so sources made by separate calls see the same kept page and the
// same stop claims. `where` is what the locator answers; tests change it to move or lose the
// browser.
struct Fixture {
  brindlecrest::testing::DevToolsBrowser browser;
  core::async::Runtime runtime{core::async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1, .name = "ap"}};
  std::shared_ptr<ProfileRuntime> sessions = std::make_shared<ProfileRuntime>();
  std::shared_ptr<app::RegistryClaims> claims = std::make_shared<app::RegistryClaims>();
  std::optional<PageLocation> where;

  Fixture() {
    where = PageLocation{browser.port(), static_cast<std::uint32_t>(browser.pid())};
    sessions->set_running("p1", dto::ActiveSessionInfo{"p1", dto::SessionMode::Chrome, 1u, 1});
  }

  AgentPagesDeps deps(core::async::CancellationToken stopping = {}) {
    ProfilePagesDeps pages{.stopping = stopping, .runtime = sessions, .locate = {}, .discovery = {}};
    // Reads `where` at each call, so a change a test makes after deps() takes effect at once. It
    // captures the fixture by pointer, so the fixture must outlive the pages.
    pages.locate = [this](std::string_view) { return where; };
    return AgentPagesDeps{.pages = std::make_shared<const ProfilePages>(std::move(pages)),
                          .runtime = sessions,
                          .stop_claims = claims,
                          .stopping = stopping};
  }

  // Only the arrival of a reply counts; the value of the expression is not looked at.
  bool works(const PageConnection& page) {
    auto reply = block_on(runtime, page.client->send("Runtime.evaluate", core::json::parse(R"({"expression":"1+1"})").value()));
    return reply.has_value();
  }

  // Opens a second tab, then closes the one `page` is on.
  void close_tab_of(const PageConnection& page) {
    // The page's own connection is asked for its target id, because closing goes through the
    // separate browser connection, which has to be told which tab is meant.
    auto info = block_on(runtime, page.client->send("Target.getTargetInfo", core::json::Value::empty_object()));
    ASSERT_TRUE(info) << info.error().display();
    const std::string target(info->find("targetInfo")->get_string("targetId").value_or(""));
    auto b = block_on(runtime, browser::cdp::CdpClient::connect_browser(browser.port(), 3));
    ASSERT_TRUE(b) << b.error().display();
    // The new tab has to come first: closing the only tab may end the browser, and the callers
    // need one that lives on without the closed tab.
    auto opened = block_on(runtime, (*b)->send("Target.createTarget", core::json::parse(R"({"url":"about:blank"})").value()));
    ASSERT_TRUE(opened) << opened.error().display();
    core::json::Value params = core::json::Value::empty_object();
    params.set("targetId", core::json::Value(target));
    auto closed = block_on(runtime, (*b)->send("Target.closeTarget", std::move(params)));
    ASSERT_TRUE(closed) << closed.error().display();
    // The reply to closeTarget does not prove that the page's connection has gone, so wait for its
    // token before a caller asks why it was lost.
    ASSERT_TRUE(brindlecrest::testing::eventually([&] { return page.client->cancel_token().is_cancelled(); }))
        << "the closed tab's connection never closed";
  }
};

TEST(AgentPagesChromium, ReusesTheKeptPageAndReconnectsAfterAClosedTab) {
  BC_REQUIRE_CHROMIUM();
  Fixture f;
  ASSERT_NE(f.browser.port(), 0) << "the browser never reported its DevTools port";
  auto source = make_profile_page_source(f.deps(), "p1");

  auto first = block_on(f.runtime, source->attach());
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->port, f.browser.port());
  EXPECT_EQ(first->pid, static_cast<std::uint32_t>(f.browser.pid()));
  EXPECT_EQ(f.sessions->kept_page("p1"), first->client) << "shared with the rest of the application";
  auto again = block_on(f.runtime, source->attach());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->client, first->client);

  f.close_tab_of(*first);
  // Afterwards the dead client must be out of the kept pages, or the next attach could be handed
  // the same closed connection again.
  const AgentError lost = block_on(f.runtime, source->classify_loss(*first));
  EXPECT_EQ(lost.kind, AgentKind::PageClosed) << lost.display();
  EXPECT_FALSE(f.sessions->kept_page("p1")) << "the dead connection is no longer kept";

  auto fresh = block_on(f.runtime, source->attach());
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_NE(fresh->client, first->client);
  EXPECT_TRUE(f.works(*fresh)) << "the new connection is on the open tab";

  // A connection someone else kept since is not taken out by a late loss of an older one.
  const AgentError late = block_on(f.runtime, source->classify_loss(*first));
  EXPECT_EQ(late.kind, AgentKind::PageClosed);
  EXPECT_EQ(f.sessions->kept_page("p1"), fresh->client);
}

// Goes through the reasons for a stopped profile one by one and undoes each before the next, so
// that a refusal has a single cause. The browser is ended near the last, since nothing here brings
// it back.
TEST(AgentPagesChromium, AStoppingOrGoneBrowserIsStopped) {
  BC_REQUIRE_CHROMIUM();
  Fixture f;
  ASSERT_NE(f.browser.port(), 0);
  auto source = make_profile_page_source(f.deps(), "p1");
  auto page = block_on(f.runtime, source->attach());
  ASSERT_TRUE(page) << page.error().display();

  // Attaches anew at each call, so it answers for that moment. An error of another kind counts as
  // not stopped.
  auto stopped = [&] {
    auto attached = block_on(f.runtime, source->attach());
    return !attached && attached.error().kind == AgentKind::ProfileStopped;
  };
  {
    // Being stopped: stopped while its browser still answers, and even with a page kept.
    const app::RegistryClaim claim = app::browser_registry::claim(f.claims, "p1");
    // The claim lasts to the end of this block, which is why the check right after it expects an
    // attach to work again.
    EXPECT_TRUE(stopped());
  }
  EXPECT_FALSE(stopped());
  {
    // The token is cancelled before the source is made and reaches both the pages and the source
    // through deps(). Only this source sees it; the one made earlier has a token of its own.
    core::async::CancellationToken down;
    down.cancel();
    auto going = make_profile_page_source(f.deps(down), "p1");
    auto attached = block_on(f.runtime, going->attach());
    EXPECT_TRUE(!attached && attached.error().kind == AgentKind::ProfileStopped) << "shutting down";
  }
  {
    ProfileRuntime& rt = *f.sessions;
    ASSERT_TRUE(rt.begin_start("p1"));
    EXPECT_FALSE(stopped()) << "a start in progress alone is not going away";
    // end_start below takes the cancelled start away again; otherwise the checks after the
    // browser's end could pass for this reason instead.
    ASSERT_TRUE(rt.cancel_start("p1"));
    EXPECT_TRUE(stopped()) << "a cancelled start is";
    rt.end_start("p1");
  }

  // The browser died without a stop: its port no longer answers.
  f.browser.stop();
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return page->client->cancel_token().is_cancelled(); }));
  const AgentError lost = block_on(f.runtime, source->classify_loss(*page));
  // A closed connection gave PageClosed in the test above. Here it gives ProfileStopped, because
  // the browser's port has gone along with the tab.
  EXPECT_EQ(lost.kind, AgentKind::ProfileStopped) << lost.display();
  EXPECT_FALSE(f.sessions->kept_page("p1"));
  EXPECT_TRUE(stopped());
  // And once the process manager has forgotten it.
  f.where.reset();
  EXPECT_TRUE(stopped());
}

TEST(AgentPagesChromium, APortOfAnotherProcessIsRefused) {
  BC_REQUIRE_CHROMIUM();
  Fixture f;
  ASSERT_NE(f.browser.port(), 0);
  // The test's own process id belongs to a process that surely exists and surely is not the
  // browser.
  f.where->pid = static_cast<std::uint32_t>(::getpid());
  auto source = make_profile_page_source(f.deps(), "p1");
  auto attached = block_on(f.runtime, source->attach());
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().kind, AgentKind::Browser) << "the endpoint answers, so it is not a stopped browser";
  const std::string text = attached.error().text;
  // rfind from position 0 can only match at the start, so this checks a prefix; the reason that
  // follows it is checked separately.
  EXPECT_EQ(text.rfind("Failed to connect to CDP on port " + std::to_string(f.browser.port()) + ": ", 0), 0u) << text;
  EXPECT_NE(text.find("not our browser"), std::string::npos) << text;
  EXPECT_FALSE(f.sessions->kept_page("p1")) << "nothing is kept of a refused browser";
}

TEST(AgentPagesChromium, TheAgentsPageSnapshotIsBoundedAndNeverAnError) {
  BC_REQUIRE_CHROMIUM();
  Fixture f;
  ASSERT_NE(f.browser.port(), 0);
  core::log::ScopedCapture log(core::log::Level::kWarn, "brindlecrest_desktop::commands::agent_cmd");
  bool running = true;
  AgentPageDeps deps{.pages = f.deps().pages, .is_running = {}, .capture_limit = std::chrono::milliseconds(6000)};
  // Reads `running` by reference, so flipping it below needs no new deps.
  deps.is_running = [&](std::string_view) { return running; };
  auto shoot = [&] { return block_on(f.runtime, page_snapshot_for_agent(deps, "p1")); };

  // Attaching first leaves a kept connection for the capture to find, and gives the test a client
  // to fill the page with.
  auto page = block_on(f.runtime, make_profile_page_source(f.deps(), "p1")->attach());
  ASSERT_TRUE(page) << page.error().display();
  // 150 buttons and 5,000 characters of text: both bounds bite.
  const std::string body = "document.body.innerHTML = '<p>' + 'x'.repeat(5000) + '</p>' + "
                           "Array.from({length: 150}, (_, i) => '<button>b' + i + '</button>').join('')";
  ASSERT_TRUE(block_on(f.runtime, browser::cdp::evaluate(page->client, body)));

  auto shot = shoot();
  ASSERT_TRUE(shot) << "a running profile's page is seen";
  // The 150 buttons are cut to 120. The run of 5,000 letters alone is over the text bound, so the
  // text has to be cut as well, and `truncated` reports that something was left out.
  EXPECT_EQ(shot->elements.size(), 120u);
  EXPECT_LE(shot->text.size(), 4'000u);
  EXPECT_TRUE(shot->truncated);
  EXPECT_EQ(f.sessions->kept_page("p1"), page->client) << "the kept connection is used, and stays";

  running = false;
  EXPECT_FALSE(shoot()) << "not running";
  running = true;
  // The port and the kept client both have to go: with the client still kept, a view could be
  // taken without asking for a port. The location is put back afterwards for the timeout case.
  const auto where = f.where;
  f.where.reset();
  (void)f.sessions->drop_page("p1", page->client);
  EXPECT_FALSE(shoot()) << "no port to reach";
  EXPECT_TRUE(log.events().empty()) << "neither case is logged";
  f.where = where;

  // A page whose script never yields: the capture cannot finish.
  deps.capture_limit = std::chrono::milliseconds(300);
  (void)block_on(f.runtime, browser::cdp::evaluate(page->client, "setTimeout(() => { for (;;) {} }, 0); 1"));
  // The timer lets the evaluate call return before the loop begins. From then on the page's script
  // thread is busy for good, so the capture can only end at its 300 ms limit.
  EXPECT_FALSE(shoot());
  const auto timed_out = log.find("page snapshot for the agent timed out");
  // Exactly one warning, since the two refusals above logged nothing.
  ASSERT_EQ(timed_out.size(), 1u);
  EXPECT_EQ(timed_out[0].field("profile_id"), "p1");
}

}  // namespace
}  // namespace brindlecrest::desktop::services
