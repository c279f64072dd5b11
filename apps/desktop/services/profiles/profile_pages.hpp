#pragma once

// The one way to a running profile's page: the connection kept for the profile when there is
// one, else a new connection to its page target (proven to be its browser's), kept for the next
// caller.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "browser/cdp/cdp_client.hpp"
#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "desktop/errors/profile_page_error.hpp"

namespace brindlecrest::grid {
class ProcessManager;
}

namespace brindlecrest::desktop::services {

class ProfileRuntime;

using errors::ProfilePageError;

// Where the profile's browser listens and which process it is.
struct PageLocation {
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
};

struct ProfilePagesDeps {
  core::async::CancellationToken stopping;
  std::shared_ptr<ProfileRuntime> runtime;  // holds the kept connection in the profile's session
  // None when the profile has no browser, or no process id for it.
  std::function<std::optional<PageLocation>(std::string_view profile_id)> locate;
  browser::cdp::DiscoveryOptions discovery;
  std::uint32_t attempts = 3;
};

// The locations of the process manager's browsers, with its discovery waits.
ProfilePagesDeps process_manager_pages(std::shared_ptr<grid::ProcessManager> processes,
                                       std::shared_ptr<ProfileRuntime> runtime,
                                       core::async::CancellationToken stopping);

class ProfilePages {
 public:
  explicit ProfilePages(ProfilePagesDeps deps);

  // "Application is shutting down" (Conflict) first, whatever is kept; then the kept connection
  // as it is, without any traffic; else "Profile <id> is not running or no CDP session found"
  // (Conflict) or "Failed to connect to CDP on port <port>: <cause>" (NotFound when no page
  // target was found, else Internal).
  boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::CdpClient>, ProfilePageError>> connect(
      std::string profile_id) const;

  // Where the profile's browser listens, as `locate` answers; none when it runs no browser.
  std::optional<PageLocation> locate(std::string_view profile_id) const;

 private:
  ProfilePagesDeps deps_;
};

}  // namespace brindlecrest::desktop::services
