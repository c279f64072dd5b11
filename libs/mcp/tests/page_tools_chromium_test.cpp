// The page tools against a real browser that the test publishes the way the desktop does.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/assistant_fence.hpp"
#include "app/database_open.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/json_support.hpp"
#include "browser/launch/command_line.hpp"
#include "core/async/select.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "mcp/page_session.hpp"
#include "mcp/server.hpp"
#include "platform/app_paths.hpp"
#include "storage/browser_endpoints.hpp"
#include "support/block_on.hpp"
#include "support/chromium.hpp"
#include "support/eventually.hpp"
#include "support/fake_proxy.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::mcp {
namespace {

namespace json = core::json;

constexpr const char* kForm = R"(<!doctype html><title>Sign in</title>
<form onsubmit="event.preventDefault(); document.getElementById('out').textContent = 'Hello ' + document.getElementById('who').value;">
<input id="who" name="who" placeholder="Your name"> <input type="password" id="pw" value="hunter22">
<button id="go" type="submit">Say hello</button></form><p id="out">nobody yet</p>)";

// The test's site under a name of the public web, reached the way a profile reaches the web
// through its proxy: the browser hands the name to a SOCKS5 proxy (on the loopback, which dials
// the loopback whatever it is asked for), so neither the site's name nor where it was served from
// is this computer's as far as the browser knows. The page tools open nothing on this computer.
std::vector<std::string> site_args(const brindlecrest::testing::FakeProxy& proxy) {
  std::vector<std::string> args{"--proxy-server=socks5://127.0.0.1:" + std::to_string(proxy.port()),
                                // A name that leads to this computer without the proxy: as a hosts entry would.
                                "--proxy-bypass-list=direct.test", "--host-resolver-rules=MAP direct.test 127.0.0.1"};
  // As the desktop launches a profile's browser: the proxy is its way to the web.
  for (auto& a : browser::launch::local_network_switches(
           browser::proxy::SocketAddress{"127.0.0.1", static_cast<std::uint16_t>(proxy.port())}))
    args.push_back(std::move(a));
  return args;
}
std::string on_web(const brindlecrest::testing::LoopbackHttpServer& site, const std::string& path) {
  return "http://shop.test:" + std::to_string(site.port()) + path;
}

// The paths a loopback server was asked for, in order.
class Requests {
 public:
  void add(const std::string& request) {
    const auto from = request.find(' ') + 1;
    std::lock_guard lock(mu_);
    paths_.push_back(request.substr(from, request.find(' ', from) - from));
  }
  bool seen(const std::string& path) const {
    std::lock_guard lock(mu_);
    return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
};

// A service of this computer that holds a secret, and every request it was asked.
struct LocalService {
  Requests asked;
  brindlecrest::testing::LoopbackHttpServer server{[this](const std::string& request) {
    asked.add(request);
    brindlecrest::testing::LoopbackHttpServer::Response r;
    r.body = "<!doctype html><title>Local secret</title><p>SECRET-4471</p>";
    return r;
  }};
};

class PageToolsChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = app::open_database(platform::AppPaths(dir_.path()));
    ASSERT_TRUE(db);
    db_.emplace(std::move(*db));
  }
  // The kept page connections run on this test's runtime.
  void TearDown() override { tools::close_page_sessions(); }
  void publish(std::uint16_t port, std::optional<std::uint32_t> pid) {
    ASSERT_TRUE(storage::browser_endpoints::publish(*db_, "p1", port, pid));
  }
  // The tool's text and isError.
  std::pair<std::string, bool> call(std::string_view name, std::string_view args) {
    auto req = json::parse(R"({"id":1,"method":"tools/call","params":{"name":")" + std::string(name) +
                           R"(","arguments":)" + std::string(args) + "}}");
    auto reply = brindlecrest::testing::block_on(rt_, server::handle_request(std::move(*req), dir_.path()));
    const auto& result = (*reply)["result"];
    return {std::string(*result["content"].at(0)->get_string("text")), *result.get_bool("isError")};
  }
  // The assistant's tabs the registry holds for the profile's browser, oldest first.
  std::vector<storage::AssistantTab> assistant_tabs() {
    auto entry = storage::browser_endpoints::lookup(*db_, "p1");
    if (!entry || !*entry) return {};
    return (*entry)->assistant_tabs;
  }
  // The page targets of the browser, by id, with their addresses: what a person sees as tabs.
  std::map<std::string, std::string> tabs(const std::shared_ptr<browser::cdp::CdpClient>& browser) {
    std::map<std::string, std::string> out;
    auto listed = brindlecrest::testing::block_on(rt_, browser->send("Target.getTargets", json::Value::empty_object()));
    if (!listed) return out;
    for (const auto& info : (*listed)["targetInfos"].array_items())
      if (info.get_string("type") == "page")
        out.emplace(std::string(info.get_string("targetId").value_or("")), std::string(info.get_string("url").value_or("")));
    return out;
  }
  static json::Value fenced(const std::string& text) {
    const auto open = text.find("]]\n", text.find("source="));
    const auto close = text.rfind("\n[[/UNTRUSTED");
    auto v = json::parse(text.substr(open + 3, close - open - 3));
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : json::Value();
  }

  core::async::Runtime rt_{core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 4}};
  brindlecrest::testing::FakeProxy proxy_{brindlecrest::testing::FakeProxy::Kind::Socks5, "", ""};
  brindlecrest::testing::TempDir dir_;
  std::optional<storage::Database> db_;
  int site_port_ = 0;
};

