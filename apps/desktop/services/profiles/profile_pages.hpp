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
#include "browser/cdp/document_fence.hpp"
#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "desktop/errors/profile_page_error.hpp"
#include "storage/database.hpp"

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
  // Where the browsers' entries (and their assistant's tabs) are recorded; none: no tab of the
  // assistant's is kept.
  std::optional<storage::Database> db;
};

// A tab of the assistant's (app/assistant_tabs.hpp): a connection to it, and the fence that holds
// it for its whole life.
struct AssistantPage {
  std::string target_id;
  std::shared_ptr<browser::cdp::CdpClient> client;
  std::shared_ptr<browser::cdp::DocumentFence> fence;
};

// The locations of the process manager's browsers, with its discovery waits.
ProfilePagesDeps process_manager_pages(std::shared_ptr<grid::ProcessManager> processes,
                                       std::shared_ptr<ProfileRuntime> runtime,
                                       core::async::CancellationToken stopping, std::optional<storage::Database> db = {});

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

  // The assistant's tab of the profile, for a run or macro an assistant wrote: the newest one it
  // has, else a new one, fenced from before its first load for as long as it lives (the person's
  // own tabs are never used for it). Conflict when the profile runs no browser, Internal when the
  // tab cannot be opened or fenced.
  boost::asio::awaitable<core::Result<AssistantPage, ProfilePageError>> assistant_page(std::string profile_id) const;
  // Fences the tab `target_id` a tool server opened in the profile's browser for as long as it
  // lives: it stays fenced when the tool server leaves. NotFound for a tab that is not one of
  // the assistant's.
  boost::asio::awaitable<core::Result<void, ProfilePageError>> keep_assistant_tab(std::string profile_id,
                                                                                 std::string target_id) const;

 private:
  ProfilePagesDeps deps_;
};

}  // namespace brindlecrest::desktop::services
