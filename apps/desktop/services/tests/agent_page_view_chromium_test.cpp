// The page view the agent's one-shot commands show a model, on a real browser: taken only from
// the profile's own browser process, bounded in time, and never a failure for the caller.
#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "desktop/services/agent/agent_models.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "support/block_on.hpp"
#include "support/chromium.hpp"

namespace brindlecrest::desktop::services {
namespace {

using core::log::Level;

TEST(AgentPageViewChromium, OnlyTheProfilesOwnBrowserIsLookedAt) {
  BC_REQUIRE_CHROMIUM();
  brindlecrest::testing::DevToolsBrowser browser;
  ASSERT_NE(browser.port(), 0) << "the browser never reported its DevTools port";
  core::async::Runtime runtime{core::async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1, .name = "ap"}};
  auto pid = static_cast<std::uint32_t>(browser.pid());
  ProfilePagesDeps deps{.stopping = {},
                        .runtime = std::make_shared<ProfileRuntime>(),
                        .locate = {},
                        .discovery = {}};
  deps.discovery.connect_timeout = std::chrono::seconds(5);
  deps.locate = [&](std::string_view) -> std::optional<PageLocation> { return PageLocation{browser.port(), pid}; };
  bool running = false;
  AgentPageDeps pages{std::make_shared<const ProfilePages>(std::move(deps)),
                      [&](std::string_view) { return running; }};
  core::log::ScopedCapture logs(Level::kWarn);
  auto view = [&] { return brindlecrest::testing::block_on(runtime, page_snapshot_for_agent(pages, "p1")); };

  EXPECT_FALSE(view()) << "a profile that is not running is not looked at";
  running = true;
  // The port answers, but for another process than the profile's browser.
  pid = static_cast<std::uint32_t>(browser.pid()) + 100000;
  EXPECT_FALSE(view()) << "another process's port gives no view";
  EXPECT_TRUE(logs.events().empty()) << "a refused connection is silent";

  pid = static_cast<std::uint32_t>(browser.pid());
  auto seen = view();
  ASSERT_TRUE(seen) << "the profile's own browser gives its page";
  EXPECT_LE(seen->elements.size(), kAgentPageElements);

  pages.capture_limit = std::chrono::milliseconds(0);
  EXPECT_FALSE(view());
  EXPECT_TRUE(logs.contains(Level::kWarn, "page snapshot for the agent timed out"));
}

}  // namespace
}  // namespace brindlecrest::desktop::services
