#pragma once

// The agent's pages on a running profile: the page source the agent's page driver attaches
// through, over the profile's kept page connection. It reconnects after a closed tab and tells
// a stopped browser from a closed tab when a page is lost.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/agent/page_driver.hpp"
#include "app/browser_registry.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "core/async/cancellation.hpp"
#include "desktop/services/profiles/profile_pages.hpp"

namespace brindlecrest::desktop::services {

class ProfileRuntime;

struct AgentPagesDeps {
  // Connects and keeps the profile's page connection in its session.
  std::shared_ptr<const ProfilePages> pages;
  // The kept connections, the starts in progress and the cancelled ones.
  std::shared_ptr<ProfileRuntime> runtime;
  // Taken while a profile is being stopped.
  std::shared_ptr<app::RegistryClaims> stop_claims;
  core::async::CancellationToken stopping;
  // How long the browser's DevTools endpoint has to answer before it counts as gone.
  std::chrono::milliseconds probe_limit{1000};
};

// The four questions the page source asks of the application about a profile's browser.
class ProfileBrowserAccess {
 public:
  explicit ProfileBrowserAccess(AgentPagesDeps deps);

  // As the process manager records it; none when it runs no browser for the profile.
  std::optional<std::uint16_t> debug_port(std::string_view profile_id) const;
  // Shutting down, being stopped, or a start of it that was cancelled.
  bool is_going_away(std::string_view profile_id) const;
  // Whether "/json/version" answers on the loopback port within the probe limit.
  boost::asio::awaitable<bool> probe_endpoint(std::uint16_t port) const;
  // The kept connection as it is, else a new one to the profile's page (proven to be its
  // browser's), kept for the next caller. Shutting down, or no browser for the profile, is a
  // `Conflict`; a failed connection is the page connection's own error.
  boost::asio::awaitable<core::Result<app::agent::PageConnection, ProfilePageError>> connect_page_session(
      std::string profile_id) const;

  // The kept connection, when it is still open.
  std::optional<app::agent::PageConnection> kept(std::string_view profile_id) const;
  // Takes the profile's kept connection out only when it is `page`'s client, then closes
  // `page`'s connection either way.
  void forget(std::string_view profile_id, const app::agent::PageConnection& page) const;

 private:
  AgentPagesDeps deps_;
};

// The page source of one agent session on one profile.
class ProfilePageSource final : public app::agent::PageSource {
 public:
  ProfilePageSource(std::string profile_id, std::shared_ptr<const ProfileBrowserAccess> access)
      : profile_id_(std::move(profile_id)), access_(std::move(access)) {}

  // The kept page when it is open, else a new one; ProfileStopped when the browser is gone or
  // going, Browser with the cause when it answers but no page could be had.
  boost::asio::awaitable<app::agent::AgentResult<app::agent::PageConnection>> attach() override;
  // ProfileStopped or PageClosed; the lost connection is closed and no longer kept.
  boost::asio::awaitable<app::agent::AgentError> classify_loss(app::agent::PageConnection lost) override;

  const std::string& profile_id() const { return profile_id_; }

 private:
  enum class Loss : std::uint8_t { Stopped, TabClosed };
  boost::asio::awaitable<Loss> loss_kind() const;
  // Not going away, and its endpoint answers at `port`: a failure then is not a stopped browser.
  boost::asio::awaitable<bool> still_answering(std::uint16_t port) const;

  std::string profile_id_;
  std::shared_ptr<const ProfileBrowserAccess> access_;
};

// What the agent's session start gives its page driver for the profile.
std::shared_ptr<app::agent::PageSource> make_profile_page_source(AgentPagesDeps deps, std::string profile_id);

}  // namespace brindlecrest::desktop::services
