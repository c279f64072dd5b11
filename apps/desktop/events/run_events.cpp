/*
 * Fans run events out from a single loop. forward_run_events takes each event from the broadcast
 * channel and hands it to handle_run_event, which notes the run's profile, passes the serialized
 * event to the front end and, when the run has ended, adds a status change and the extras that go
 * with that ending. Events are handled one after another, so the outputs see them in the order
 * received.
 */
#include "desktop/events/run_events.hpp"

#include <limits>

#include "core/log/log.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/telemetry/telemetry.hpp"

namespace brindlecrest::desktop::events {

namespace {

constexpr std::string_view kRunEventsLog = "brindlecrest_desktop::events";

// Clamps instead of wrapping: 4294967296 becomes 4294967295, where a bare cast would give 0.
std::uint32_t as_u32(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

void status_changed(const storage::RunEvent& e, const RunEventOutputs& out, dto::RunEndStatus status,
                    std::optional<std::uint32_t> steps, std::optional<std::string> error) {
  // `steps` fills two neighbouring fields, so a completed run reports the same number in both. A
  // run without a profile is sent with an empty profile id.
  dto::WorkflowStatusChangedEvent payload{
      e.run_id, e.workflow_id, e.profile_id.value_or(std::string()), status, steps, steps, std::move(error)};
  out.sink->emit("workflow:status-changed", core::json::write_text(payload));
}

void record(const RunEventOutputs& out, dto::Outcome outcome, dto::CountBucket steps) {
  if (out.telemetry)
    out.telemetry->record(dto::TelemetryEvent{dto::TelemetryEvent::WorkflowRunFinished{outcome, steps}});
}

}  // namespace

RunEventOutputs RunEventOutputs::from(const AppServices& services, std::shared_ptr<ipc::EventSink> sink,
                                      std::shared_ptr<core::ShardedMap<std::string, std::string>> run_profiles,
                                      std::function<void(const std::string& run_id)> diagnose) {
  return {std::move(sink), services.telemetry, services.surface, std::move(run_profiles), std::move(diagnose)};
}

// `out.sink` is used without a test and must be set; the other outputs are tested first.
void handle_run_event(const storage::RunEvent& e, const RunEventOutputs& out) {
  if (e.profile_id && out.run_profiles) {
    // Bounds the map by emptying it: at 2000 entries the next event with a profile drops them all
    // and leaves only its own, even if its run was already listed. Other live runs return with
    // their next event that names a profile.
    if (out.run_profiles->size() >= kRunProfilesLimit) out.run_profiles->clear();
    out.run_profiles->insert_or_assign(e.run_id, *e.profile_id);
  }
  out.sink->emit("workflow:run-event", e.serialize());

  namespace rp = storage::run_payload;
  const auto& payload = e.payload.value;
  if (const auto* done = std::get_if<rp::RunCompleted>(&payload)) {
    record(out, dto::Outcome::Succeeded, dto::count_bucket(done->total_steps));
    status_changed(e, out, dto::RunEndStatus::Completed, as_u32(done->total_steps), std::nullopt);
  } else if (const auto* failed = std::get_if<rp::RunFailed>(&payload)) {
    // A failed run goes into the Zero bucket, however many steps it got through.
    record(out, dto::Outcome::Failed, dto::CountBucket::Zero);
    if (out.diagnose) out.diagnose(e.run_id);
    if (out.surface) out.surface->record_tray_issue(dto::TrayIssueKind::WorkflowRunFailed, failed->error);
    status_changed(e, out, dto::RunEndStatus::Failed, std::nullopt, failed->error);
  } else if (const auto* cancelled = std::get_if<rp::RunCanceled>(&payload)) {
    // A cancelled run only changes status: no telemetry, tray issue or diagnosis.
    status_changed(e, out, dto::RunEndStatus::Cancelled, std::nullopt, cancelled->reason);
  }
}

boost::asio::awaitable<void> forward_run_events(core::async::broadcast::Receiver<storage::RunEvent> events,
                                                RunEventOutputs out) {
  for (;;) {
    auto next = co_await events.recv();
    if (next) {
      handle_run_event(*next, out);
      continue;
    }
    if (next.error().closed()) co_return;
    if (next.error().lagged())
      core::log::warn(kRunEventsLog, "Run events emitter lagged", {{"skipped", next.error().missed}});
  }
}

}  // namespace brindlecrest::desktop::events
