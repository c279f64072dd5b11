/*
 * Plays macro steps on a running profile's page and lets other callers pause, resume or stop a
 * sequence while it plays. A sequence passes the id check, the gate and the page connection, is
 * entered in the run registry, and then goes to the runner as a fixed plan. The registry is the
 * state shared with the controls: they look up runs there by sequence id, and the playing sees
 * their wishes through its run control. A single step takes a shorter path with no registry entry,
 * so the controls do not reach it.
 */
#include "desktop/services/macros/macro_playback.hpp"

#include "app/assistant_fence.hpp"
#include "app/agent/watched_page.hpp"
#include "browser/macro/macro_runner.hpp"
#include "browser/macro/sequence_run.hpp"
#include "core/async/runtime.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "desktop/errors/texts.hpp"
#include "platform/path_component.hpp"
#include "proto/record_tables_macro.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::services {

namespace {

namespace log = core::log;
using MacroRecordingKind = MacroRecordingError::Kind;
using browser::macro::kSequenceLogTarget;

MacroRecordingError refusal(MacroRecordingKind kind, std::string text) {
  return MacroRecordingError{kind, std::move(text)};
}

// The id has to pass as a path component; otherwise the caller gets InvalidInput, with the
// validator's own text after the sandbox prefix.
core::Result<void, MacroRecordingError> check_id(std::string_view value, std::string_view field) {
  auto ok = platform::validate_path_component(value, field);
  if (!ok)
    return core::Err(
        refusal(MacroRecordingKind::InvalidInput, std::string(errors::kSandboxViolation) + ok.error().display()));
  return core::Ok;
}

// The value is the permit, and the caller decides how long to hold it. With no gate set the call
// succeeds with a null pointer, so test the Result, not the pointer inside it.
core::Result<std::shared_ptr<void>, MacroRecordingError> gate(const BeginAction& begin, dto::GatedAction action,
                                                              dto::ActionTarget target) {
  if (!begin) return std::shared_ptr<void>();
  auto permit = begin(action, target);
  if (!permit) return core::Err(refusal(MacroRecordingKind::Conflict, permit.error().display()));
  return std::move(permit).value();
}

// Conflict and NotFound keep their kind. Internal leaves the switch and meets the return below it,
// which also serves any value outside the listed ones.
MacroRecordingError page_refusal(const ProfilePageError& e) {
  switch (e.kind) {
    case ProfilePageError::Kind::Conflict: return refusal(MacroRecordingKind::Conflict, e.text);
    case ProfilePageError::Kind::NotFound: return refusal(MacroRecordingKind::NotFound, e.text);
    case ProfilePageError::Kind::Internal:
      break;
  }
  return refusal(MacroRecordingKind::Internal, e.text);
}

MacroRecordingError no_run(std::string_view sequence_id) {
  return refusal(MacroRecordingKind::NotFound,
                 "No active execution found for sequence '" + std::string(sequence_id) + "'");
}

// Removes the run from the registry on every way out of the routine.
struct Registered {
  // A shared copy, so the registry is still there when the destructor runs, even if the playback
  // object has gone by then.
  std::shared_ptr<browser::macro::ExecutionRegistry> runs;
  std::shared_ptr<browser::macro::MacroExecution> run;
  // As a coroutine local this also runs when a suspended frame is destroyed. An entry left behind
  // would have the profile's next macro refused as already executing.
  ~Registered() {
    if (runs) runs->end(run);
  }
};

}  // namespace

// The fence tells the two results apart: the profile's own page comes without one, the assistant's
// tab with one. Callers branch on it rather than on the flag.
boost::asio::awaitable<core::Result<MacroPage, ProfilePageError>> macro_page(const ProfilePages& pages,
                                                                            std::string profile_id,
                                                                            bool written_by_assistant) {
  MacroPage out;
  if (!written_by_assistant) {
    // The awaitable is made in one statement and awaited in the next; the checkpoint code in
    // macro_recording.cpp names g++ 12 as the reason for this split.
    auto connecting = pages.connect(std::move(profile_id));
    auto page = co_await std::move(connecting);
    if (!page) co_return core::Err(std::move(page.error()));
    out.client = std::move(*page);
    co_return std::move(out);
  }
  auto opening = pages.assistant_page(std::move(profile_id));
  auto tab = co_await std::move(opening);
  if (!tab) co_return core::Err(std::move(tab.error()));
  out.client = std::move(tab->client);
  // Once client and fence are both set, the MacroPage destructor shuts the connection down, on the
  // caller's error returns too.
  out.fence = std::move(tab->fence);
  // What the tab refused before this playing is not the playing's.
  (void)out.fence->take_refused();
  co_return std::move(out);
}

