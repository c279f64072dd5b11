#pragma once

// The services the state builds once over its parts for the commands, each from the services
// already in place in `AppServices`.

#include <memory>

#include "desktop/services/app_services.hpp"

namespace brindlecrest::desktop {

// Starting and running profiles as the profile runtime and the process manager know them.
std::shared_ptr<const services::ProfileActivity> make_profile_activity(const AppServices& app);

// The saved profiles over the database, data folder, activity, gate and telemetry; a running
// profile is closed through the process manager on the runtime of the calling job first.
std::shared_ptr<const services::ProfileService> make_profile_service(const AppServices& app);

// What the workflow runs need besides the calling shell's events.
std::shared_ptr<services::WorkflowRuns> make_workflow_runs(const AppServices& app);

// The agent's model clients, pages, workflow drafts, run diagnoses and application data.
void wire_agent_services(AppServices& app);

}  // namespace brindlecrest::desktop
