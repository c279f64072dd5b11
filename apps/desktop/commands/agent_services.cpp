/*
 * Assembles what the agent's services depend on from the handles in the shared state. The pieces
 * nest: the model bundle includes the session's token source, the diagnoses and the workflows
 * build on the model bundle and the page bundle, and the agent's application data includes the
 * diagnoses. Model clients are not made here but each time a stored closure is called.
 */
#include "desktop/commands/agent_services.hpp"

#include "desktop/commands/state_services.hpp"
#include "desktop/state/app_state.hpp"

namespace brindlecrest::desktop::commands {

namespace {

// Holds the sign-in service and not a token, so a renewed or dropped sign-in shows at the next
// call.
struct SessionTokens final : app::llm::TokenSource {
  std::shared_ptr<const auth::AuthService> auth;
  explicit SessionTokens(std::shared_ptr<const auth::AuthService> a) : auth(std::move(a)) {}
  std::optional<std::string> access_token() const override { return auth->current_token(); }
};

app::agent_runtime::RunProfileLookup run_profile_of(const AppServices& app) {
  // Captures the handle itself, not the reference to the services, so the lookup can outlive this
  // call.
  return [run_profiles = app.run_profiles](std::string_view run_id) { return run_profiles->get(run_id); };
}

}  // namespace

std::shared_ptr<const app::llm::TokenSource> session_tokens_of(const std::shared_ptr<AppState>& state) {
  return std::make_shared<SessionTokens>(state->services().auth);
}

services::AgentModelsDeps models_of(const std::shared_ptr<AppState>& state) {
  const AppServices& app = state->services();
  // Filled by position, so the order must follow the fields of the bundle. The portal address is
  // read once, here.
  return {app.db, app.llm_transport, app.auth->portal_base_url(), session_tokens_of(state), app.ai_usage};
}

services::AgentPageDeps agent_pages_of(const std::shared_ptr<AppState>& state) {
  const AppServices& app = state->services();
  return {app.pages, app.is_running};
}

std::shared_ptr<const services::RunDiagnoses> run_diagnoses_of(const std::shared_ptr<AppState>& state) {
  const AppServices& app = state->services();
  services::RunDiagnosesDeps deps;
  deps.runs = app.runs;
  deps.failed_nodes = app.failed_nodes;
  deps.run_profile = run_profile_of(app);
  deps.kept = app.kept_diagnoses;
  deps.pages = agent_pages_of(state);
  // No provider is named, so the choice is left to the service.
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
  const AppServices& app = state->services();
  // The diagnoses object is new on each call, but its results go to the one store in the state.
  services::AgentDataDeps deps{.database = app.db,
                                .runs = app.runs,
                                .is_running = app.is_running,
                                .run_profile = run_profile_of(app),
                                .diagnoses = run_diagnoses_of(state)};
  return std::make_shared<services::AgentData>(std::move(deps));
}

}  // namespace brindlecrest::desktop::commands
