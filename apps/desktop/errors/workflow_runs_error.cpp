/*
 * Wraps a run service error together with the operation it came from, and renders an error as its
 * text, its cause, or both joined.
 */
#include "desktop/errors/workflow_runs_error.hpp"

#include <utility>

namespace brindlecrest::desktop::errors {

WorkflowRunsError WorkflowRunsError::of(app::RunServiceError e, std::string context) {
  return WorkflowRunsError{Kind::Service, std::move(context), std::move(e)};
}

std::string WorkflowRunsError::display() const {
  if (service) return text.empty() ? service->display() : text + ": " + service->display();
  return text;
}

}  // namespace brindlecrest::desktop::errors