TEST_F(PageToolsChromium, ReadsNavigatesAndActsOnThePublishedPage) {
  BC_REQUIRE_CHROMIUM();
  brindlecrest::testing::LoopbackHttpServer site([](const std::string&) {
    brindlecrest::testing::LoopbackHttpServer::Response r;
    r.body = kForm;
    return r;
  });
  brindlecrest::testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, site_args(proxy_));
  ASSERT_NE(browser.port(), 0);
  publish(browser.port(), static_cast<std::uint32_t>(browser.pid()));

  auto [nav_text, nav_err] = call("brindlecrest_navigate", R"({"profile_id":"p1","url":"  )" + on_web(site, "/form") + "  \"}");
  ASSERT_FALSE(nav_err) << nav_text;
  const auto nav = fenced(nav_text);
  EXPECT_EQ(nav.get_string("status"), "navigated");
  EXPECT_EQ(nav.get_string("url"), on_web(site, "/form"));
  EXPECT_EQ(nav["page"].get_string("title"), "Sign in");
  EXPECT_EQ(nav_text.find("hunter22"), std::string::npos) << "a field's value reached the assistant";
  bool saw_secret = false;
  for (const auto& e : nav["page"]["elements"].array_items()) {
    EXPECT_EQ(e.size(), 13u);
    if (e.get_string("selector") == "#pw") saw_secret = *e.get_bool("secret") && *e.get_bool("filled");
  }
  EXPECT_TRUE(saw_secret);

  auto [typed, type_err] = call("brindlecrest_execute_action",
                                R"({"profile_id":"p1","action_type":"type","selector":"#who","text":"Ada"})");
  ASSERT_FALSE(type_err) << typed;
  // Selectors longer than a short string's inline buffer: the target must outlive the action.
  auto [hovered, hover_err] = call("brindlecrest_execute_action",
                                   R"({"profile_id":"p1","action_type":"hover","selector":"form button#go[type=\"submit\"]"})");
  ASSERT_FALSE(hover_err) << hovered;
  auto [clicked, click_err] = call("brindlecrest_execute_action",
                                   R"({"profile_id":"p1","action_type":"click","selector":"form button#go[type=\"submit\"]"})");
  ASSERT_FALSE(click_err) << clicked;
  EXPECT_EQ(fenced(clicked).get_string("action"), "click");
  auto [page, page_err] = call("inspect_page", R"({"profile_id":"p1"})");
  ASSERT_FALSE(page_err) << page;
  EXPECT_NE(fenced(page).get_string("text").value_or("").find("Hello Ada"), std::string_view::npos) << page;

  // A target is checked on the page itself.
  const auto check = [&](std::string_view selector) {
    auto [text, is_err] = call("brindlecrest_target_validate",
                               R"({"profile_id":"p1","target":{"primary":")" + std::string(selector) + "\"}}");
    EXPECT_FALSE(is_err) << text;
    return fenced(text)["validation"];
  };
  const auto found = check("#go");
  EXPECT_EQ(found["status"].get_string("type"), "FoundUnique") << json::write_compact(found);
  EXPECT_EQ(found.get_u64("match_count"), 1u);
  const auto missing = check("#nowhere");
  EXPECT_EQ(missing["status"].get_string("type"), "NotFound") << json::write_compact(missing);
  EXPECT_EQ(missing.get_u64("match_count"), 0u);

  // A browser the desktop drives is read, not changed.
  ASSERT_TRUE(storage::browser_endpoints::set_driver(*db_, "p1", "workflow"));
  EXPECT_FALSE(call("brindlecrest_browser_inspect", R"({"profile_id":"p1"})").second);
  EXPECT_EQ(call("brindlecrest_execute_action", R"({"profile_id":"p1","action_type":"wait","ms":1})"),
            (std::pair<std::string, bool>{"Profile 'p1' is being driven by a workflow run in Brindlecrest Desktop. "
                                          "Wait for it to finish, or stop it in the app.",
                                          true}));
}

TEST_F(PageToolsChromium, ThePageIsReadWithinTheAgentsLimits) {
  BC_REQUIRE_CHROMIUM();
  std::string page = "<!doctype html><title>Many</title><p>" + std::string(5000, 'x') + "</p>";
  for (int i = 0; i < 150; ++i) page += "<a href=\"/item/" + std::to_string(i) + "\">Item " + std::to_string(i) + "</a> ";
  brindlecrest::testing::LoopbackHttpServer site([&page](const std::string&) {
    brindlecrest::testing::LoopbackHttpServer::Response r;
    r.body = page;
    return r;
  });
  brindlecrest::testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, site_args(proxy_));
  ASSERT_NE(browser.port(), 0);
  publish(browser.port(), static_cast<std::uint32_t>(browser.pid()));
  auto [nav_text, nav_err] = call("brindlecrest_navigate", R"({"profile_id":"p1","url":")" + on_web(site, "/many") + "\"}");
  ASSERT_FALSE(nav_err) << nav_text;
  const auto doc = fenced(call("brindlecrest_browser_inspect", R"({"profile_id":"p1"})").first);
  EXPECT_EQ(doc["elements"].array_items().size(), 120u);
  // Refs go on from the last snapshot's, so that one of a replaced snapshot is never taken for one of this.
  const auto ref_number = [](const json::Value& e) {
    return std::stoull(std::string(e.get_string("ref").value_or("e0")).substr(1));
  };
  const auto& elements = doc["elements"].array_items();
  EXPECT_EQ(ref_number(elements.back()) - ref_number(elements.front()), 119u);
  EXPECT_EQ(doc.get_string("text").value_or("").size(), 4000u);
  EXPECT_EQ(doc.get_bool("truncated"), true);
}

