#include "desktop/commands/agent_services.hpp"

#include "desktop/commands/state_services.hpp"
#include "desktop/state/app_state.hpp"

namespace brindlecrest::desktop::commands {

namespace {

struct SessionTokens final : app::llm::TokenSource {
  std::shared_ptr<AppState> state;
  explicit SessionTokens(std::shared_ptr<AppState> s) : state(std::move(s)) {}
  std::optional<std::string> access_token() const override { return state->auth.current_token(); }
};

std::function<bool(std::string_view)> running_of(const std::shared_ptr<AppState>& state) {
  return [state](std::string_view profile_id) { return state->is_profile_running(profile_id); };
}

}  // namespace

std::shared_ptr<const app::llm::TokenSource> session_tokens_of(const std::shared_ptr<AppState>& state) {
  return std::make_shared<SessionTokens>(state);
}

services::AgentModelsDeps models_of(const std::shared_ptr<AppState>& state) {
  return {state->database, state->llm_transport, state->auth.portal_base_url(), session_tokens_of(state),
          state->ai_usage};
}

services::AgentPageDeps agent_pages_of(const std::shared_ptr<AppState>& state) {
  return {pages_of(state), running_of(state)};
}

std::shared_ptr<const services::RunDiagnoses> run_diagnoses_of(const std::shared_ptr<AppState>& state) {
  services::RunDiagnosesDeps deps;
  deps.runs = state->run_service;
  deps.failed_nodes = std::shared_ptr<const dto::FailedNodes>(state, &state->failed_nodes);
  deps.run_profile = [state](std::string_view run_id) { return state->run_profiles.get(run_id); };
  deps.kept = std::shared_ptr<services::KeptDiagnoses>(state, &state->run_diagnoses);
  deps.pages = agent_pages_of(state);
  deps.model = [models = models_of(state)]() { return services::metered_client_for(models, std::nullopt); };
  return std::make_shared<const services::RunDiagnoses>(std::move(deps));
}

services::AgentWorkflowsDeps agent_workflows_of(const std::shared_ptr<AppState>& state) {
  return {[models = models_of(state)](std::optional<std::string> provider_id) {
            return services::metered_client_for(models, std::move(provider_id));
          },
          agent_pages_of(state)};
}

std::shared_ptr<app::agent::AgentAppData> agent_app_data_of(const std::shared_ptr<AppState>& state) {
  services::AgentDataDeps deps{.database = state->database,
                                .runs = state->run_service,
                                .is_running = running_of(state),
                                .run_profile = [state](std::string_view run_id) { return state->run_profiles.get(run_id); },
                                .diagnoses = run_diagnoses_of(state)};
  return std::make_shared<services::AgentData>(std::move(deps));
}

}  // namespace brindlecrest::desktop::commands
