/*
 * Answers one request line with one answer line by sending JSON commands through the dispatcher
 * and awaiting each reply. `answer` parses the line and branches on the request's kind; a start
 * first asks for the user's switch, then for the profile, and only then sends the command that
 * runs the workflow. Run ids that come back go into a mutex-guarded set, and a cancel goes on only
 * for an id found there. Requests to keep a tab go to the page service instead of the command
 * table. A refusal becomes the error text of the answer line and is logged as well.
 */
#include "desktop/tool_server_runs.hpp"

#include "app/desktop_runs.hpp"
#include "core/async/oneshot.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "mcp/router.hpp"

namespace brindlecrest::desktop {

namespace {

namespace json = core::json;
namespace runs = app::desktop_runs;
constexpr std::string_view kToolServerRunsLog = "brindlecrest::tool_server_runs";

// The refusal's message from a rejected call's {"code","details"}.
std::string refusal_text(std::string_view error_json) {
  // Details come as a plain string or as an object with a "message": both {"details":"busy"} and
  // {"details":{"message":"busy"}} give "busy".
  auto v = json::parse(error_json);
  if (v && v->is_object()) {
    const json::Value* details = v->find("details");
    if (details && details->is_string()) return details->string();
    if (details)
      if (auto message = details->get_string("message")) return std::string(*message);
  }
  // Reached for text that is no JSON object and for details without a message, so the answer still
  // carries a reason.
  return "the desktop refused the request";
}

// The codes the front end matches for a profile another task holds, as the page tools say it.
std::string for_people(std::string refusal, std::string_view profile_id) {
  // The whole text is compared, so a bare code is replaced while a sentence that merely contains
  // one passes through unchanged.
  if (refusal == "workflow_profile_active") return mcp::tools::busy_message(profile_id, "workflow");
  if (refusal == "agent_session_active") return mcp::tools::busy_message(profile_id, "agent");
  return refusal;
}

// False also for an error that cannot be read, so only an explicit "NotFound" counts as a missing
// profile.
bool is_not_found(std::string_view error_json) {
  auto v = json::parse(error_json);
  if (!v || !v->is_object()) return false;
  const auto code = v->get_string("code");
  return code && *code == "NotFound";
}

}  // namespace

// Turns the dispatcher's callback into something to await: the responder sends the answer into a
// oneshot channel and this coroutine waits at the other end. The parameters are taken by value
// because the coroutine's frame must own them across the suspension.
boost::asio::awaitable<ipc::Answer> ToolServerRuns::call(std::string command, std::string payload) {
  auto [sender, receiver] = core::async::oneshot::channel<ipc::Answer>();
  // Held through a shared pointer so that the responder's callback can be copied even if the
  // sender can only be moved.
  auto slot = std::make_shared<std::optional<decltype(sender)>>(std::move(sender));
  ipc::Call request;
  // Copied rather than moved, since the responder below needs the name too.
  request.command = command;
  request.payload = ipc::Payload::json(std::move(payload));
  request.responder = ipc::Responder(command, [slot](ipc::Answer a) {
    if (*slot) (void)std::move(**slot).send(std::move(a));
  });
  // The made-up answer has the shape of a real refusal, so `refusal_text` reads its details;
  // having no code, it does not pass for "NotFound".
  if (!dispatcher_.invoke(std::move(request))) co_return ipc::Answer{false, R"({"details":"unknown command"})"};
  auto answered = co_await receiver.recv();
  if (!answered) co_return ipc::Answer{false, R"({"details":"the command ended without an answer"})"};
  co_return std::move(*answered);
}

// Any failure other than "NotFound" gives false, so a start then goes on and execute_workflow has
// the last word.
boost::asio::awaitable<bool> ToolServerRuns::unknown_profile(std::string profile_id) {
  json::Value args = json::Value::object({{"profileId", profile_id}});
  std::string payload = json::write_compact(args);
  auto found = co_await call("get_profile", std::move(payload));
  if (found.ok) co_return false;
  co_return is_not_found(found.json);
}

// The user's switch, as the settings show it: a status that cannot be read counts as off.
boost::asio::awaitable<bool> ToolServerRuns::switched_on() {
  auto answered = co_await call("get_mcp_server_status", "{}");
  if (!answered.ok) co_return false;
  auto status = json::parse(answered.json);
  if (!status || !status->is_object()) co_return false;
  const json::Value* enabled = status->find("is_enabled");
  // A missing field and one that is no boolean both count as off.
  co_return enabled != nullptr && enabled->as_bool().value_or(false);
}

// Gives no line only when the text does not parse as a request; a refused request still gets its
// answer line, with the reason in `error`.
boost::asio::awaitable<std::optional<std::string>> ToolServerRuns::answer(std::string line) {
  auto request = runs::Request::from_line(line);
  if (!request) co_return std::nullopt;
  runs::Answer out;
  if (request->kind == runs::Request::Kind::KeepTab) {
    // Always taken, also while the user has switched the tool server off: it only holds a tab.
    if (!pages_) {
      out.error = "this desktop keeps no pages";
    } else {
      auto keeping = pages_->keep_assistant_tab(request->profile_id, request->target_id);
      auto kept = co_await std::move(keeping);
      out.ok = kept.has_value();
      if (!kept) out.error = kept.error().display();
    }
    core::log::info(kToolServerRunsLog, out.ok ? "Keeps a tab of the assistant's fenced" : "Refused to keep a tab of the assistant's",
                    {{"profile_id", request->profile_id}, {"target_id", request->target_id}, {"error", out.error}});
    co_return out.to_line();
  }
  // The order matters: the kind is tested first, so a cancel asks neither question, and with the
  // switch off the profile is not looked up at all.
  if (request->kind == runs::Request::Kind::Start && !co_await switched_on()) {
    out.error =
        "The tool server is switched off in Brindlecrest Desktop's settings; switch it on there to let assistants "
        "start runs.";
    core::log::info(kToolServerRunsLog, "Refused a run of the tool server: switched off",
                    {{"workflow_id", request->workflow_id}, {"profile_id", request->profile_id}});
  } else if (request->kind == runs::Request::Kind::Start && co_await unknown_profile(request->profile_id)) {
    out.error = "Profile '" + request->profile_id +
                "' does not exist in Brindlecrest Desktop: create it (brindlecrest_profile_create, or in the desktop) "
                "and start it there, then run the workflow on it.";
  } else if (request->kind == runs::Request::Kind::Start) {
    json::Value args = json::Value::object({{"profileId", request->profile_id}, {"workflowId", request->workflow_id}});
    auto answered = co_await call("execute_workflow", json::write_compact(args));
    // Stays empty when the command failed or its answer is not JSON; the check below turns both
    // into an error.
    std::optional<json::Value> summary;
    if (answered.ok)
      if (auto read = json::parse(answered.json)) summary = std::move(*read);
    const auto run_id = summary ? summary->get_string("run_id") : std::nullopt;
    // A success without a run id is refused too, because the run could not be cancelled later.
    // Failed details of "agent_session_active" become the busy message for an agent.
    if (!answered.ok || !run_id) {
      out.error =
          answered.ok ? "the desktop gave no run id" : for_people(refusal_text(answered.json), request->profile_id);
    } else {
      out.ok = true;
      out.run_id = std::string(*run_id);
      out.status = std::string(summary->get_string("status").value_or(""));
      // Locked after the last co_await of this branch. Ids stay in the set when their run ends,
      // and the set lasts only as long as this object.
      std::lock_guard lock(mu_);
      started_.insert(out.run_id);
    }
    core::log::info(kToolServerRunsLog, out.ok ? "Started a run for the tool server" : "Refused a run of the tool server",
                    {{"workflow_id", request->workflow_id},
                     {"profile_id", request->profile_id},
                     {"run_id", out.run_id},
                     {"error", out.error}});
  } else {
    bool ours = false;
    {
      // The block ends the lock before the co_await below: a coroutine may resume on another
      // thread, and a std::mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(mu_);
      ours = started_.contains(request->run_id);
    }
    if (!ours) {
      out.error = "Run '" + request->run_id +
                  "' was not started through the tool server; runs started in Brindlecrest Desktop are cancelled there.";
    } else {
      json::Value args = json::Value::object({{"runId", request->run_id}});
      auto answered = co_await call("cancel_run", json::write_compact(args));
      // From here the run id is in the answer whether or not the cancel succeeds; a run that is
      // not ours is named only in the error text.
      out.ok = answered.ok;
      out.run_id = request->run_id;
      if (!answered.ok) out.error = refusal_text(answered.json);
      else out.status = "Cancelled";
    }
    core::log::info(kToolServerRunsLog, out.ok ? "Cancelled a run for the tool server" : "Refused a cancel of the tool server",
                    {{"run_id", request->run_id}, {"error", out.error}});
  }
  co_return out.to_line();
}

}  // namespace brindlecrest::desktop
