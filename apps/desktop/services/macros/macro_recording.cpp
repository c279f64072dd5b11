/*
 * Records what happens on a profile's page and turns it into a saved macro sequence. Starting a
 * recording sets up a recorder with two background tasks, one forwarding actions as events and one
 * writing checkpoints, and stores them together in the profile's session. Stopping, cancelling and
 * aborting first take that bundle out of the session, which halts the tasks, and then finish the
 * recorder. The recovery file is dropped only after a successful save or a cancel, so a failed
 * save does not lose the recording.
 */
#include "desktop/services/macros/macro_recording.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "browser/macro/macro_quality.hpp"
#include "browser/recorder/recorder.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/task.hpp"
#include "core/log/log.hpp"
#include "desktop/errors/texts.hpp"
#include "platform/path_component.hpp"
#include "proto/codec/macro_json.hpp"

namespace brindlecrest::desktop::services {

namespace {

namespace asio = boost::asio;
using MacroRecordingKind = MacroRecordingError::Kind;
constexpr std::string_view kMacroRecordingLog = "brindlecrest_desktop::recorder";

MacroRecordingError error(MacroRecordingKind kind, std::string text) { return {kind, std::move(text)}; }

// The profile id becomes part of the recovery id, which names a file, so it must pass as a path
// component before anything else uses it.
core::Result<void, MacroRecordingError> check_id(std::string_view profile_id) {
  auto ok = platform::validate_path_component(profile_id, "profile_id");
  if (!ok)
    return core::Err(
        error(MacroRecordingKind::InvalidInput, std::string(errors::kSandboxViolation) + ok.error().display()));
  return core::Ok;
}

bool shutting_down(const MacroRecordingDeps& deps) { return deps.stopping.is_cancelled(); }

// The gate's permit, held by the caller for as long as it needs.
core::Result<std::shared_ptr<void>, MacroRecordingError> gate(const MacroRecordingDeps& deps, dto::GatedAction action,
                                                              const std::string& profile_id) {
  // No gate counts as permission: the call succeeds with a null permit, so callers test the Result
  // and not the pointer.
  if (!deps.begin_action) return std::shared_ptr<void>();
  dto::ActionTarget target;
  target.profile_id = profile_id;
  auto permit = deps.begin_action(action, target);
  if (!permit) return core::Err(error(MacroRecordingKind::Conflict, permit.error().display()));
  return std::move(permit).value();
}

std::string recording_name() {
  // Cut to whole seconds because %S would print the fraction of a finer time point: 14:07:09.8 is
  // shown as 14:07:09.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("Recorded Sequence - {:%Y-%m-%d %H:%M:%S}", now);
}

std::uint64_t now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before the epoch gives a negative count, and casting -1 to unsigned would give
  // 18446744073709551615; such times become 0.
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

// The recording as far as it goes, for its recovery file.
proto::MacroSequence so_far(const browser::recorder::Recorder& recorder, const std::string& recovery_id) {
  // The actions go in as recorded, because normalizing happens only in stop. The creation time is
  // the recorder's start, and the update time is the moment of the checkpoint.
  proto::MacroSequence s;
  s.id = recovery_id;
  s.name = recorder.name();
  s.profile_id = recorder.profile_id();
  s.actions = recorder.actions();
  s.created_at = recorder.started_at();
  s.updated_at = now_seconds();
  return s;
}

}  // namespace

// One profile's recording: the recorder, its event forwarder and its checkpoint.
struct MacroRecordings::Live final : SessionRecording {
  // Shared with the checkpoint task, which holds its own reference, so the recorder outlives this
  // bundle while that task still exists.
  std::shared_ptr<browser::recorder::Recorder> recorder;
  // Names the recording's recovery file, and the recovered sequence offered from it.
  std::string recovery_id;
  core::async::Task<void> forwarder;
  core::async::Task<void> checkpoint;
  // The same token is handed to the checkpoint task in start; cancelling it here is what the task
  // sees.
  core::async::CancellationToken checkpoint_token;
  DriveMark driven;  // the profile's mark as driven by the recording

