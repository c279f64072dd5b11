/*
 * Turns start and cancel calls into requests to the desktop, and its answers into tool outcomes.
 * Both calls read their ids first, so a bad argument is refused before anything is sent. A request
 * can then fail at three levels: the blocking job, the sending, or a refusal in the desktop's
 * answer.
 */
#include "mcp/run_tools.hpp"

#include "app/desktop_runs.hpp"
#include "core/async/runtime.hpp"
#include "mcp/args.hpp"

namespace brindlecrest::mcp::tools {

namespace {

namespace json = core::json;
namespace runs = app::desktop_runs;

// Sends on the blocking pool, so the coroutine's thread stays free while the desktop replies. A
// success means only that an answer came: it may still be a refusal, so callers must test its ok
// flag.
boost::asio::awaitable<core::Result<runs::Answer, ToolFailure>> ask_desktop(std::filesystem::path data_dir,
                                                                            runs::Request request) {
  // The folder is copied rather than moved, since the message for a missing desktop names it after
  // the job has ended.
  auto fn = [dir = data_dir, request = std::move(request)] { return runs::send(dir, request); };
  auto aw = core::async::run_blocking(std::move(fn));
  auto job = co_await std::move(aw);
  if (!job) co_return core::Err(ToolFailure{"Task join error: " + job.error().display()});
  if (!*job) {
    // Told apart from other send errors because the user can mend it by starting the desktop.
    if (job->error().kind == runs::SendError::Kind::NoDesktop)
      co_return core::Err(ToolFailure{desktop_not_running_message(data_dir)});
    co_return core::Err(ToolFailure{"Brindlecrest Desktop did not take the request: " + job->error().display()});
  }
  co_return std::move(**job);
}

}  // namespace

std::string desktop_not_running_message(const std::filesystem::path& data_dir) {
  return "Brindlecrest Desktop is not running on the data folder " + data_dir.string() +
         ", and the tool server runs no workflow itself: start Brindlecrest Desktop and the profile, then ask again.";
}

boost::asio::awaitable<ToolOutcome> start_run(json::Value arguments, std::filesystem::path data_dir) {
  auto args = args_object(arguments);
  if (!args) co_return core::Err(args.error());
  auto workflow = required_id(**args, "workflow_id");
  if (!workflow) co_return core::Err(workflow.error());
  // A run executes on a profile's browser: there is no run without one.
  auto profile = required_id(**args, "profile_id");
  if (!profile) co_return core::Err(profile.error());
  // Filled only once both ids have been read; with several bad arguments the first in reading
  // order is the one reported.
  runs::Request request;
  request.kind = runs::Request::Kind::Start;
  request.workflow_id = *workflow;
  request.profile_id = *profile;
  auto asking = ask_desktop(std::move(data_dir), std::move(request));
  auto answered = co_await std::move(asking);
  if (!answered) co_return core::Err(answered.error());
  if (!answered->ok) co_return fail("Brindlecrest Desktop did not start the run: " + answered->error);
  // The run_id is the desktop's, taken from its answer. "started" says that the desktop took the
  // run on, not that the run has ended.
  co_return answer(json::Value::object({{"run_id", answered->run_id}, {"status", "started"}}));
}

boost::asio::awaitable<ToolOutcome> cancel_run(json::Value arguments, std::filesystem::path data_dir) {
  auto args = args_object(arguments);
  if (!args) co_return core::Err(args.error());
  auto run = required_id(**args, "run_id");
  if (!run) co_return core::Err(run.error());
  runs::Request request;
  request.kind = runs::Request::Kind::Cancel;
  request.run_id = *run;
  auto asking = ask_desktop(std::move(data_dir), std::move(request));
  auto answered = co_await std::move(asking);
  if (!answered) co_return core::Err(answered.error());
  if (!answered->ok) co_return fail("Brindlecrest Desktop did not cancel the run: " + answered->error);
  // Here the run_id is the one the caller gave, as the cancellation creates nothing new to name.
  co_return answer(json::Value::object({{"run_id", *run}, {"status", "cancelled"}}));
}

}  // namespace brindlecrest::mcp::tools