// A site the assistant may open that sends the browser on to a service of this computer, in each
// way a page can: the service's page is never read, and the refusal names its address.
TEST_F(PageToolsChromium, EveryWayOnToALocalPageIsRefused) {
  BC_REQUIRE_CHROMIUM();
  using brindlecrest::testing::LoopbackHttpServer;
  std::atomic<int> local_requests{0};
  LoopbackHttpServer local([&](const std::string&) {
    ++local_requests;
    LoopbackHttpServer::Response r;
    r.body = "<!doctype html><title>Local secret</title><p>SECRET-4471</p>";
    return r;
  });
  const std::string there = local.url("/");
  LoopbackHttpServer site([&](const std::string& request) {
    LoopbackHttpServer::Response r;
    const auto path = request.substr(request.find(' ') + 1, request.find(' ', request.find(' ') + 1) - request.find(' ') - 1);
    const auto redirect = [&](int status, const std::string& to) {
      r.status = status;
      r.reason = "Moved";
      r.extra_headers = "Location: " + to + "\r\n";
    };
    if (path.starts_with("/redirect/")) redirect(std::stoi(path.substr(10)), there);
    else if (path == "/hop") redirect(302, "http://shop.test:" + std::to_string(site_port_) + "/redirect/307");
    else if (path == "/metadata") redirect(302, "http://169.254.169.254/latest/meta-data/");
    else if (path == "/meta") r.body = "<title>Meta</title><meta http-equiv=\"refresh\" content=\"0;url=" + there + "\">";
    else if (path == "/script") r.body = "<title>Script</title><script>location = '" + there + "';</script>";
    else if (path == "/post") r.body = "<title>Post</title><form method=post action='" + there + "'></form><script>document.forms[0].submit()</script>";
    else if (path == "/link") r.body = "<title>Link</title><a id=go href='" + there + "'>local</a>";
    else if (path == "/open") r.body = "<title>Open</title><button id=go onclick=\"window.open('" + there + "')\">open</button>";
    // The click's navigation begins a task after it, or in a frame of the page.
    else if (path == "/soon") r.body = "<title>Soon</title><button id=go onclick=\"setTimeout(() => { location = '" + there + "'; }, 0)\">soon</button>";
    else if (path == "/frame") r.body = "<title>Frame</title><iframe src=/home></iframe><button id=go onclick=\"document.querySelector('iframe').src = '" + there + "'\">frame</button>";
    else r.body = "<title>Home</title><p>home</p>";
    return r;
  });
  site_port_ = site.port();
  brindlecrest::testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, site_args(proxy_));
  ASSERT_NE(browser.port(), 0);
  publish(browser.port(), static_cast<std::uint32_t>(browser.pid()));
  const std::string local_refusal =
      "Invalid URL: 127.0.0.1 is an address on this computer or the local network, and nobody is asked here whether "
      "an assistant may open it; open such a page yourself in Brindlecrest Desktop.";
  const auto navigate = [&](const std::string& url) {
    return call("brindlecrest_navigate", R"({"profile_id":"p1","url":")" + url + "\"}");
  };
  const auto refused = [&](const std::pair<std::string, bool>& answer, const std::string& words) {
    EXPECT_TRUE(answer.second) << answer.first;
    EXPECT_NE(answer.first.find(words), std::string::npos) << answer.first;
    EXPECT_EQ(answer.first.find("SECRET"), std::string::npos) << answer.first;
  };
  const std::string sent_on = "The page was sent on to " + there + ", which was not opened. " + local_refusal;

  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    refused(navigate(on_web(site, "/redirect/" + std::to_string(status))), sent_on);
  }
  // Each hop of a chain is judged: the second one goes where the first could not.
  refused(navigate(on_web(site, "/hop")), sent_on);
  for (const char* path : {"/meta", "/script", "/post"}) {
    SCOPED_TRACE(path);
    refused(navigate(on_web(site, path)), sent_on);
  }
  for (const char* path : {"/link", "/open", "/soon", "/frame"}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(navigate(on_web(site, path)).second);
    refused(call("brindlecrest_execute_action", R"({"profile_id":"p1","action_type":"click","selector":"#go"})"), sent_on);
  }
  refused(navigate(on_web(site, "/metadata")),
          "Invalid URL: 169.254.169.254 is a link-local address, where a cloud machine hands out its credentials; it is "
          "never opened.");
  EXPECT_EQ(local_requests.load(), 0) << "a refused document was asked of the local service";

  // A name that leads to this computer is judged by where its page came from.
  refused(navigate("http://direct.test:" + std::to_string(local.port()) + "/"),
          "Invalid URL: direct.test, served from a loopback address, is an address on this computer or the local "
          "network");
  // Opening an address the assistant may open leaves it, and the page tools work on.
  auto home = navigate(on_web(site, "/home"));
  ASSERT_FALSE(home.second) << home.first;
  EXPECT_EQ(fenced(home.first)["page"].get_string("title"), "Home");
}

// A page that stops answering in an action (the click's handler waits on a request the site
// holds; a stall a task later could begin after the call had answered): the call ends at its
// limit saying whose page it waited on and for what, the profile's claim is given back before the
// answer, and the page tools work on once the page answers again.
TEST_F(PageToolsChromium, ACallOnAPageThatStopsAnsweringEndsAtItsLimit) {
  BC_REQUIRE_CHROMIUM();
  using brindlecrest::testing::LoopbackHttpServer;
  std::mutex mu;
  std::condition_variable changed;
  bool held = false;
  bool freed = false;
  LoopbackHttpServer site([&](const std::string& request) {
    LoopbackHttpServer::Response r;
    if (LoopbackHttpServer::is_get(request, "/hold")) {
      std::unique_lock lock(mu);
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return freed; });
      r.content_type = "text/plain";
      r.body = "free";
    } else if (LoopbackHttpServer::is_get(request, "/stall")) {
      r.body = "<title>Stall</title><button id=stall onclick=\"const x = new XMLHttpRequest(); "
               "x.open('GET', '/hold', false); x.send();\">stall</button>";
    } else {
      r.body = "<title>Calm</title><p>calm</p>";
    }
    return r;
  });
  const auto free_page = [&] {
    std::lock_guard lock(mu);
    freed = true;
    changed.notify_all();
  };
  struct FreeAtEnd {
    std::function<void()> free;
    ~FreeAtEnd() { free(); }
  } free_at_end{free_page};
  brindlecrest::testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, site_args(proxy_));
  ASSERT_NE(browser.port(), 0);
  publish(browser.port(), static_cast<std::uint32_t>(browser.pid()));
  auto stall = call("brindlecrest_navigate", R"({"profile_id":"p1","url":")" + on_web(site, "/stall") + "\"}");
  ASSERT_FALSE(stall.second) << stall.first;

  auto [stuck, stuck_err] =
      call("brindlecrest_execute_action", R"({"profile_id":"p1","action_type":"click","selector":"#stall"})");
  EXPECT_TRUE(stuck_err) << stuck;
  EXPECT_TRUE(stuck.starts_with("The page of profile 'p1' did not answer within the call's limit of ")) << stuck;
  EXPECT_NE(stuck.find("while the call waited for the click on the page."), std::string::npos) << stuck;
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(held) << "the click never reached the page";
  }
  auto entry = storage::browser_endpoints::lookup(*db_, "p1");
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->driver, std::nullopt) << "the call's claim on the profile outlived its answer";

  free_page();
  auto calm = call("brindlecrest_navigate", R"({"profile_id":"p1","url":")" + on_web(site, "/calm") + "\"}");
  ASSERT_FALSE(calm.second) << calm.first;
  EXPECT_EQ(fenced(calm.first)["page"].get_string("title"), "Calm");
}

