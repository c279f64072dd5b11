#include "desktop/services/profiles/profile_pages.hpp"

#include <fmt/format.h>

#include "app/assistant_tabs.hpp"
#include "core/async/runtime.hpp"
#include "storage/browser_endpoints.hpp"
#include "browser/cdp/page.hpp"
#include "desktop/errors/texts.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "grid/process_manager.hpp"

namespace brindlecrest::desktop::services {

using ProfilePageKind = ProfilePageError::Kind;

ProfilePagesDeps process_manager_pages(std::shared_ptr<grid::ProcessManager> processes,
                                       std::shared_ptr<ProfileRuntime> runtime,
                                       core::async::CancellationToken stopping, std::optional<storage::Database> db) {
  ProfilePagesDeps deps{.stopping = std::move(stopping), .runtime = std::move(runtime), .locate = {},
                        .discovery = processes ? processes->options().discovery : browser::cdp::DiscoveryOptions{},
                        .attempts = 3, .db = std::move(db)};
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
  // The profile's own page, never a tab of the assistant's (app/assistant_tabs.hpp).
  std::set<std::string> assistants;
  if (deps_.db) {
    auto read = [db = *deps_.db, id = profile_id] { return storage::browser_endpoints::lookup(db, id); };
    auto job = core::async::run_blocking(std::move(read));
    auto looked = co_await std::move(job);
    if (looked && *looked && **looked && (**looked)->pid == where->pid)
      for (const auto& tab : (**looked)->assistant_tabs) assistants.insert(tab.target_id);
  }
  // Built apart from the co_await (g++ 12, core/async/runtime.hpp).
  auto connecting =
      browser::cdp::connect_page(where->port, where->pid, deps_.attempts, deps_.discovery, std::move(assistants));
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

namespace {

// The keeper of the profile's browser, or why there is none.
core::Result<std::shared_ptr<app::AssistantTabs>, ProfilePageError> keeper_of(const ProfilePagesDeps& deps,
                                                                            const std::string& profile_id) {
  if (deps.stopping.is_cancelled())
    return core::Err(ProfilePageError{ProfilePageKind::Conflict, std::string(errors::kShuttingDown)});
  const auto where = deps.locate ? deps.locate(profile_id) : std::nullopt;
  if (!where || !deps.db)
    return core::Err(ProfilePageError{ProfilePageKind::Conflict,
                                      "Profile " + profile_id + " is not running or no CDP session found"});
  return app::AssistantTabs::of(app::TabsBrowser{profile_id, where->port, where->pid, *deps.db});
}

}  // namespace

boost::asio::awaitable<core::Result<AssistantPage, ProfilePageError>> ProfilePages::assistant_page(
    std::string profile_id) const {
  auto keeper = keeper_of(deps_, profile_id);
  if (!keeper) co_return core::Err(keeper.error());
  const auto failed = [&](const browser::BrowserError& error) {
    return ProfilePageError{ProfilePageKind::Internal,
                            "Failed to open the assistant's tab of profile " + profile_id + ": " + error.display()};
  };
  auto finding = (*keeper)->current();
  auto found = co_await std::move(finding);
  if (!found) co_return core::Err(failed(found.error()));
  std::optional<app::FencedTab> tab = std::move(*found);
  if (!tab) {
    auto opening = (*keeper)->open();
    auto opened = co_await std::move(opening);
    if (!opened) co_return core::Err(failed(opened.error()));
    // The desktop runs the browser: its tabs stay fenced as long as it does.
    (*keeper)->entrusted(opened->target_id);
    tab = std::move(*opened);
  }
  auto connecting = browser::cdp::CdpClient::connect_page_target((*keeper)->browser().port, tab->target_id,
                                                                 deps_.discovery);
  auto client = co_await std::move(connecting);
  if (!client) co_return core::Err(failed(client.error()));
  co_return AssistantPage{tab->target_id, std::move(*client), tab->fence};
}

boost::asio::awaitable<core::Result<void, ProfilePageError>> ProfilePages::keep_assistant_tab(
    std::string profile_id, std::string target_id) const {
  auto keeper = keeper_of(deps_, profile_id);
  if (!keeper) co_return core::Err(keeper.error());
  auto keeping = (*keeper)->keep(std::move(target_id));
  auto kept = co_await std::move(keeping);
  if (!kept) {
    const auto kind = kept.error().kind() == browser::BrowserError::Kind::TargetNotFound ? ProfilePageKind::NotFound
                                                                                        : ProfilePageKind::Internal;
    co_return core::Err(ProfilePageError{kind, "Failed to keep the assistant's tab of profile " + profile_id +
                                                   " fenced: " + kept.error().display()});
  }
  co_return core::Ok;
}

}  // namespace brindlecrest::desktop::services
