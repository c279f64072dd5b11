#include "app/desktop_runs.hpp"

#include "core/json/value.hpp"
#include "platform/owner_socket.hpp"

namespace brindlecrest::app::desktop_runs {

namespace {

namespace json = core::json;
constexpr std::string_view kRequestKey = "run_request";

}  // namespace

std::string Request::to_line() const {
  switch (kind) {
    case Kind::Start:
      return json::write_compact(
          json::Value::object({{kRequestKey, "start"}, {"profile_id", profile_id}, {"workflow_id", workflow_id}}));
    case Kind::Cancel:
      return json::write_compact(json::Value::object({{kRequestKey, "cancel"}, {"run_id", run_id}}));
    case Kind::KeepTab:
      break;
  }
  return json::write_compact(
      json::Value::object({{kRequestKey, "keep_tab"}, {"profile_id", profile_id}, {"target_id", target_id}}));
}

std::optional<Request> Request::from_line(std::string_view line) {
  auto v = json::parse(line);
  if (!v || !v->is_object()) return std::nullopt;
  const auto kind = v->get_string(kRequestKey);
  if (!kind) return std::nullopt;
  Request r;
  if (*kind == "start") {
    const auto workflow = v->get_string("workflow_id");
    const auto profile = v->get_string("profile_id");
    if (!workflow || !profile) return std::nullopt;
    r.kind = Kind::Start;
    r.workflow_id = std::string(*workflow);
    r.profile_id = std::string(*profile);
    return r;
  }
  if (*kind == "keep_tab") {
    const auto profile = v->get_string("profile_id");
    const auto target = v->get_string("target_id");
    if (!profile || !target) return std::nullopt;
    r.kind = Kind::KeepTab;
    r.profile_id = std::string(*profile);
    r.target_id = std::string(*target);
    return r;
  }
  if (*kind == "cancel") {
    const auto run = v->get_string("run_id");
    if (!run) return std::nullopt;
    r.kind = Kind::Cancel;
    r.run_id = std::string(*run);
    return r;
  }
  return std::nullopt;
}

std::string Answer::to_line() const {
  if (!ok) return json::write_compact(json::Value::object({{"error", error}, {"ok", false}}));
  return json::write_compact(json::Value::object({{"ok", true}, {"run_id", run_id}, {"status", status}}));
}

std::optional<Answer> Answer::from_line(std::string_view line) {
  auto v = json::parse(line);
  if (!v || !v->is_object()) return std::nullopt;
  const auto ok = v->get_bool("ok");
  if (!ok) return std::nullopt;
  Answer a;
  a.ok = *ok;
  a.run_id = std::string(v->get_string("run_id").value_or(""));
  a.status = std::string(v->get_string("status").value_or(""));
  a.error = std::string(v->get_string("error").value_or(""));
  if (!a.ok && a.error.empty()) return std::nullopt;
  return a;
}

bool desktop_listens(const std::filesystem::path& data_dir) {
  return platform::socket_listens(data_dir / kSocketName);
}

core::Result<Answer, SendError> send(const std::filesystem::path& data_dir, const Request& request,
                                     std::chrono::milliseconds timeout) {
  auto answered = platform::exchange_line(data_dir / kSocketName, request.to_line(), timeout, kMaxAnswerBytes);
  if (!answered) {
    using K = platform::OwnerSocketError::Kind;
    const auto kind = answered.error().kind;
    if (kind == K::NoListener) return core::Err(SendError{SendError::Kind::NoDesktop, answered.error().display()});
    return core::Err(SendError{SendError::Kind::Failed, answered.error().display()});
  }
  auto answer = Answer::from_line(*answered);
  if (!answer) return core::Err(SendError{SendError::Kind::Failed, "the desktop's answer did not read"});
  return std::move(*answer);
}

}  // namespace brindlecrest::app::desktop_runs
