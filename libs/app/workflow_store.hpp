#pragma once

// The workflow store's operations on the run service's shared state, so that blocking jobs
// (the run start) can call them without the service object.

#include "app/run_service_detail.hpp"

namespace brindlecrest::app::workflow_store {

RunResult<StoredWorkflow> get_workflow(const RunService::Shared& s, std::string_view id);
RunResult<StoredWorkflow> save_workflow(const RunService::Shared& s, proto::WorkflowDefinition definition,
                                        const WorkflowMetadata& metadata);
RunResult<std::vector<StoredWorkflow>> list_workflows(const RunService::Shared& s);
RunResult<proto::WorkflowBundle> bundle_for(const RunService::Shared& s, proto::WorkflowDefinition root);
RunResult<proto::WorkflowBundle> load_workflow_bundle(const RunService::Shared& s, std::string_view root_id);

}  // namespace brindlecrest::app::workflow_store
