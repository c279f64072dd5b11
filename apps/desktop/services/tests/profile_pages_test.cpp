// The page service's refusals: the shutdown first, then a profile without a browser, then a
// port that does not answer as the profile's browser.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/async/runtime.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "support/block_on.hpp"
#include "support/loopback_socket.hpp"

namespace brindlecrest::desktop::services {
namespace {

using ProfilePageKind = ProfilePageError::Kind;

struct Pages {
  core::async::Runtime runtime{core::async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1, .name = "pp"}};
  core::async::CancellationToken stopping;
  std::shared_ptr<ProfileRuntime> sessions = std::make_shared<ProfileRuntime>();
  std::optional<PageLocation> where;
  int lookups = 0;

  ProfilePages service() {
    ProfilePagesDeps deps{.stopping = stopping, .runtime = sessions, .locate = {}, .discovery = {}};
    deps.discovery.connect_timeout = std::chrono::seconds(2);
    deps.discovery.retry_interval = std::chrono::milliseconds(10);
    deps.locate = [this](std::string_view) {
      ++lookups;
      return where;
    };
    return ProfilePages(std::move(deps));
  }
  core::Result<std::shared_ptr<browser::cdp::CdpClient>, ProfilePageError> connect(const std::string& id) {
    const auto pages = service();
    return brindlecrest::testing::block_on(runtime, pages.connect(id));
  }
};

TEST(ProfilePages, RefusesWithTheCodeAndTextOfEachCase) {
  Pages env;
  env.sessions->set_running("p1", dto::ActiveSessionInfo{"p1", dto::SessionMode::Chrome, 1u, 1});

  env.stopping.cancel();
  auto refused = env.connect("p1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProfilePageKind::Conflict);
  EXPECT_EQ(refused.error().text, "Application is shutting down");
  EXPECT_EQ(env.lookups, 0) << "the shutdown is checked before anything is looked up";
  env.stopping = {};  // the cases below are not shutting down

  auto missing = env.connect("p1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProfilePageKind::Conflict);
  EXPECT_EQ(missing.error().text, "Profile p1 is not running or no CDP session found");

  // Nothing listens on the port: the cause is the DevTools client's own text after the port.
  std::uint16_t port = 0;
  ::close(brindlecrest::testing::listen_loopback(port));
  env.where = PageLocation{port, static_cast<std::uint32_t>(::getpid())};
  auto failed = env.connect("p1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ProfilePageKind::Internal);
  const std::string prefix = "Failed to connect to CDP on port " + std::to_string(port) + ": ";
  EXPECT_TRUE(failed.error().text.starts_with(prefix)) << failed.error().text;
  EXPECT_GT(failed.error().text.size(), prefix.size()) << failed.error().text;
  EXPECT_FALSE(env.sessions->kept_page("p1")) << "a failed connect keeps nothing";
}

}  // namespace
}  // namespace brindlecrest::desktop::services
