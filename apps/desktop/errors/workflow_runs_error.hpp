#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/run_service_error.hpp"

namespace brindlecrest::desktop::errors {

// A refusal of the workflow service: its own kinds, or the run service's error kept whole.
struct WorkflowRunsError {
  enum class Kind : std::uint8_t { InvalidInput, NotFound, Conflict, Internal, Service };
  Kind kind = Kind::Internal;
  std::string text;
  std::optional<app::RunServiceError> service;

  static WorkflowRunsError of(app::RunServiceError e, std::string context);
  // The context (the operation), ": " and the cause's text.
  std::string display() const;
};

}  // namespace brindlecrest::desktop::errors