TEST_F(PageToolsChromium, APortThatAnswersForAnotherProcessIsNotTheProfile) {
  BC_REQUIRE_CHROMIUM();
  brindlecrest::testing::DevToolsBrowser browser;
  ASSERT_NE(browser.port(), 0);
  const std::string not_running =
      "Profile 'p1' is not running in Brindlecrest Desktop. Start the profile in the desktop app first.";
  publish(browser.port(), static_cast<std::uint32_t>(browser.pid()) + 100000);
  EXPECT_EQ(call("inspect_page", R"({"profile_id":"p1"})"), (std::pair<std::string, bool>{not_running, true}));
  publish(browser.port(), std::nullopt);
  EXPECT_EQ(call("inspect_page", R"({"profile_id":"p1"})"), (std::pair<std::string, bool>{not_running, true}));
}

// Lets every page the browser starts run as soon as it is attached, on a connection of its own,
// as the desktop's fingerprint guard does.
boost::asio::awaitable<void> release_new_pages(std::shared_ptr<browser::cdp::CdpClient> browser,
                                               browser::cdp::EventReceiver events) {
  auto closed = browser->cancel_token();
  for (;;) {
    for (auto e = events.try_recv(); e; e = events.try_recv()) {
      if (e->method != "Target.attachedToTarget") continue;
      auto p = json::parse(e->params);
      if (p && p->get_bool("waitingForDebugger") == true)
        (void)co_await browser->with_session(std::string(p->get_string("sessionId").value_or("")))
            ->send("Runtime.runIfWaitingForDebugger", json::Value::empty_object());
    }
    auto woke = co_await core::async::wait_any(std::nullopt, events, closed);
    if (!woke || *woke != 0) co_return;
  }
}