  // Ends everything around the recorder but leaves the recorder itself alone, so that stop can
  // still collect the actions from it.
  void halt_tasks() {
    forwarder.abort();
    checkpoint_token.cancel();
    checkpoint.abort();
    driven.release();
  }
  // For a holder that knows the recording only as a SessionRecording and cannot reach the recorder
  // to end it separately.
  void abort() override {
    halt_tasks();
    recorder->abort();
  }
};

// The library gets a raw pointer to the codec, so codec_ must be initialized first and outlive it.
// The order of the member declarations decides this, not the order written here.
MacroRecordings::MacroRecordings(std::filesystem::path folder, std::shared_ptr<const storage::SecretCodec> codec,
                                 std::shared_ptr<ProfileRuntime> sessions)
    : codec_(std::move(codec)),
      library_(std::make_shared<app::MacroLibrary>(std::move(folder), codec_.get())),
      sessions_(std::move(sessions)) {
  library_->load();
  for (const auto& r : library_->recoveries()) {
    core::log::warn(kMacroRecordingLog, "A recording that was not saved can be recovered",
                    {{"profile_id", r.profile_id}, {"action_count", std::to_string(r.actions.size())}});
  }
}

// Live recordings sit in the shared sessions object, which may outlive this one, so they have to
// be ended explicitly.
MacroRecordings::~MacroRecordings() { abort_all(); }

// The one way by which stop, cancel and abort get hold of a recording. Whoever receives it must
// finish the recorder; a second caller gets null, as does a profile with nothing recording.
std::shared_ptr<MacroRecordings::Live> MacroRecordings::take(std::string_view profile_id) {
  auto live = std::dynamic_pointer_cast<Live>(sessions_->take_recording(profile_id));
  if (live) live->halt_tasks();
  return live;
}

bool MacroRecordings::is_recording(std::string_view profile_id) const {
  return sessions_->recording(profile_id) != nullptr;
}

void MacroRecordings::abort(std::string_view profile_id) {
  if (auto live = take(profile_id)) live->recorder->abort();
}

// Goes through abort by profile id, so each recording leaves its session in the usual way, and one
// that another caller has taken meanwhile is passed over.
void MacroRecordings::abort_all() {
  for (const auto& recording : sessions_->recordings()) {
    auto live = std::dynamic_pointer_cast<Live>(recording);
    if (live) abort(live->recorder->profile_id());
  }
}

// `deps` is a reference that is read again after suspensions, so the caller must keep it alive
// until the coroutine has finished. The recording is put into the session last, when everything
// belonging to it is ready; each earlier return has to undo what was begun.
asio::awaitable<MacroRecordingResult<void>> MacroRecordings::start(const MacroRecordingDeps& deps,
                                                                   std::string profile_id) {
  if (auto ok = check_id(profile_id); !ok) co_return core::Err(ok.error());
  const auto down = [] { return error(MacroRecordingKind::Conflict, std::string(errors::kShuttingDown)); };
  if (shutting_down(deps)) co_return core::Err(down());
  const auto twice = [&] {
    return error(MacroRecordingKind::Conflict, "Macro recording is already active for profile " + profile_id);
  };
  // Said in the command's own words, before the gate, whose refusal of the same case has its own.
  if (is_recording(profile_id)) co_return core::Err(twice());
  auto permit = gate(deps, dto::GatedAction::StartRecording, profile_id);
  if (!permit) co_return core::Err(permit.error());
  // Asked again now that the permit is held, because another start may have got in after the first
  // check.
  if (is_recording(profile_id)) co_return core::Err(twice());
  if (!deps.connect)
    co_return core::Err(error(MacroRecordingKind::Internal, "No page connection for profile " + profile_id));
  auto page = co_await deps.connect(profile_id);
  // Whatever kept the page from being reached, the recording cannot start now.
  if (!page) co_return core::Err(error(MacroRecordingKind::Conflict, page.error().display()));
  // Marked before the recorder listens, so that no assistant's action lands in the recording.
  auto marking = mark_profile_driven(deps.mark, profile_id, "recording");
  auto marked = co_await std::move(marking);
  if (!marked) co_return core::Err(MacroRecordingError::of(marked.error()));

  auto recorder = std::make_shared<browser::recorder::Recorder>(profile_id, recording_name(), *page);
  if (auto started = co_await recorder->start(); !started) co_return core::Err(MacroRecordingError::of(started.error()));
  // Shutdown may have begun during the awaits above. The recorder is already listening by now, so
  // returning alone is not enough: it is aborted and its stop awaited.
  if (shutting_down(deps)) {
    recorder->abort();
    (void)co_await recorder->stop();
    co_return core::Err(down());
  }

  auto live = std::make_shared<Live>();
  live->recorder = recorder;
  // Until here an early return drops the mark with the local; from now on it lasts until
  // halt_tasks releases it.
  live->driven = std::move(*marked);
  // One file per recording: a new recording of the profile never overwrites an earlier one
  // that is still waiting to be restored.
  live->recovery_id = fmt::format("{}{}-{}", kRecoveredPrefix, profile_id, recorder->started_at());
  const auto ex = co_await asio::this_coro::executor;
  // Receiver and emitter are passed as arguments, not captured: the coroutine frame keeps its
  // parameters, while the captures would go with the temporary lambda.
  live->forwarder = core::async::detail::spawn_on<void>(
      ex, [](auto rx, auto emit) -> asio::awaitable<void> {
        for (;;) {
          auto next = co_await rx.recv();
          if (next) {
            if (emit) emit("recorder:action_recorded", proto::codec::macro_action_to_json(*next));
            continue;
          }
          // Lagging loses events for the front end only, as stop reads the actions from the
          // recorder itself, so forwarding goes on. Any other receive error ends the task.
          if (next.error().kind != core::async::broadcast::RecvError::Kind::kLagged) co_return;
          core::log::warn(kMacroRecordingLog, "Recorder forwarder lagged",
                          {{"n", std::to_string(next.error().missed)}});
        }
      }(recorder->subscribe(), deps.emit));
  // The library gets two callbacks, one for the number of actions and one that builds the whole
  // sequence. Both own the recorder and the id, so they do not depend on the Live object.
  live->checkpoint = core::async::detail::spawn_on<void>(
      ex, [](std::shared_ptr<app::MacroLibrary> library, std::shared_ptr<browser::recorder::Recorder> r,
             std::string recovery_id, core::async::CancellationToken token) -> asio::awaitable<void> {
        // The call is made outside the co_await (g++ 12, core/async/runtime.hpp).
        auto checkpointing = library->checkpoint_recording(
            [r] { return r->action_count(); }, [r, recovery_id] { return so_far(*r, recovery_id); }, token);
        co_await std::move(checkpointing);
      }(library_, recorder, live->recovery_id, live->checkpoint_token));

  // The last look before registering: abort_all finds recordings through the sessions, so it could
  // not end this one yet.
  if (shutting_down(deps)) {
    live->halt_tasks();
    recorder->abort();
    (void)co_await recorder->stop();
    co_return core::Err(down());
  }
  // From here on stop, cancel, status and abort can find the recording. `live` has been moved from
  // and must not be used below.
  sessions_->set_recording(profile_id, std::move(live));
  core::log::info(kMacroRecordingLog, "Macro recording started", {{"profile_id", profile_id}});
  co_return core::Ok;
}

// The recording leaves the session before the first await, so a second stop arriving meanwhile
// finds nothing and gets NotFound.
asio::awaitable<MacroRecordingResult<proto::MacroSequence>> MacroRecordings::stop(const MacroRecordingDeps& deps,
                                                                                  std::string profile_id) {
  if (auto ok = check_id(profile_id); !ok) co_return core::Err(ok.error());
  auto permit = gate(deps, dto::GatedAction::StopRecording, profile_id);
  if (!permit) co_return core::Err(permit.error());
  auto live = take(profile_id);
  if (!live)
    co_return core::Err(error(MacroRecordingKind::NotFound, "No active recorder found for profile " + profile_id));
  auto recorded = co_await live->recorder->stop();
  auto normalized = browser::macro::normalize_sequence(recorded);
  // The permit covers taking and reading out the recorder; what follows works on the library and
  // no longer on the page.
  permit->reset();

  auto saved = library_->save(normalized);
  if (!saved) {
    // The recording stays in its recovery file, offered until it is restored or discarded.
    auto recovered = normalized;
    // Stored under the recovery id instead of the sequence's own, so it takes the place of this
    // recording's checkpoint and is_recovery knows it.
    recovered.id = live->recovery_id;
    auto kept = library_->keep_recovery(recovered);
    core::log::error(kMacroRecordingLog, "Failed to persist recorded macro sequence",
                     {{"profile_id", profile_id}, {"error", saved.error().display()}});
    // Only logged: the reply below carries the save error in either case.
    if (!kept) {
      core::log::error(kMacroRecordingLog, "Failed to keep the recording for recovery",
                       {{"profile_id", profile_id}, {"error", kept.error().display()}});
    }
    co_return core::Err(MacroRecordingError::of(saved.error(), "Recorded macro sequence could not be saved"));
  }
  // Only after the save has succeeded; dropping the file earlier could leave no copy at all.
  library_->drop_recovery(live->recovery_id);
  core::log::info(kMacroRecordingLog, "Macro recording stopped, normalized, and sequence saved",
                  {{"profile_id", profile_id}, {"action_count", std::to_string(normalized.actions.size())}});
  // The saved sequence was written with its masked text; only the reply goes without it.
  co_return app::without_secrets(std::move(normalized));
}

asio::awaitable<MacroRecordingResult<void>> MacroRecordings::cancel(const MacroRecordingDeps& deps,
                                                                    std::string profile_id) {
  if (auto ok = check_id(profile_id); !ok) co_return core::Err(ok.error());
  auto permit = gate(deps, dto::GatedAction::CancelRecording, profile_id);
  if (!permit) co_return core::Err(permit.error());
  auto live = take(profile_id);
  // Nothing to cancel is a success, unlike in stop, which has to return a sequence.
  if (!live) co_return core::Ok;
  live->recorder->abort();
  (void)co_await live->recorder->stop();
  // The checkpoint task was halted in take, before the file is dropped.
  library_->drop_recovery(live->recovery_id);
  core::log::info(kMacroRecordingLog, "Macro recording stopped and discarded without saving",
                  {{"profile_id", profile_id}});
  co_return core::Ok;
}

std::vector<proto::MacroSequence> MacroRecordings::recoveries() const {
  // Collected first, so that the checkpoints of running recordings can be left out below by id.
  std::vector<std::string> live_ids;
  for (const auto& recording : sessions_->recordings())
    if (auto live = std::dynamic_pointer_cast<const Live>(recording)) live_ids.push_back(live->recovery_id);
  std::vector<proto::MacroSequence> out;
  for (auto& r : library_->recoveries()) {
    // A recording still going on is checkpointed, not offered.
    if (std::find(live_ids.begin(), live_ids.end(), r.id) != live_ids.end()) continue;
    // Added only when missing, so a name that already carries the suffix does not get it twice.
    if (!r.name.ends_with(kRecoveredSuffix)) r.name += kRecoveredSuffix;
    out.push_back(app::without_secrets(std::move(r)));
  }
  return out;
}

// Looks at the prefix alone: profile p1 with a recording started at 1000 gives
// "recovered-p1-1000". A true answer does not say that such a recovery still exists.
bool MacroRecordings::is_recovery(std::string_view id) { return id.starts_with(kRecoveredPrefix); }

MacroRecordingResult<dto::RecorderStatus> MacroRecordings::status(std::string_view profile_id) const {
  if (auto ok = check_id(profile_id); !ok) return core::Err(ok.error());
  dto::RecorderStatus status{.profile_id = std::string(profile_id)};
  // An own reference, so the recorder stays valid for the reads below even if the recording is
  // taken out of the session meanwhile.
  std::shared_ptr<browser::recorder::Recorder> recorder;
  if (auto live = std::dynamic_pointer_cast<const Live>(sessions_->recording(profile_id))) recorder = live->recorder;
  // No recording is not an error: the answer is a status with just the profile id filled in.
  if (!recorder) return status;
  status.is_recording = recorder->is_recording();
  status.action_count = recorder->action_count();
  if (status.is_recording) status.started_at = static_cast<std::int64_t>(recorder->started_at());
  return status;
}

}  // namespace brindlecrest::desktop::services
