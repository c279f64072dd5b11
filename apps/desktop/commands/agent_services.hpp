#pragma once

// The agent's services over the shared state: the metered model clients, the page view of a
// running profile, the run diagnoses and the application data an agent session reads.

#include <memory>

#include "app/agent/tool_data.hpp"
#include "app/llm/openai_compat.hpp"
#include "desktop/services/agent/agent_data.hpp"
#include "desktop/services/agent/agent_models.hpp"
#include "desktop/services/agent/agent_workflows.hpp"
#include "desktop/services/agent/run_diagnosis.hpp"

namespace brindlecrest::desktop {
class AppState;
}

namespace brindlecrest::desktop::commands {

// The signed-in session's access token, read afresh on every call.
std::shared_ptr<const app::llm::TokenSource> session_tokens_of(const std::shared_ptr<AppState>& state);

services::AgentModelsDeps models_of(const std::shared_ptr<AppState>& state);
services::AgentPageDeps agent_pages_of(const std::shared_ptr<AppState>& state);
// Keeps its results in the state's run diagnoses.
std::shared_ptr<const services::RunDiagnoses> run_diagnoses_of(const std::shared_ptr<AppState>& state);
services::AgentWorkflowsDeps agent_workflows_of(const std::shared_ptr<AppState>& state);
// The application data one agent session reads.
std::shared_ptr<app::agent::AgentAppData> agent_app_data_of(const std::shared_ptr<AppState>& state);

}  // namespace brindlecrest::desktop::commands
