#pragma once

#include <cstddef>

#include "proto/workflow.hpp"

namespace brindlecrest::proto {

// A parameter that holds a password, one-time code, token or the like: by its type
// ("password", "secret", "credential", "otp", "token") or by the words of its name and label.
bool is_secret_parameter(const WorkflowParameter& parameter);

// Removes the values bound to secret parameters (their defaults), so that a workflow that
// arrived with them (an imported package) is not stored with them. Returns how many were
// removed; the checksum is not touched, so verify a package before and refresh it after.
std::size_t drop_secret_values(WorkflowDefinition& workflow);

}  // namespace brindlecrest::proto