// A tab the page opens sends nothing to where the rule refuses, also when another client of the
// browser lets the new page run before the page tools hold it.
TEST_F(PageToolsChromium, ATabThePageOpensAsksNothingOfALocalService) {
  BC_REQUIRE_CHROMIUM();
  using brindlecrest::testing::LoopbackHttpServer;
  std::atomic<int> local_requests{0};
  LoopbackHttpServer local([&](const std::string&) {
    ++local_requests;
    LoopbackHttpServer::Response r;
    r.body = "<!doctype html><title>Local secret</title><p>SECRET-4471</p>";
    return r;
  });
  const std::string there = local.url("/");
  LoopbackHttpServer site([&](const std::string& request) {
    LoopbackHttpServer::Response r;
    if (request.starts_with("GET /blank "))
      r.body = "<title>Blank</title><a id=go target=_blank href='" + there + "'>local</a>";
    else r.body = "<title>Open</title><button id=go onclick=\"window.open('" + there + "')\">open</button>";
    return r;
  });
  brindlecrest::testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, site_args(proxy_));
  ASSERT_NE(browser.port(), 0);
  publish(browser.port(), static_cast<std::uint32_t>(browser.pid()));
  auto guard = brindlecrest::testing::block_on(rt_, browser::cdp::CdpClient::connect_browser(browser.port(), 20));
  ASSERT_TRUE(guard) << guard.error().display();
  auto events = (*guard)->subscribe();
  json::Value attach = json::Value::empty_object();
  attach.set("autoAttach", json::Value(true));
  attach.set("waitForDebuggerOnStart", json::Value(true));
  attach.set("flatten", json::Value(true));
  ASSERT_TRUE(brindlecrest::testing::block_on(rt_, (*guard)->send("Target.setAutoAttach", std::move(attach))));
  auto releasing = rt_.spawn(release_new_pages(*guard, std::move(events)));

  // window.open keeps its opener; a target=_blank link opens without one.
  for (const char* path : {"/open", "/blank"}) {
    SCOPED_TRACE(path);
    auto opened = call("brindlecrest_navigate", R"({"profile_id":"p1","url":")" + on_web(site, path) + "\"}");
    ASSERT_FALSE(opened.second) << opened.first;
    auto clicked = call("brindlecrest_execute_action", R"({"profile_id":"p1","action_type":"click","selector":"#go"})");
    EXPECT_TRUE(clicked.second) << clicked.first;
    EXPECT_NE(clicked.first.find("The page was sent on to " + there + ", which was not opened."), std::string::npos)
        << clicked.first;
  }
  EXPECT_EQ(local_requests.load(), 0) << "a tab the page opened asked the local service";
  (*guard)->shutdown();
  (void)std::move(releasing).join_blocking();
}

