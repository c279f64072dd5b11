// The page tools against a real browser that the test publishes the way the desktop does.

#include <gtest/gtest.h>

#include <string>

#include "app/database_open.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "mcp/page_session.hpp"
#include "mcp/server.hpp"
#include "platform/app_paths.hpp"
#include "storage/browser_endpoints.hpp"
#include "support/block_on.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::mcp {
namespace {

namespace json = core::json;

constexpr const char* kForm = R"(<!doctype html><title>Sign in</title>
<form onsubmit="event.preventDefault(); document.getElementById('out').textContent = 'Hello ' + document.getElementById('who').value;">
<input id="who" name="who" placeholder="Your name"> <input type="password" id="pw" value="hunter22">
<button id="go" type="submit">Say hello</button></form><p id="out">nobody yet</p>)";

// The test's site under a name of the public web: the page tools open nothing on this computer.
constexpr const char* kSiteRule = "--host-resolver-rules=MAP *.test 127.0.0.1";
std::string on_web(const brindlecrest::testing::LoopbackHttpServer& site, const std::string& path) {
  return "http://shop.test:" + std::to_string(site.port()) + path;
}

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
  static json::Value fenced(const std::string& text) {
    const auto open = text.find("]]\n", text.find("source="));
    const auto close = text.rfind("\n[[/UNTRUSTED");
    auto v = json::parse(text.substr(open + 3, close - open - 3));
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : json::Value();
  }

  core::async::Runtime rt_{core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 4}};
  brindlecrest::testing::TempDir dir_;
  std::optional<storage::Database> db_;
};

TEST_F(PageToolsChromium, ReadsNavigatesAndActsOnThePublishedPage) {
  BC_REQUIRE_CHROMIUM();
  brindlecrest::testing::LoopbackHttpServer site([](const std::string&) {
    brindlecrest::testing::LoopbackHttpServer::Response r;
    r.body = kForm;
    return r;
  });
  brindlecrest::testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, {kSiteRule});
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
  brindlecrest::testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, {kSiteRule});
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

}  // namespace
}  // namespace brindlecrest::mcp
