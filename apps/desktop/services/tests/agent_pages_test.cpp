// The agent's page source without a browser: a silent endpoint counts as a stopped browser, and
// an unknown profile is named in the connect error.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "core/async/runtime.hpp"
#include "desktop/services/agent/agent_pages.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "support/block_on.hpp"

namespace brindlecrest::desktop::services {
namespace {

using brindlecrest::testing::block_on;

TEST(AgentPages, ASilentOrUnknownBrowserIsStopped) {
  core::async::Runtime runtime{core::async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1, .name = "ap"}};
  // Listens, so connects succeed, and never answers.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The kernel completes connections to a listening
  // socket by itself, so no accept call and no running io_context are needed.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = silent.local_endpoint().port();

  auto sessions = std::make_shared<ProfileRuntime>();
  sessions->set_running("p1", dto::ActiveSessionInfo{"p1", dto::SessionMode::Chrome, 1u, 1});
  ProfilePagesDeps pages{.stopping = {}, .runtime = sessions, .locate = {}, .discovery = {}};
  pages.locate = [port](std::string_view id) -> std::optional<PageLocation> {
    if (id != "p1") return std::nullopt;
    return PageLocation{port, 1};
  };
  // Nothing will ever answer on this port, so a probe ends only by running out of time; the short
  // limit keeps that wait brief.
  AgentPagesDeps deps{.pages = std::make_shared<const ProfilePages>(std::move(pages)),
                      .runtime = sessions,
                      .stop_claims = std::make_shared<app::RegistryClaims>(),
                      .stopping = {},
                      .probe_limit = std::chrono::milliseconds(150)};
  const ProfileBrowserAccess access(deps);

  EXPECT_EQ(access.debug_port("p1"), port);
  EXPECT_EQ(access.debug_port("nobody"), std::nullopt);
  // A connection alone is not enough: the probe wants an answer, so a port that listens in silence
  // counts as no endpoint.
  EXPECT_FALSE(block_on(runtime, access.probe_endpoint(port)));

  auto source = make_profile_page_source(deps, "p1");
  auto attached = block_on(runtime, source->attach());
  ASSERT_FALSE(attached);
  // p1 is marked as running and has a port, yet the silent endpoint alone makes it a stopped
  // profile.
  EXPECT_EQ(attached.error().kind, app::agent::AgentError::Kind::ProfileStopped);

  // The same unknown profile seen from two sides: the connect call answers a conflict that names
  // the profile, while the page source turns it into ProfileStopped, the same kind as for the
  // silent browser.
  auto unknown = block_on(runtime, access.connect_page_session("nobody"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ProfilePageError::Kind::Conflict);
  EXPECT_EQ(unknown.error().display(), "Profile 'nobody' is not running or no CDP session found");
  auto unknown_attach = block_on(runtime, make_profile_page_source(deps, "nobody")->attach());
  ASSERT_FALSE(unknown_attach);
  EXPECT_EQ(unknown_attach.error().kind, app::agent::AgentError::Kind::ProfileStopped);
}

}  // namespace
}  // namespace brindlecrest::desktop::services
