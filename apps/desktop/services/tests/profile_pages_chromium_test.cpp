// The kept page connection of a running profile, on a real browser: made once, then handed out
// without any lookup or DevTools traffic; replaced once it is gone; closed with the session.
#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "support/block_on.hpp"
#include "support/chromium.hpp"

namespace brindlecrest::desktop::services {
namespace {

TEST(ProfilePagesChromium, KeepsOneConnectionPerProfileAndReplacesAClosedOne) {
  BC_REQUIRE_CHROMIUM();
  brindlecrest::testing::DevToolsBrowser browser;
  ASSERT_NE(browser.port(), 0) << "the browser never reported its DevTools port";
  core::async::Runtime runtime{core::async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1, .name = "pp"}};
  auto sessions = std::make_shared<ProfileRuntime>();
  int lookups = 0;
  // Both over the same sessions, so they share the kept connections.
  auto pages_with = [&](core::async::CancellationToken stopping) {
    ProfilePagesDeps deps{.stopping = std::move(stopping), .runtime = sessions, .locate = {}, .discovery = {}};
    deps.locate = [&](std::string_view) -> std::optional<PageLocation> {
      ++lookups;
      return PageLocation{browser.port(), static_cast<std::uint32_t>(browser.pid())};
    };
    return ProfilePages(std::move(deps));
  };
  const ProfilePages pages = pages_with({});
  core::async::CancellationToken down;
  down.cancel();
  const ProfilePages going = pages_with(down);
  auto connect = [&](std::string id) { return brindlecrest::testing::block_on(runtime, pages.connect(std::move(id))); };

  // Without a session nothing is kept: a stop that came during the connect leaves no entry.
  auto unkept = connect("p1");
  ASSERT_TRUE(unkept) << unkept.error().text;
  EXPECT_FALSE(sessions->kept_page("p1"));

  sessions->set_running("p1", dto::ActiveSessionInfo{"p1", dto::SessionMode::Chrome, 1u, 1});
  auto first = connect("p1");
  ASSERT_TRUE(first) << first.error().text;
  auto again = connect("p1");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, *first) << "the second call gets the same connection";
  EXPECT_EQ(lookups, 2) << "the kept connection needs no lookup";
  auto reply = brindlecrest::testing::block_on(runtime, (*again)->send("Runtime.evaluate", core::json::parse(R"({"expression":"1+1"})").value()));
  EXPECT_TRUE(reply) << "the kept connection works";

  auto refused = brindlecrest::testing::block_on(runtime, going.connect("p1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Application is shutting down") << "even with a connection kept";

  // A connection that has gone is not handed out again.
  (*first)->shutdown();
  auto fresh = connect("p1");
  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_NE(*fresh, *first);
  EXPECT_EQ(lookups, 3);

  // The session's end closes the kept connection.
  EXPECT_FALSE((*fresh)->cancel_token().is_cancelled());
  (void)sessions->end_connection("p1");
  EXPECT_TRUE((*fresh)->cancel_token().is_cancelled());
  EXPECT_FALSE(sessions->kept_page("p1"));
}

}  // namespace
}  // namespace brindlecrest::desktop::services