// A page the profile loaded before anything followed it (the user's, before the first call) has
// no answer the fence saw: its name is asked of the resolver, and a name that leads to this
// computer is refused like the address. The browser alone knows direct.test, so the test's lookup
// asks for "localhost" in its place, as a hosts entry would answer for the name.
TEST_F(PageToolsChromium, APageLoadedBeforeTheFenceIsJudgedByWhereItsNameLeads) {
  BC_REQUIRE_CHROMIUM();
  using brindlecrest::testing::LoopbackHttpServer;
  LoopbackHttpServer local([](const std::string&) {
    LoopbackHttpServer::Response r;
    r.body = "<!doctype html><title>Local secret</title><p>SECRET-4471</p>";
    return r;
  });
  brindlecrest::testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, site_args(proxy_));
  ASSERT_NE(browser.port(), 0);
  auto page = brindlecrest::testing::block_on(rt_, browser::cdp::CdpClient::discover_page_target(browser.port(), 20));
  ASSERT_TRUE(page) << page.error().display();
  const std::string url = "http://direct.test:" + std::to_string(local.port()) + "/";
  ASSERT_TRUE(brindlecrest::testing::block_on(
      rt_, (*page)->send("Page.navigate", browser::cdp::object_with("url", browser::cdp::Json(url)))));
  const auto title = [&] {
    auto got = brindlecrest::testing::block_on(
        rt_, (*page)->send("Runtime.evaluate",
                           browser::cdp::object_with("expression", browser::cdp::Json("document.title"))));
    const auto* result = got ? got->find("result") : nullptr;
    return result ? browser::cdp::text_member(*result, "value") : std::string();
  };
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return title() == "Local secret"; }, std::chrono::seconds(30)))
      << title();

  const auto judged = [&](browser::cdp::FenceRules rules) {
    auto fence = brindlecrest::testing::block_on(
        rt_,
        app::open_document_fence(browser.port(), static_cast<std::uint32_t>(browser.pid()), *page, std::move(rules)));
    EXPECT_TRUE(fence) << fence.error().display();
    if (!fence) return std::optional<browser::cdp::FencedDocument>{};
    auto first = brindlecrest::testing::block_on(rt_, (*fence)->judge_page());
    auto again = brindlecrest::testing::block_on(rt_, (*fence)->judge_page());
    (*fence)->close();
    EXPECT_TRUE(first && again);
    if (!first || !again) return std::optional<browser::cdp::FencedDocument>{};
    EXPECT_EQ(*first, *again);
    return *first;
  };
  // By its address alone the page passes: the name is of the web.
  auto by_address = app::assistant_fence_rules();
  by_address.resolvable = nullptr;
  EXPECT_EQ(judged(by_address), std::nullopt);

  auto by_name = app::assistant_fence_rules();
  by_name.resolvable = [&](std::string_view u) -> std::optional<std::pair<std::string, std::uint16_t>> {
    if (u.find("direct.test") == std::string_view::npos) return std::nullopt;
    return std::pair<std::string, std::uint16_t>{"localhost", local.port()};
  };
  auto refused = judged(by_name);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->url, url);
  EXPECT_TRUE(refused->problem.starts_with("direct.test, served from ")) << refused->problem;
  EXPECT_NE(refused->problem.find("is an address on this computer or the local network"), std::string::npos)
      << refused->problem;
  (*page)->shutdown();
}


// What the assistant's tab and a tab it opened do after a call has answered (a script's
// navigation a moment after the load, a form that sends itself, a tab opened a moment after a
// click) is held like what they do during one: the service asks nothing of the local service.
// Each page asks its site for /stayed/... once it is still there after trying, so the test waits
// on that.
TEST_F(PageToolsChromium, WhatTheAssistantsTabsDoBetweenCallsIsFencedToo) {
  BC_REQUIRE_CHROMIUM();
  using brindlecrest::testing::LoopbackHttpServer;
  LocalService local;
  const std::string there = local.server.url("/");
  Requests asked;
  const auto later = [&](const std::string& name, const std::string& act) {
    return "<script>setTimeout(() => fetch('/going/" + name + "').then(() => { " + act +
           "; setTimeout(() => fetch('/stayed/" + name + "'), 300); }), 1500);</script>";
  };
  LoopbackHttpServer site([&](const std::string& request) {
    asked.add(request);
    LoopbackHttpServer::Response r;
    const auto path = request.substr(request.find(' ') + 1, request.find(' ', request.find(' ') + 1) - request.find(' ') - 1);
    if (path == "/script") r.body = "<title>Script</title>" + later("script", "location = '" + there + "'");
    else if (path == "/post")
      r.body = "<title>Post</title><form method=post action='" + there + "'><input name=a value=1></form>" +
               later("post", "document.forms[0].submit()");
    else if (path == "/open")
      r.body = "<title>Open</title><button id=go onclick=\"setTimeout(() => window.open('/opened'), 1500)\">open</button>";
    else if (path == "/opened") r.body = "<title>Opened</title>" + later("opened", "location = '" + there + "'");
    else r.body = "<title>Home</title>";
    return r;
  });
  brindlecrest::testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, site_args(proxy_));
  ASSERT_NE(browser.port(), 0);
  publish(browser.port(), static_cast<std::uint32_t>(browser.pid()));
  const auto navigate = [&](const std::string& url) {
    return call("brindlecrest_navigate", R"({"profile_id":"p1","url":")" + url + "\"}");
  };

  for (const char* way : {"script", "post"}) {
    SCOPED_TRACE(way);
    auto opened = navigate(on_web(site, std::string("/") + way));
    ASSERT_FALSE(opened.second) << opened.first;
    EXPECT_TRUE(brindlecrest::testing::eventually([&] { return asked.seen(std::string("/stayed/") + way); },
                                                  std::chrono::seconds(30)))
        << "the page did not stay where it was";
    auto page = call("brindlecrest_browser_inspect", R"({"profile_id":"p1"})");
    ASSERT_FALSE(page.second) << page.first;
    EXPECT_EQ(fenced(page.first).get_string("url"), on_web(site, std::string("/") + way));
  }
  // A tab the assistant's tab opens is the assistant's, for its whole life too.
  ASSERT_FALSE(navigate(on_web(site, "/open")).second);
  auto clicked = call("brindlecrest_execute_action", R"({"profile_id":"p1","action_type":"click","selector":"#go"})");
  ASSERT_FALSE(clicked.second) << clicked.first;
  EXPECT_TRUE(brindlecrest::testing::eventually([&] { return asked.seen("/stayed/opened"); }, std::chrono::seconds(30)))
      << "the opened tab did not stay where it was";
  EXPECT_EQ(local.asked.all(), std::vector<std::string>{}) << "a document was asked of the local service";
  const auto recorded = assistant_tabs();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].opener_id, "");
  EXPECT_EQ(recorded[1].opener_id, recorded[0].target_id);
}

