#pragma once

// The workflow store's operations on the run service's shared state, so that blocking jobs
// (the run start) can call them without the service object.

#include "app/run_service_detail.hpp"

namespace brindlecrest::app::workflow_store {

RunResult<StoredWorkflow> get_workflow(const RunService::Shared& s, std::string_view id);
RunResult<StoredWorkflow> save_workflow(const RunService::Shared& s, proto::WorkflowDefinition definition,
                                        const WorkflowMetadata& metadata, WorkflowOrigin origin,
                                        std::optional<std::string> edited_from = std::nullopt);
// Nothing, with nothing changed, when the id is stored already.
RunResult<std::optional<StoredWorkflow>> add_workflow(const RunService::Shared& s, proto::WorkflowDefinition definition,
                                                      const WorkflowMetadata& metadata, WorkflowOrigin origin);
RunResult<std::vector<StoredWorkflow>> list_workflows(const RunService::Shared& s);
// `all_user`, when given, learns whether every called workflow is the user's own. With
// `skip_missing` a called workflow that is not stored is left out instead of refused.
RunResult<proto::WorkflowBundle> bundle_for(const RunService::Shared& s, proto::WorkflowDefinition root,
                                            bool* all_user = nullptr, bool skip_missing = false);
RunResult<proto::WorkflowBundle> load_workflow_bundle(const RunService::Shared& s, std::string_view root_id,
                                                      bool* all_user = nullptr);

}  // namespace brindlecrest::app::workflow_store
