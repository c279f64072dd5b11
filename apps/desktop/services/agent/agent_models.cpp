#include "desktop/services/agent/agent_models.hpp"

#include "app/agent/metered_client.hpp"
#include "app/llm/ai_provider.hpp"
#include "app/llm/client_factory.hpp"
#include "app/llm/cloud.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"

namespace brindlecrest::desktop::services {

namespace llm = app::llm;
namespace snap = browser::page_snapshot;

namespace {

constexpr std::string_view kAgentModelsLog = "brindlecrest_desktop::commands::agent_cmd";


}  // namespace

AgentCallResult<llm::AiProvider> resolve_agent_provider(const storage::Database& db,
                                                        const std::optional<std::string>& requested) {
  auto provider = llm::ai_provider::resolve_provider(db, requested);
  if (!provider) return core::Err(AgentCallError{llm::LlmError::not_ready(provider.error().display())});
  return std::move(provider).value();
}

boost::asio::awaitable<AgentCallResult<ModelClient>> metered_client_for(AgentModelsDeps deps,
                                                                        std::optional<std::string> provider_id) {
  auto job = [db = deps.database, id = std::move(provider_id)] { return resolve_agent_provider(db, id); };
  auto running = core::async::run_blocking(std::move(job));
  auto joined = co_await std::move(running);
  if (!joined) co_return core::Err(AgentCallError{joined.error()});
  if (!*joined) co_return core::Err(std::move(joined->error()));
  llm::AiProvider record = std::move(joined->value());
  std::shared_ptr<const llm::TokenSource> session;
  if (record.provider_kind() == llm::ProviderKind::BrindlecrestCloud) {
    record.api_endpoint = llm::cloud::gateway_url(deps.portal_base_url);
    session = deps.session;
  }
  auto client = llm::client_for(deps.transport, record, std::move(session));
  if (!client) co_return core::Err(AgentCallError{client.error()});
  co_return ModelClient(std::make_shared<app::agent::MeteredLlmClient>(std::move(*client), deps.usage));
}

boost::asio::awaitable<std::optional<snap::PageSnapshot>> page_snapshot_for_agent(const AgentPageDeps& deps,
                                                                                  std::string profile_id) {
  if (!deps.pages || !deps.is_running || !deps.is_running(profile_id)) co_return std::nullopt;
  auto connecting = deps.pages->connect(profile_id);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return std::nullopt;
  auto capture = snap::PageSnapshot::capture(std::move(*connection), kAgentPageElements, kAgentPageText);
  auto racing = core::async::with_timeout(deps.capture_limit, std::move(capture));
  auto taken = co_await std::move(racing);
  if (!taken) {
    core::log::warn(kAgentModelsLog, "page snapshot for the agent timed out", {{"profile_id", profile_id}});
    co_return std::nullopt;
  }
  if (!*taken) {
    core::log::warn(kAgentModelsLog, "page snapshot for the agent failed",
                    {{"profile_id", profile_id}, {"error", taken->error().display()}});
    co_return std::nullopt;
  }
  co_return std::move(taken->value());
}

}  // namespace brindlecrest::desktop::services