// A name that only the browser resolves to this computer (here a host rule; a DNS answer that
// changes, the browser's secure DNS) is judged by the address the browser really connects to, in
// every way a page can go there, before anything is sent.
TEST_F(PageToolsChromium, ANameOnlyTheBrowserResolvesIsStoppedBeforeItsRequestIsSent) {
  BC_REQUIRE_CHROMIUM();
  using brindlecrest::testing::LoopbackHttpServer;
  LocalService local;
  const std::string direct = "http://direct.test:" + std::to_string(local.server.port()) + "/";
  LoopbackHttpServer site([&](const std::string& request) {
    LoopbackHttpServer::Response r;
    const auto path = request.substr(request.find(' ') + 1, request.find(' ', request.find(' ') + 1) - request.find(' ') - 1);
    if (path == "/hop") {
      r.status = 302;
      r.reason = "Found";
      r.extra_headers = "Location: " + direct + "\r\n";
    } else if (path == "/script") r.body = "<title>Script</title><script>location = '" + direct + "';</script>";
    else if (path == "/via") r.body = "<title>Via</title><script>location = '/hop';</script>";
    else if (path == "/meta") r.body = "<title>Meta</title><meta http-equiv=refresh content='0;url=" + direct + "'>";
    else if (path == "/post")
      r.body = "<title>Post</title><form method=post action='" + direct + "'><input name=a value=1></form>"
               "<script>document.forms[0].submit()</script>";
    else if (path == "/link") r.body = "<title>Link</title><a id=go href='" + direct + "'>there</a>";
    else if (path == "/frame")
      r.body = "<title>Frame</title><iframe src=/home></iframe><button id=go onclick=\"document.querySelector('iframe')"
               ".src = '" + direct + "'\">frame</button>";
    else if (path == "/open") r.body = "<title>Open</title><button id=go onclick=\"window.open('" + direct + "')\">open</button>";
    else if (path == "/blank") r.body = "<title>Blank</title><a id=go target=_blank href='" + direct + "'>there</a>";
    else r.body = "<title>Home</title><p>home</p>";
    return r;
  });
  brindlecrest::testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, site_args(proxy_));
  ASSERT_NE(browser.port(), 0);
  publish(browser.port(), static_cast<std::uint32_t>(browser.pid()));
  const std::string stopped = "The page was sent on to " + direct + ", which was not opened. Invalid URL: direct.test, as "
                              "the browser resolves it, is an address on this computer or the local network";
  const auto navigate = [&](const std::string& path) {
    return call("brindlecrest_navigate", R"({"profile_id":"p1","url":")" + on_web(site, path) + "\"}");
  };
  for (const char* path : {"/script", "/via", "/meta", "/post"}) {
    SCOPED_TRACE(path);
    auto answer = navigate(path);
    EXPECT_TRUE(answer.second) << answer.first;
    EXPECT_NE(answer.first.find(stopped), std::string::npos) << answer.first;
  }
  for (const char* path : {"/link", "/frame", "/open", "/blank"}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(navigate(path).second);
    auto answer = call("brindlecrest_execute_action", R"({"profile_id":"p1","action_type":"click","selector":"#go"})");
    // A tab the page opens may begin its way there after the click has answered (a busy machine
    // starts it late): then the click has nothing to tell, and the browser stops it all the same.
    const bool opens_a_tab = std::string_view(path) == "/open" || std::string_view(path) == "/blank";
    if (opens_a_tab && !answer.second) continue;
    EXPECT_TRUE(answer.second) << answer.first;
    EXPECT_NE(answer.first.find(stopped), std::string::npos) << answer.first;
  }
  EXPECT_EQ(local.asked.all(), std::vector<std::string>{}) << "a request was sent to the local service";
  EXPECT_EQ(fenced(navigate("/home").first)["page"].get_string("title"), "Home");
}