// A field city = Oslo gives both "profile.city" and "city". Later entries overwrite earlier ones:
// with fields "x" and "profile.x", both write the variable "profile.x", and the one iterated last
// wins.
browser::macro::TemplateVariables profile_template_variables(const storage::Database& db, std::string_view profile_id) {
  browser::macro::TemplateVariables out;
  auto profile = storage::ProfileRepository(db).get_profile(profile_id);
  if (!profile) return out;
  for (const auto& [name, value] : profile->custom_fields) {
    out.insert_or_assign("profile." + name, value);
    out.insert_or_assign(name, value);
  }
  return out;
}

MacroPlayback::MacroPlayback(MacroPlaybackDeps deps) : deps_(std::move(deps)) {}

boost::asio::awaitable<browser::macro::TemplateVariables> MacroPlayback::variables_of(std::string profile_id) const {
  if (!deps_.variables) co_return browser::macro::TemplateVariables{};
  // The job owns copies of the reader and the id, so it refers to nothing in this object or frame
  // while it runs on another thread.
  auto job = core::async::spawn_blocking([read = deps_.variables, id = std::move(profile_id)] { return read(id); });
  auto read = co_await job.join();
  // An unreadable profile plays with no variables.
  co_return read ? std::move(*read) : browser::macro::TemplateVariables{};
}

// The order matters: refusals that need no page come first, the run is registered before the
// profile is marked, and the variables are read before the address check that needs them. Locals
// go in reverse order at the end, so the mark goes before the registry entry and the page
// connection after it.
boost::asio::awaitable<MacroRecordingResult<proto::MacroExecutionReport>> MacroPlayback::run_sequence(
    std::string profile_id, proto::MacroSequence sequence, EmitEvent emit) const {
  if (auto ok = check_id(profile_id, "profile_id"); !ok) co_return core::Err(ok.error());
  if (deps_.stopping.is_cancelled()) {
    co_return core::Err(refusal(MacroRecordingKind::Conflict, std::string(errors::kShuttingDown)));
  }
  dto::ActionTarget target;
  target.profile_id = profile_id;
  target.sequence_id = sequence.id;
  // Held across the page connection, until the registry entry can stand for the run.
  auto permit = gate(deps_.begin_action, dto::GatedAction::StartPlayback, std::move(target));
  if (!permit) co_return core::Err(permit.error());
  if (!deps_.pages) co_return core::Err(page_refusal(ProfilePageError{}));
  // The library's record for this id picks the page. Without a library the macro plays on the
  // profile's own page.
  const bool assistants = deps_.library && deps_.library->written_by_tool_server(sequence.id);
  auto connecting = macro_page(*deps_.pages, profile_id, assistants);
  auto page = co_await std::move(connecting);
  if (!page) co_return core::Err(page_refusal(page.error()));
  // These copies do not keep the assistant's connection open: `page` must stay in scope until the
  // playing is over, because its destructor shuts the client down.
  const std::shared_ptr<browser::cdp::CdpClient> client = page->client;
  const std::shared_ptr<browser::cdp::DocumentFence> fence = page->fence;

  // A sequence the front end holds comes without its masked text: the stored one is typed.
  if (deps_.library) sequence = deps_.library->with_stored_secrets(std::move(sequence));
  // Made only after the stored text is back in the sequence, since the runner is given the plan
  // and not the sequence.
  const proto::MacroExecutionPlan plan = proto::MacroExecutionPlan::from_sequence(sequence).plan;
  // An empty run means that the profile is already playing a macro.
  Registered registered{deps_.runs, deps_.runs->begin(sequence.id, profile_id)};
  if (!registered.run) {
    co_return core::Err(
        refusal(MacroRecordingKind::Conflict, "Profile '" + profile_id + std::string(errors::kAlreadyExecutingMacro)));
  }
  permit->reset();
  auto marking = mark_profile_driven(deps_.mark, profile_id, "macro");
  auto marked = co_await std::move(marking);
  if (!marked) co_return core::Err(MacroRecordingError::of(marked.error()));

  auto reading = variables_of(profile_id);
  const browser::macro::TemplateVariables variables = co_await std::move(reading);
  // Joins the controls' pause and stop with the application's shutdown, so the runner has one
  // object to ask.
  browser::macro::RunControl control = registered.run->control(deps_.stopping);
  if (fence) {
    // Addresses may contain template variables, so they are judged with the values filled in,
    // before the first step runs.
    if (auto problem = app::assistant_address_problem(plan, variables))
      co_return core::Err(refusal(MacroRecordingKind::InvalidInput, std::move(*problem)));
    control.refused_documents = [fence] { return app::take_refused_text(*fence); };
    control.judge_page = [fence, whose = "profile '" + profile_id + "'"] {
      return app::judge_fenced_page(fence, whose);
    };
  }
  auto following = app::agent::WatchedPage::follow(client, profile_id, "macro " + sequence.id, fence);
  const std::shared_ptr<app::agent::WatchedPage> driven = co_await std::move(following);
  // Set on both kinds of page; on the profile's own page the fence passed here is null. The wait
  // is at most 30 seconds.
  control.settle_documents = [fence, driven] { return app::settle_step(fence, driven, kMacroSettleLimit); };
  log::info(kSequenceLogTarget, "Executing macro sequence with immutable plan",
            {{"profile_id", profile_id}, {"sequence_id", sequence.id}, {"total_steps", plan.runnable_steps.size()}});
  const browser::macro::StepPublisher publish = [emit = std::move(emit)](const proto::MacroStepResult& result) {
    if (emit) emit(kStepProgressEvent, core::json::write_text(result));
  };
  // Plan, variables, control and publisher are locals of this frame and must outlive the await
  // below.
  auto running = browser::macro::run_plan(client, plan, variables, control, publish);
  auto report = co_await std::move(running);
  // Nothing branches before this, so the page watch is finished whether the report is a success or
  // an error.
  co_await driven->finish();
  co_return std::move(report);
}

