#include "desktop/services/profiles/profile_pages.hpp"

#include <fmt/format.h>

#include "browser/cdp/page.hpp"
#include "desktop/errors/texts.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "grid/process_manager.hpp"

namespace brindlecrest::desktop::services {

using ProfilePageKind = ProfilePageError::Kind;

ProfilePagesDeps process_manager_pages(std::shared_ptr<grid::ProcessManager> processes,
                                       std::shared_ptr<ProfileRuntime> runtime,
                                       core::async::CancellationToken stopping) {
  ProfilePagesDeps deps{.stopping = std::move(stopping), .runtime = std::move(runtime), .locate = {},
                        .discovery = processes ? processes->options().discovery : browser::cdp::DiscoveryOptions{}};
  deps.locate = [processes = std::move(processes)](std::string_view profile_id) -> std::optional<PageLocation> {
    if (!processes) return std::nullopt;
    const auto port = processes->debug_port_of(profile_id);
    const auto pid = processes->pid_of(profile_id);
    if (!port || !pid) return std::nullopt;
    return PageLocation{*port, *pid};
  };
  return deps;
}

ProfilePages::ProfilePages(ProfilePagesDeps deps) : deps_(std::move(deps)) {}

std::optional<PageLocation> ProfilePages::locate(std::string_view profile_id) const {
  return deps_.locate ? deps_.locate(profile_id) : std::nullopt;
}

boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::CdpClient>, ProfilePageError>> ProfilePages::connect(
    std::string profile_id) const {
  if (deps_.stopping.is_cancelled()) {
    co_return core::Err(ProfilePageError{ProfilePageKind::Conflict, std::string(errors::kShuttingDown)});
  }
  if (deps_.runtime) {
    if (auto kept = deps_.runtime->kept_page(profile_id)) co_return std::move(kept);
  }
  const auto where = deps_.locate ? deps_.locate(profile_id) : std::nullopt;
  if (!where) {
    co_return core::Err(ProfilePageError{ProfilePageKind::Conflict,
                                         "Profile " + profile_id + " is not running or no CDP session found"});
  }
  // Built apart from the co_await (g++ 12, core/async/runtime.hpp).
  auto connecting = browser::cdp::connect_page(where->port, where->pid, deps_.attempts, deps_.discovery);
  auto page = co_await std::move(connecting);
  if (!page) {
    const ProfilePageKind kind = page.error().kind() == browser::BrowserError::Kind::TargetNotFound
                                     ? ProfilePageKind::NotFound
                                     : ProfilePageKind::Internal;
    co_return core::Err(
        ProfilePageError{kind, fmt::format("Failed to connect to CDP on port {}: {}", where->port, page.error().display())});
  }
  // Kept only while the profile still has a session: a stop that came meanwhile has ended it.
  if (deps_.runtime) (void)deps_.runtime->keep_page(profile_id, page->client);
  co_return std::move(page->client);
}

}  // namespace brindlecrest::desktop::services