// The person's own tabs, opened during a call and between calls, straight to this computer or
// by a site that sends them there, load as they would without any tool server: none is held,
// judged or closed, and the assistant's calls do not fail because of them. The assistant works in
// its own tab only: when the person closes it, the next navigate opens another.
TEST_F(PageToolsChromium, ThePersonsOwnTabsAreLeftAlone) {
  BC_REQUIRE_CHROMIUM();
  using brindlecrest::testing::LoopbackHttpServer;
  LocalService local;
  LoopbackHttpServer site([&](const std::string& request) {
    LoopbackHttpServer::Response r;
    if (request.starts_with("GET /redirect ")) {
      r.status = 302;
      r.reason = "Found";
      r.extra_headers = "Location: " + local.server.url("/redirected") + "\r\n";
    } else {
      r.body = "<title>Home</title><p>home</p>";
    }
    return r;
  });
  brindlecrest::testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, site_args(proxy_));
  ASSERT_NE(browser.port(), 0);
  publish(browser.port(), static_cast<std::uint32_t>(browser.pid()));
  auto person = brindlecrest::testing::block_on(rt_, browser::cdp::CdpClient::connect_browser(browser.port(), 20));
  ASSERT_TRUE(person) << person.error().display();
  const auto open_tab = [&](const std::string& url) {
    auto made = brindlecrest::testing::block_on(
        rt_, (*person)->send("Target.createTarget", browser::cdp::object_with("url", browser::cdp::Json(url))));
    EXPECT_TRUE(made) << (made ? "" : made.error().display());
    return made ? std::string(made->get_string("targetId").value_or("")) : std::string();
  };
  const auto navigate = [&] {
    return call("brindlecrest_navigate", R"({"profile_id":"p1","url":")" + on_web(site, "/home") + "\"}");
  };
  auto first = navigate();
  ASSERT_FALSE(first.second) << first.first;
  const auto mine = assistant_tabs();
  ASSERT_EQ(mine.size(), 1u);

  // During a call.
  auto waiting = std::async(std::launch::async, [&] {
    return call("brindlecrest_execute_action", R"({"profile_id":"p1","action_type":"wait","ms":3000})");
  });
  const std::string straight = open_tab(local.server.url("/straight"));
  const std::string sent_there = open_tab(on_web(site, "/redirect"));
  EXPECT_TRUE(brindlecrest::testing::eventually(
      [&] { return local.asked.seen("/straight") && local.asked.seen("/redirected"); }, std::chrono::seconds(30)));
  const auto waited = waiting.get();
  EXPECT_FALSE(waited.second) << waited.first;
  // Between calls.
  const std::string between = open_tab(local.server.url("/between"));
  EXPECT_TRUE(brindlecrest::testing::eventually([&] { return local.asked.seen("/between"); }, std::chrono::seconds(30)));
  auto listed = tabs(*person);
  EXPECT_EQ(listed[straight], local.server.url("/straight"));
  EXPECT_EQ(listed[sent_there], local.server.url("/redirected"));
  EXPECT_EQ(listed[between], local.server.url("/between"));
  EXPECT_EQ(assistant_tabs(), mine) << "a tab of the person's was taken for the assistant's";

  // The person closes the assistant's tab: the next navigate opens another, and no tab of the
  // person's is driven.
  ASSERT_TRUE(brindlecrest::testing::block_on(
      rt_, (*person)->send("Target.closeTarget", browser::cdp::object_with("targetId", browser::cdp::Json(mine[0].target_id)))));
  EXPECT_TRUE(brindlecrest::testing::eventually([&] { return !tabs(*person).contains(mine[0].target_id); }));
  auto again = navigate();
  ASSERT_FALSE(again.second) << again.first;
  const auto now = assistant_tabs();
  ASSERT_FALSE(now.empty());
  EXPECT_NE(now.back().target_id, mine[0].target_id);
  listed = tabs(*person);
  EXPECT_EQ(listed[now.back().target_id], on_web(site, "/home"));
  EXPECT_EQ(listed[straight], local.server.url("/straight"));
  EXPECT_EQ(listed[between], local.server.url("/between"));
  (*person)->shutdown();
}

// The page tools read and act only in the assistant's own tabs: before the first navigate there
// is none, whatever the person has open.
TEST_F(PageToolsChromium, WithoutATabOfItsOwnTheAssistantReadsNothing) {
  BC_REQUIRE_CHROMIUM();
  brindlecrest::testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, site_args(proxy_));
  ASSERT_NE(browser.port(), 0);
  publish(browser.port(), static_cast<std::uint32_t>(browser.pid()));
  const std::pair<std::string, bool> no_tab{tools::no_tab_message("p1"), true};
  EXPECT_EQ(call("brindlecrest_browser_inspect", R"({"profile_id":"p1"})"), no_tab);
  EXPECT_EQ(call("brindlecrest_execute_action", R"({"profile_id":"p1","action_type":"wait","ms":1})"), no_tab);
  EXPECT_EQ(call("brindlecrest_target_validate", R"({"profile_id":"p1","target":{"primary":"p"}})"), no_tab);
  EXPECT_EQ(assistant_tabs(), std::vector<storage::AssistantTab>{});
}

}  // namespace
}  // namespace brindlecrest::mcp