// Plays on the profile's own page, with no fence and no progress events. The permit is never
// reset, so it is held until the step is done and the page watch finished.
boost::asio::awaitable<MacroRecordingResult<proto::MacroStepResult>> MacroPlayback::run_step(
    std::string profile_id, proto::MacroStepInput input) const {
  if (auto ok = check_id(profile_id, "profile_id"); !ok) co_return core::Err(ok.error());
  dto::ActionTarget target;
  target.profile_id = profile_id;
  auto permit = gate(deps_.begin_action, dto::GatedAction::ExecuteMacroStep, std::move(target));
  if (!permit) co_return core::Err(permit.error());
  const proto::MacroStep step = std::move(input).into_step();
  if (!deps_.pages) co_return core::Err(page_refusal(ProfilePageError{}));
  auto connecting = deps_.pages->connect(profile_id);
  auto page = co_await std::move(connecting);
  if (!page) co_return core::Err(page_refusal(page.error()));
  const std::shared_ptr<browser::cdp::CdpClient> client = std::move(*page);
  auto marking = mark_profile_driven(deps_.mark, profile_id, "macro");
  auto marked = co_await std::move(marking);
  if (!marked) co_return core::Err(MacroRecordingError::of(marked.error()));
  auto reading = variables_of(profile_id);
  const browser::macro::TemplateVariables variables = co_await std::move(reading);
  auto following = app::agent::WatchedPage::follow(client, profile_id, "macro step " + step.id);
  auto driven = co_await std::move(following);
  auto running = browser::macro::execute_action(client, step, 0, step.order, std::nullopt, variables);
  auto result = co_await std::move(running);
  co_await driven->finish();
  co_return std::move(result);
}

// The registry answers false when no run matched, and that becomes NotFound; success therefore
// always carries true.
MacroRecordingResult<bool> MacroPlayback::pause(std::string_view sequence_id,
                                                const std::optional<std::string>& profile_id) const {
  if (auto ok = check_id(sequence_id, "sequence_id"); !ok) return core::Err(ok.error());
  if (!deps_.runs->pause(sequence_id, profile_id)) return core::Err(no_run(sequence_id));
  log::info(kSequenceLogTarget, "Macro sequence paused", {{"sequence_id", sequence_id}});
  return true;
}

MacroRecordingResult<bool> MacroPlayback::resume(std::string_view sequence_id,
                                                 const std::optional<std::string>& profile_id) const {
  if (auto ok = check_id(sequence_id, "sequence_id"); !ok) return core::Err(ok.error());
  if (!deps_.runs->resume(sequence_id, profile_id)) return core::Err(no_run(sequence_id));
  log::info(kSequenceLogTarget, "Macro sequence resumed", {{"sequence_id", sequence_id}});
  return true;
}

// Only asks for the stop: the run ends at its next check, and its report goes to the caller of
// run_sequence.
MacroRecordingResult<bool> MacroPlayback::stop(std::string_view sequence_id,
                                               const std::optional<std::string>& profile_id) const {
  if (auto ok = check_id(sequence_id, "sequence_id"); !ok) return core::Err(ok.error());
  if (!deps_.runs->stop(sequence_id, profile_id)) return core::Err(no_run(sequence_id));
  log::info(kSequenceLogTarget, "Macro sequence stop requested", {{"sequence_id", sequence_id}});
  return true;
}

}  // namespace brindlecrest::desktop::services
