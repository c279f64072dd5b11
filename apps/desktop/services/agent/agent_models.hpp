#pragma once

// What the agent's one-shot features need before they talk to a model or look at a page: the
// usage-metered client of a stored provider, the answer language's name, and a bounded view of
// a running profile's page.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/agent/texts.hpp"
#include "app/agent/usage_limits.hpp"
#include "app/llm/chat.hpp"
#include "app/llm/openai_compat.hpp"
#include "app/llm/provider.hpp"
#include "app/llm/transport.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "core/result.hpp"
#include "desktop/errors/agent_call_error.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::services {

using errors::AgentCallError;
template <class T>
using AgentCallResult = core::Result<T, AgentCallError>;

using ModelClient = std::shared_ptr<const app::llm::LlmClient>;

struct AgentModelsDeps {
  storage::Database database;  // the stored providers
  std::shared_ptr<app::llm::LlmTransport> transport;
  // The maker's portal, whose gateway serves the cloud provider, and its signed-in session.
  std::string portal_base_url;
  std::shared_ptr<const app::llm::TokenSource> session;
  std::shared_ptr<const app::agent::AiUsageTracker> usage;
};

// The enabled provider `requested`, or the enabled default one (blocking). A failure is
// "AiFailure" with "AI provider is not ready: " and the lookup's text.
AgentCallResult<app::llm::AiProvider> resolve_agent_provider(const storage::Database& db,
                                                             const std::optional<std::string>& requested);

// The provider's client, every call of which is admitted and counted against the one usage
// tracker. The lookup runs on the blocking pool; the cloud provider is pointed at the portal's
// gateway (the stored record is left as it is).
boost::asio::awaitable<AgentCallResult<ModelClient>> metered_client_for(AgentModelsDeps deps,
                                                                        std::optional<std::string> provider_id);

// "vi" gives "Vietnamese", "en" or nothing "English"; the agent library's one reading.
using app::agent::session::agent_language_name;

// Bounds of the page view the agent's one-shot commands show a model.
inline constexpr std::uint64_t kAgentPageElements = 120;
inline constexpr std::uint64_t kAgentPageText = 4000;

struct AgentPageDeps {
  std::shared_ptr<const ProfilePages> pages;  // the connection proven to be the profile's browser
  std::function<bool(std::string_view profile_id)> is_running;
  std::chrono::milliseconds capture_limit = std::chrono::seconds(6);
};

// The profile's current page, or none: not running, no connection (silently), a failed capture
// or one slower than the limit (each logged as a warning). Never fails.
boost::asio::awaitable<std::optional<browser::page_snapshot::PageSnapshot>> page_snapshot_for_agent(
    const AgentPageDeps& deps, std::string profile_id);

}  // namespace brindlecrest::desktop::services
