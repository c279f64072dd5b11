// Inspect mode's bookkeeping against a scripted page: what is sent on each path, what the
// profile keeps, and a shutdown arriving while the browser is asked to pick.

#include "desktop/services/profiles/inspector.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "browser/targeting/tests/scripted_page.hpp"
#include "core/async/runtime.hpp"
#include "desktop/ipc/error_map.hpp"
#include "support/block_on.hpp"

namespace brindlecrest::desktop::services {
namespace {

using PageReply = browser::targeting::testing::Reply;
using browser::targeting::testing::ScriptedPage;
using Json = core::json::Value;

// What the front end is told of a refusal.
template <class T>
dto::AppErrorDto wire(const InspectorResult<T>& r) {
  return ipc::from_inspector_error(r.error());
}

class InspectorTest : public ::testing::Test {
 protected:
  InspectorDeps deps() {
    InspectorDeps d;
    d.stopping = down;
    d.profiles = profiles;
    d.connect = [this](std::string) -> boost::asio::awaitable<core::Result<PageClient, errors::ProfilePageError>> {
      ++connects;
      co_return page->client();
    };
    d.kept = [this](std::string_view) { return kept ? page->client() : nullptr; };
    return d;
  }
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    return brindlecrest::testing::block_on(runtime, std::move(aw));
  }
  std::vector<std::string> overlay_calls() const {
    std::vector<std::string> out;
    for (const auto& s : page->sent()) {
      if (s.method.starts_with("Overlay.") || s.method == "DOM.enable") {
        const auto mode = s.params.get_string("mode");
        out.push_back(s.method + (mode ? " " + std::string(*mode) : ""));
      }
    }
    return out;
  }

  core::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  core::async::CancellationToken down;
  std::shared_ptr<ProfileRuntime> profiles = std::make_shared<ProfileRuntime>();
  std::unique_ptr<ScriptedPage> page = std::make_unique<ScriptedPage>();
  int connects = 0;
  bool kept = true;
  const std::vector<std::string> kOn = {"DOM.enable", "Overlay.enable", "Overlay.setInspectMode searchForNode"};
  const std::vector<std::string> kOff = {"Overlay.setInspectMode none", "Overlay.hideHighlight", "Overlay.disable"};
};

TEST_F(InspectorTest, StartKeepsOneForwarderAndStopSwitchesThePageOffAndForgetsIt) {
  const auto d = deps();
  ASSERT_TRUE(run(start_inspector(d, "p1")));
  ASSERT_TRUE(run(start_inspector(d, "p1")));
  EXPECT_TRUE(profiles->is_inspecting("p1"));
  EXPECT_EQ(overlay_calls().size(), 2 * kOn.size());
  page->clear();
  ASSERT_TRUE(run(stop_inspector(d, "p1")));
  EXPECT_FALSE(profiles->is_inspecting("p1"));
  EXPECT_EQ(overlay_calls(), kOff);

  // Never inspected, nothing kept for it: stop answers at once and switches nothing. (The page
  // is shared: p1's aborted forwarders may still ask for frames once, as a task aborted before
  // its first step runs up to its first wait.)
  page->clear();
  kept = false;
  ASSERT_TRUE(run(stop_inspector(d, "p2")));
  EXPECT_TRUE(overlay_calls().empty());
}

TEST_F(InspectorTest, RefusalsLeaveNoForwarderAndAShutdownMeanwhileSwitchesThePageOffAgain) {
  const auto d = deps();
  // An id that is not a plain name: refused before any connection.
  auto bad = run(start_inspector(d, "../p"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(wire(bad).code(), "InvalidInput");
  EXPECT_EQ(connects, 0);

  // The browser refusing the overlay: its error, what was enabled stays so.
  page->set_answer([](const std::string& method, const Json&) {
    return method == "Overlay.enable" ? PageReply::failure("Overlay agent unavailable") : PageReply{};
  });
  auto refused = run(start_inspector(d, "p1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(wire(refused).code(), "Internal");
  EXPECT_NE(wire(refused).message().find("Overlay agent unavailable"), std::string::npos) << wire(refused).message();
  EXPECT_EQ(overlay_calls(), (std::vector<std::string>{"DOM.enable", "Overlay.enable"}));
  EXPECT_FALSE(profiles->is_inspecting("p1"));

  // The shutdown begins while the pick mode is being switched on.
  page->clear();
  page->set_answer([this](const std::string& method, const Json& params) {
    if (method == "Overlay.setInspectMode" && params.get_string("mode") == "searchForNode") down.cancel();
    return PageReply{};
  });
  auto late = run(start_inspector(d, "p1"));
  ASSERT_FALSE(late);
  EXPECT_EQ(wire(late).to_json(), R"({"code":"Conflict","details":"Application is shutting down"})");
  std::vector<std::string> expected = kOn;
  expected.insert(expected.end(), kOff.begin(), kOff.end());
  EXPECT_EQ(overlay_calls(), expected);
  EXPECT_FALSE(profiles->is_inspecting("p1"));

  // Once it is under way, nothing is asked of the page at all.
  page->clear();
  EXPECT_EQ(wire(run(start_inspector(d, "p1"))).message(), "Application is shutting down");
  EXPECT_TRUE(page->sent().empty());
}

}  // namespace
}  // namespace brindlecrest::desktop::services
