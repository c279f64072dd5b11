#include "desktop/services/profiles/drive_marks.hpp"
#include "desktop/services/macros/macro_batch.hpp"

#include "app/assistant_fence.hpp"
#include "app/agent/watched_page.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/assistant_fence.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "browser/macro/sequence_run.hpp"
#include "core/async/join_all.hpp"
#include "core/async/runtime.hpp"
#include "core/async/waiter.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "desktop/errors/texts.hpp"
#include "desktop/services/macros/macro_playback.hpp"
#include "desktop/services/profiles/profile_fields.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "desktop/services/profiles/profile_runtime_service.hpp"
#include "grid/admission.hpp"
#include "platform/path_component.hpp"
#include "proto/codec/macro_json.hpp"
#include "proto/record_tables_macro.hpp"

namespace brindlecrest::desktop::services {

namespace {

using namespace std::chrono_literals;
namespace log = core::log;

constexpr auto kBackpressureYield = 150ms;

void log_backpressure(const std::string& profile_id) {
  log::warn(kRuntimeTarget, "Dynamic admission backpressure engaged during batch macro execution; yielding",
            {{"profile_id", profile_id}});
}

void log_plan(const std::string& profile_id, const std::string& sequence_id, std::size_t steps) {
  log::info(browser::macro::kSequenceLogTarget, "Executing macro sequence with immutable plan",
            {{"profile_id", profile_id}, {"sequence_id", sequence_id}, {"total_steps", steps}});
}

// Whether admission control would let one more browser start now; yes when it cannot be asked.
// Blocking jobs are built outside the coroutines (g++ 12, core/async/runtime.hpp).
core::async::Task<bool> admission_job(std::shared_ptr<grid::SharedAdmission> admission, std::uint64_t active) {
  return core::async::spawn_blocking([admission = std::move(admission), active] {
    if (!admission) return true;
    std::lock_guard lock(admission->mu);
    return admission->controller.can_spawn(active);
  });
}

core::async::Task<browser::macro::TemplateVariables> variables_job(storage::Database db, std::string profile_id) {
  return core::async::spawn_blocking(
      [db = std::move(db), id = std::move(profile_id)] { return profile_template_variables(db, id); });
}

core::async::Task<app::MacroLibraryResult<std::optional<proto::MacroSequence>>> find_job(
    std::shared_ptr<const app::MacroLibrary> library, std::string id) {
  return core::async::spawn_blocking([library = std::move(library), id = std::move(id)] { return library->find(id); });
}

}  // namespace

boost::asio::awaitable<ProfileMacroOutcome> MacroBatch::run_on_profile(
    EmitEvent emit, std::string profile_id, proto::MacroSequence sequence,
    std::shared_ptr<core::async::Semaphore> permits) const {
  // Only a session that is up takes macros: a browser still starting has none yet.
  if (!deps_.profiles->running(profile_id)) co_return std::string("Profile is not currently running");
  auto permit = co_await permits->acquire();
  if (!permit) {
    co_return std::string("Semaphore acquire error: ") +
        (permit.error() == core::async::AcquireError::kClosed ? "semaphore closed" : "no permits");
  }
  auto admission = admission_job(deps_.admission, deps_.profiles->running_count());
  auto allowed = co_await admission.join();
  if (allowed && !*allowed) {
    log_backpressure(profile_id);
    co_await core::async::sleep_for(kBackpressureYield);
  }
  if (auto valid = platform::validate_path_component(profile_id, "profile_id"); !valid) {
    co_return std::string(errors::kSandboxViolation) + valid.error().display();
  }
  if (deps_.stopping.is_cancelled()) co_return std::string(errors::kShuttingDown);
  // A macro the tool server wrote plays in the assistant's tab, never on the person's own.
  const bool assistants = deps_.library && deps_.library->written_by_tool_server(sequence.id);
  auto connecting = macro_page(*deps_.pages, profile_id, assistants);
  auto page = co_await std::move(connecting);
  if (!page) co_return page.error().display();
  const std::shared_ptr<browser::cdp::CdpClient> client = page->client;
  const std::shared_ptr<browser::cdp::DocumentFence> fence = page->fence;

  const proto::MacroExecutionPlan plan = proto::MacroExecutionPlan::from_sequence(sequence).plan;
  auto read_variables = variables_job(deps_.db, profile_id);
  auto filled = co_await read_variables.join();
  const browser::macro::TemplateVariables variables = filled ? std::move(*filled) : browser::macro::TemplateVariables{};
  if (fence)
    if (auto problem = app::assistant_address_problem(plan, variables)) co_return std::move(*problem);
  log_plan(profile_id, sequence.id, plan.runnable_steps.size());

  // Each profile's run is registered on its own, so that the gate sees every profile that plays
  // and stopping one profile ends only its run; the sequence's controls reach them all.
  const auto runs = deps_.runs;
  const std::shared_ptr<browser::macro::MacroExecution> control = runs->begin(sequence.id, profile_id);
  if (!control) co_return "Profile '" + profile_id + std::string(errors::kAlreadyExecutingMacro);
  struct Unregister {
    std::shared_ptr<browser::macro::ExecutionRegistry> runs;
    std::shared_ptr<browser::macro::MacroExecution> run;
    ~Unregister() { runs->end(run); }
  } const unregister{runs, control};
  auto marking = mark_profile_driven(mark_driven_in(deps_.db), profile_id, "macro");
  auto marked = co_await std::move(marking);
  if (!marked) co_return marked.error().display();
  browser::macro::RunControl run_control = control->control(deps_.stopping);
  auto following = app::agent::WatchedPage::follow(client, profile_id, "macro " + sequence.id, fence);
  const std::shared_ptr<app::agent::WatchedPage> driven = co_await std::move(following);
  run_control.settle_documents = [fence, driven] { return app::settle_step(fence, driven, kMacroSettleLimit); };
  if (fence) {
    run_control.refused_documents = [fence] { return app::take_refused_text(*fence); };
    run_control.judge_page = [fence, whose = "profile '" + profile_id + "'"] {
      return app::judge_fenced_page(fence, whose);
    };
  }
  const browser::macro::StepPublisher publish = [emit](const proto::MacroStepResult& result) {
    if (emit) emit(kStepProgressEvent, core::json::write_text(result));
  };
  auto report = co_await browser::macro::run_plan(client, plan, variables, run_control, publish);
  co_await driven->finish();
  if (report.failed_steps == 0) co_return std::move(report);
  co_return fmt::format("Macro aborted: {} step(s) failed out of {}", report.failed_steps, report.total_steps);
}

boost::asio::awaitable<core::Result<dto::BatchMacroResult, errors::MacroRecordingError>> MacroBatch::run(
    std::vector<std::string> profile_ids, std::string sequence_id, EmitEvent emit) const {
  using Kind = errors::MacroRecordingError::Kind;
  if (auto valid = validate_id_argument("sequence_id", sequence_id); !valid) {
    co_return core::Err(errors::MacroRecordingError{Kind::InvalidInput, valid.error().display()});
  }
  dto::ActionTarget target;
  target.sequence_id = sequence_id;
  target.profile_ids = profile_ids;
  std::shared_ptr<void> guard;
  if (deps_.begin_action) {
    auto permit = deps_.begin_action(dto::GatedAction::BatchExecuteMacro, target);
    if (!permit) co_return core::Err(errors::MacroRecordingError{Kind::Conflict, permit.error().display()});
    guard = std::move(*permit);
  }

  if (!deps_.library) co_return core::Err(errors::MacroRecordingError{Kind::Internal, "No macro library"});
  auto find = find_job(deps_.library, sequence_id);
  auto found = co_await find.join();
  if (!found)
    co_return core::Err(
        errors::MacroRecordingError{Kind::Internal, std::string(errors::kTaskJoinError) + found.error().display()});
  if (!*found) co_return core::Err(errors::MacroRecordingError::of(found->error(), ""));
  std::optional<proto::MacroSequence> sequence = std::move(**found);
  if (!sequence) {
    co_return core::Err(errors::MacroRecordingError{Kind::NotFound, "Macro sequence '" + sequence_id + "' not found"});
  }

  const std::uint64_t limit = deps_.admission ? deps_.admission->controller.limits().max_active_browsers : 1;
  auto permits = std::make_shared<core::async::Semaphore>(std::clamp<std::uint64_t>(limit, 1, 10));

  std::vector<boost::asio::awaitable<ProfileMacroOutcome>> runs;
  runs.reserve(profile_ids.size());
  for (const auto& id : profile_ids) {
    runs.push_back(run_on_profile(emit, id, *sequence, permits));
  }
  auto outcomes = co_await core::async::join_all(std::move(runs));
  guard.reset();

  dto::BatchMacroResult result;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (auto* report = std::get_if<proto::MacroExecutionReport>(&outcomes[i])) {
      result.succeeded.push_back(profile_ids[i]);
      result.reports.insert_or_assign(profile_ids[i], std::move(*report));
    } else {
      result.failed.push_back(dto::BatchFailure{profile_ids[i], std::get<std::string>(std::move(outcomes[i]))});
    }
  }
  co_return result;
}

}  // namespace brindlecrest::desktop::services
