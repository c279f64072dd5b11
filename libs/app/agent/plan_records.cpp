#include "app/agent/plan_records.hpp"

#include <fmt/format.h>

namespace brindlecrest::app::agent {

std::string bad_arguments_text(std::string_view tool_name, const core::json::JsonError& error) {
  return fmt::format("arguments of tool call '{}' are not valid: {}", tool_name, error.display());
}

std::string profile_line(const ProfileListing& p) {
  return fmt::format("{} | {} | {} | {} | {}", p.id, p.name, p.group_id, p.running ? "running" : "stopped",
                     p.has_proxy ? "proxy" : "no proxy");
}

std::string workflow_line(const WorkflowListing& w) {
  return fmt::format("{} | {} | {} steps | parameters: {}", w.id, w.name, w.node_count,
                     w.parameter_names.empty() ? std::string("none") : fmt::format("{}", fmt::join(w.parameter_names, ", ")));
}

std::string run_line(const RunListing& r) {
  return fmt::format("{} | {} | {} | {} | {}", r.id, r.workflow_name, r.status, r.updated_at,
                     r.failure.empty() ? std::string("-") : r.failure);
}

}  // namespace brindlecrest::app::agent
