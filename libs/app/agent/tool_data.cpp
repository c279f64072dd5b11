#include "app/agent/tool_data.hpp"

namespace brindlecrest::app::agent {

namespace {

template <class Row>
std::string list_result(const AgentSession& session, std::string_view label, const std::vector<Row>& rows) {
  std::string text;
  for (const auto& r : rows) text += (text.empty() ? "" : "\n") + render_row(r);
  return session.untrusted_text(label, text.empty() ? "none" : text);
}

}  // namespace

std::string render_row(const ProfileRow& r) {
  return r.id + " | " + r.name + " | " + r.group_id + " | " + (r.running ? "running" : "stopped") + " | " +
         (r.has_proxy ? "proxy" : "no proxy");
}

std::string render_row(const WorkflowRow& r) {
  std::string params;
  for (const auto& p : r.parameters) params += (params.empty() ? "" : ", ") + p;
  return r.id + " | " + r.name + " | " + std::to_string(r.node_count) + " steps | parameters: " +
         (params.empty() ? "none" : params);
}

std::string render_row(const RunRow& r) {
  return r.id + " | " + r.workflow + " | " + r.profile + " | " + r.status + " | " + r.detail.value_or("-");
}

boost::asio::awaitable<std::optional<AgentResult<std::string>>> AppDataTools::run(const llm::ToolCall& call) {
  auto data = data_;
  if (call.name == "list_profiles") {
    auto rows = co_await data->list_profiles();
    if (!rows) co_return AgentResult<std::string>(core::Err(std::move(rows.error())));
    co_return AgentResult<std::string>(list_result(session_, "profiles of this application", *rows));
  }
  if (call.name == "list_workflows") {
    auto rows = co_await data->list_workflows();
    if (!rows) co_return AgentResult<std::string>(core::Err(std::move(rows.error())));
    co_return AgentResult<std::string>(list_result(session_, "saved workflows", *rows));
  }
  if (call.name == "list_recent_runs") {
    auto rows = co_await data->list_recent_runs(15);
    if (!rows) co_return AgentResult<std::string>(core::Err(std::move(rows.error())));
    co_return AgentResult<std::string>(list_result(session_, "recent runs", *rows));
  }
  if (!next_) co_return std::nullopt;
  auto next = next_;
  auto run = next->run(call);
  co_return co_await std::move(run);
}

}  // namespace brindlecrest::app::agent
