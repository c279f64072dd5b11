/*
 * Carries a named tool call to the code that serves it. The arguments are measured first, then the
 * name is matched against the tools awaited here, and a name that matches none goes to the
 * blocking pool. Failures travel back as values, so a caller tests the outcome instead of
 * catching. The helpers for opening the store and finding a profile's running browser use the same
 * pool, because both touch the store, and the message functions word the refusals.
 */
#include "mcp/router.hpp"

#include <utility>

#include "core/async/runtime.hpp"
#include "mcp/args.hpp"
#include "mcp/blocking_tools.hpp"
#include "mcp/page_tools.hpp"
#include "mcp/run_tools.hpp"
#include "mcp/target_tools.hpp"

namespace brindlecrest::mcp::tools {

namespace json = core::json;
namespace async = core::async;

namespace {

// None is not an error: it stands for every name not matched here, known to the blocking executor
// or not, and leaves the verdict to it.
enum class Routed { Inspect, Navigate, ExecuteAction, TargetValidate, RunStart, RunCancel, Provision, None };

// Compares whole names, case included, and several spellings may lead to one handler:
// "run_workflow" and "brindlecrest.run.start" both give RunStart. A spelling left out here ends up
// at the blocking executor instead.
Routed route(std::string_view name) {
  if (name == "brindlecrest_browser_inspect" || name == "brindlecrest.browser.inspect" ||
      name == "brindlecrest_get_page_dom" || name == "inspect_page")
    return Routed::Inspect;
  if (name == "brindlecrest_navigate") return Routed::Navigate;
  if (name == "brindlecrest_execute_action") return Routed::ExecuteAction;
  // Checked on the live page, so served here rather than by the blocking executor.
  if (name == "brindlecrest_target_validate" || name == "brindlecrest.target.validate") return Routed::TargetValidate;
  if (name == "brindlecrest_run_start" || name == "brindlecrest.run.start" || name == "run_workflow")
    return Routed::RunStart;
  if (name == "brindlecrest_run_cancel" || name == "brindlecrest.run.cancel" || name == "stop_workflow")
    return Routed::RunCancel;
  if (name == "brindlecrest_profile_provision" || name == "brindlecrest.profile.provision") return Routed::Provision;
  return Routed::None;
}

// A driver not listed still gives a usable sentence through the last line. The assistant's own
// driver is handled by busy_message before it comes here.
std::string_view driver_description(std::string_view driver) {
  if (driver == "workflow") return "a workflow run";
  if (driver == "agent") return "an AI agent session";
  if (driver == "macro") return "a macro that is playing";
  if (driver == "recording") return "a macro recording";
  if (driver == "synchronizer") return "a synchronizer session";
  return "another task";
}

}  // namespace

std::string not_running_message(std::string_view profile_id) {
  return "Profile '" + std::string(profile_id) +
         "' is not running in Brindlecrest Desktop. Start the profile in the desktop app first.";
}

// The assistant's driver gets its own text, which advises a retry, while the other drivers can be
// waited for or stopped in the app. With "macro" the text reads "is being driven by a macro that
// is playing".
std::string busy_message(std::string_view profile_id, std::string_view driver) {
  if (driver == kAssistantDriver)
    return "Profile '" + std::string(profile_id) +
           "' is in the middle of another page action of an AI assistant (through the tool server). Try again in a "
           "moment, when it has finished.";
  return "Profile '" + std::string(profile_id) + "' is being driven by " + std::string(driver_description(driver)) +
         " in Brindlecrest Desktop. Wait for it to finish, or stop it in the app.";
}

// Two results are nested: the outer one tells whether the job ran, the inner one whether the store
// opened. Only the outer failure is reworded; the inner result is returned whole, failure
// included.
boost::asio::awaitable<core::Result<storage::Database, ToolFailure>> open_database(std::filesystem::path data_dir) {
  auto fn = [dir = std::move(data_dir)] { return open_db(dir); };
  auto aw = async::run_blocking(std::move(fn));
  auto job = co_await std::move(aw);
  if (!job) co_return core::Err(ToolFailure{job.error().display()});
  co_return std::move(*job);
}

boost::asio::awaitable<core::Result<storage::BrowserEndpoint, ToolFailure>> find_published_browser(
    std::filesystem::path data_dir, std::string profile_id) {
  auto opening = open_database(std::move(data_dir));
  auto db = co_await std::move(opening);
  if (!db) co_return core::Err(db.error());
  // The closure owns the store, which keeps it open for as long as the job runs on another thread.
  // The id is copied, not moved, because the message for a missing entry needs it afterwards.
  auto fn = [db = std::move(*db), id = profile_id] { return storage::browser_endpoints::lookup(db, id); };
  auto aw = async::run_blocking(std::move(fn));
  auto job = co_await std::move(aw);
  if (!job) co_return core::Err(ToolFailure{"Task join error: " + job.error().display()});
  // Peels the layers in order: the job, the lookup, then the optional entry. A lookup that failed
  // is told apart from a profile that simply is not running, and the three dereferences at the end
  // are valid only after all three tests.
  if (!*job)
    co_return core::Err(
        ToolFailure{"Failed to read the running browsers of Brindlecrest Desktop: " + job->error().display()});
  if (!**job) co_return core::Err(ToolFailure{not_running_message(profile_id)});
  co_return std::move(***job);
}

boost::asio::awaitable<ToolOutcome> call_tool(json::Value arguments, std::string name, std::filesystem::path data_dir) {
  // Both bounds are checked before routing, so they hold for page tools, run tools and blocking
  // tools alike, and a refused call starts no work.
  if (auto bounded = check_text_arguments(arguments, name); !bounded) co_return core::Err(bounded.error());
  if (auto bounded = check_work_bounds(arguments); !bounded) co_return core::Err(bounded.error());
  switch (route(name)) {
    case Routed::Inspect: {
      auto aw = inspect_page(std::move(arguments), std::move(data_dir));
      co_return co_await std::move(aw);
    }
    case Routed::Navigate: {
      auto aw = navigate_page(std::move(arguments), std::move(data_dir));
      co_return co_await std::move(aw);
    }
    case Routed::ExecuteAction: {
      auto aw = execute_page_action(std::move(arguments), std::move(data_dir));
      co_return co_await std::move(aw);
    }
    case Routed::TargetValidate: {
      auto aw = target_validate(std::move(arguments), std::move(data_dir));
      co_return co_await std::move(aw);
    }
    case Routed::RunStart: {
      auto aw = start_run(std::move(arguments), std::move(data_dir));
      co_return co_await std::move(aw);
    }
    case Routed::RunCancel: {
      auto aw = cancel_run(std::move(arguments), std::move(data_dir));
      co_return co_await std::move(aw);
    }
    case Routed::Provision:
      // A lease taken and given back within the call would hold nothing for the assistant; the
      // desktop prepares a profile itself when it runs it.
      co_return fail("Tool '" + name +
                     "' is not available in the tool server: Brindlecrest Desktop provisions a profile when it runs "
                     "it. Start the profile in the desktop app, and runs on it with brindlecrest_run_start.");
    case Routed::None: break;
  }
  // The job runs on another thread, so it takes the name, arguments and folder with it. They are
  // moved from here on, and the join error below can no longer name the tool.
  auto fn = [name = std::move(name), args = std::move(arguments), dir = std::move(data_dir)] {
    return call_tool_blocking(name, args, dir);
  };
  auto aw = async::run_blocking(std::move(fn));
  auto job = co_await std::move(aw);
  if (!job) co_return fail("Task join error: " + job.error().display());
  // The tool's own outcome, success or failure, is passed on as it is.
  co_return std::move(*job);
}

}  // namespace brindlecrest::mcp::tools
