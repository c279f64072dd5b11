#include "desktop/services/agent/agent_pages.hpp"

#include <algorithm>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/debug_http.hpp"
#include "core/async/timeout.hpp"
#include "core/log/log.hpp"
#include "desktop/errors/texts.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"

namespace brindlecrest::desktop::services {

using app::agent::AgentError;
using app::agent::AgentResult;
using app::agent::PageConnection;

ProfileBrowserAccess::ProfileBrowserAccess(AgentPagesDeps deps) : deps_(std::move(deps)) {}

std::optional<std::uint16_t> ProfileBrowserAccess::debug_port(std::string_view profile_id) const {
  if (!deps_.pages) return std::nullopt;
  const auto where = deps_.pages->locate(profile_id);
  if (!where) return std::nullopt;
  return where->port;
}

bool ProfileBrowserAccess::is_going_away(std::string_view profile_id) const {
  if (deps_.stopping.is_cancelled()) return true;
  if (deps_.stop_claims && deps_.stop_claims->count(profile_id) > 0) return true;
  return deps_.runtime && deps_.runtime->phase_of(profile_id) == SessionPhase::Stopping;
}

boost::asio::awaitable<bool> ProfileBrowserAccess::probe_endpoint(std::uint16_t port) const {
  browser::cdp::HttpLimits limits;
  limits.total = deps_.probe_limit;
  limits.connect = std::min(limits.connect, deps_.probe_limit);
  limits.read = deps_.probe_limit;
  auto asking = browser::cdp::http_get_json("127.0.0.1:" + std::to_string(port), "/json/version", limits);
  auto answer = co_await std::move(asking);
  co_return answer.has_value();
}

std::optional<PageConnection> ProfileBrowserAccess::kept(std::string_view profile_id) const {
  if (!deps_.runtime) return std::nullopt;
  auto client = deps_.runtime->kept_page(profile_id);
  if (!client) return std::nullopt;
  PageConnection page{.pid = std::nullopt, .client = std::move(client), .port = std::nullopt};
  if (deps_.pages) {
    if (auto where = deps_.pages->locate(profile_id)) {
      page.pid = where->pid;
      page.port = where->port;
    }
  }
  return page;
}

boost::asio::awaitable<core::Result<PageConnection, ProfilePageError>> ProfileBrowserAccess::connect_page_session(
    std::string profile_id) const {
  using Kind = ProfilePageError::Kind;
  if (deps_.stopping.is_cancelled())
    co_return core::Err(ProfilePageError{Kind::Conflict, std::string(errors::kShuttingDown)});
  if (auto page = kept(profile_id)) co_return std::move(*page);
  if (!deps_.pages || !deps_.pages->locate(profile_id))
    co_return core::Err(
        ProfilePageError{Kind::Conflict, "Profile '" + profile_id + "' is not running or no CDP session found"});
  auto connecting = deps_.pages->connect(profile_id);
  auto client = co_await std::move(connecting);
  if (!client) co_return core::Err(std::move(client).error());
  PageConnection page{.pid = std::nullopt, .client = std::move(*client), .port = std::nullopt};
  if (auto where = deps_.pages->locate(profile_id)) {
    page.pid = where->pid;
    page.port = where->port;
  }
  co_return page;
}

void ProfileBrowserAccess::forget(std::string_view profile_id, const PageConnection& page) const {
  if (!page.client) return;
  // A connection kept since by someone else stays.
  if (deps_.runtime) (void)deps_.runtime->drop_page(profile_id, page.client);
  page.client->shutdown();
}

boost::asio::awaitable<ProfilePageSource::Loss> ProfilePageSource::loss_kind() const {
  if (access_->is_going_away(profile_id_)) co_return Loss::Stopped;
  const auto port = access_->debug_port(profile_id_);
  if (!port) co_return Loss::Stopped;
  if (!co_await access_->probe_endpoint(*port)) co_return Loss::Stopped;
  if (access_->is_going_away(profile_id_)) co_return Loss::Stopped;
  co_return Loss::TabClosed;
}

boost::asio::awaitable<AgentError> ProfilePageSource::classify_loss(PageConnection lost) {
  const Loss kind = co_await loss_kind();
  access_->forget(profile_id_, lost);
  co_return kind == Loss::Stopped ? AgentError::profile_stopped() : AgentError::page_closed();
}

boost::asio::awaitable<bool> ProfilePageSource::still_answering(std::uint16_t port) const {
  if (access_->is_going_away(profile_id_)) co_return false;
  co_return co_await access_->probe_endpoint(port);
}

boost::asio::awaitable<AgentResult<PageConnection>> ProfilePageSource::attach() {
  if (access_->is_going_away(profile_id_)) co_return core::Err(AgentError::profile_stopped());
  // A kept connection found closed has been dropped by the lookup; the checks below then tell
  // a gone browser from a closed tab.
  if (auto kept = access_->kept(profile_id_)) co_return std::move(*kept);

  const auto port = access_->debug_port(profile_id_);
  if (!port) co_return core::Err(AgentError::profile_stopped());
  if (!co_await access_->probe_endpoint(*port)) co_return core::Err(AgentError::profile_stopped());
  if (access_->is_going_away(profile_id_)) co_return core::Err(AgentError::profile_stopped());

  auto connecting = access_->connect_page_session(profile_id_);
  auto connected = co_await std::move(connecting);
  if (!connected) {
    if (co_await still_answering(*port)) co_return core::Err(AgentError::browser(connected.error().display()));
    co_return core::Err(AgentError::profile_stopped());
  }
  PageConnection page = std::move(*connected);
  // A connection another part of the application kept meanwhile wins; ours is dropped.
  if (auto entry = access_->kept(profile_id_); entry && entry->client != page.client) {
    page.client->shutdown();
    page = std::move(*entry);
  }
  if (access_->is_going_away(profile_id_) || page.client->cancel_token().is_cancelled()) {
    access_->forget(profile_id_, page);
    if (co_await still_answering(*port))
      co_return core::Err(AgentError::browser("The CDP connection closed while reconnecting"));
    co_return core::Err(AgentError::profile_stopped());
  }
  co_return page;
}

std::shared_ptr<app::agent::PageSource> make_profile_page_source(AgentPagesDeps deps, std::string profile_id) {
  auto access = std::make_shared<const ProfileBrowserAccess>(std::move(deps));
  return std::make_shared<ProfilePageSource>(std::move(profile_id), std::move(access));
}

}  // namespace brindlecrest::desktop::services
