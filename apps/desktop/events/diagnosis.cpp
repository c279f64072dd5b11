/*
 * Diagnoses failed runs in background tasks. auto_diagnose_run puts the run's id in a shared set
 * and spawns a task, which waits for a slot, reads the AI switch from the database, turns it and
 * the interface language into a plan, asks the diagnoser and emits the result to the front end.
 * The id leaves the set when the task ends, whichever way it ends. Failures on the way are logged,
 * and an unreadable switch only turns the AI part off.
 */
#include "desktop/events/diagnosis.hpp"

#include "core/async/runtime.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/ipc/events.hpp"
#include "desktop/services/app_services.hpp"
#include "storage/settings_repo.hpp"

namespace brindlecrest::desktop::events {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kDiagnosisLog = "brindlecrest_desktop::events";

class UnavailableDiagnoser final : public RunDiagnoser {
 public:
  asio::awaitable<core::Result<dto::RunDiagnosisDto, dto::AppErrorDto>> diagnose(std::string, std::string,
                                                                                 bool) override {
    co_return core::Err(dto::AppErrorDto::internal("Run diagnosis is not available in this build")
                            .with_reason(dto::AppErrorReason::NotAvailable));
  }
};

class AgentDiagnoser final : public RunDiagnoser {
 public:
  explicit AgentDiagnoser(std::shared_ptr<const services::RunDiagnoses> diagnoses) : diagnoses_(std::move(diagnoses)) {}
  asio::awaitable<core::Result<dto::RunDiagnosisDto, dto::AppErrorDto>> diagnose(std::string run_id, std::string language,
                                                                                 bool use_ai) override {
    // The service takes the AI switch before the language, the reverse of this interface's order.
    auto diagnosing = diagnoses_->diagnose(std::move(run_id), use_ai, std::move(language));
    auto diagnosis = co_await std::move(diagnosing);
    co_return ipc::mapped(std::move(diagnosis), ipc::from_agent_call_error);
  }

 private:
  std::shared_ptr<const services::RunDiagnoses> diagnoses_;
};

// Reads the switch on the blocking pool, since the database call is synchronous. A job that never
// came back and a setting that could not be read both end up as the same error type, so the caller
// has one failure to handle.
asio::awaitable<core::Result<bool, dto::AppErrorDto>> read_ai_setting(const storage::Database& db) {
  auto job = [&db] { return ipc::mapped(ai_auto_diagnose_enabled(db), ipc::from_ai_usage_error); };
  auto read = co_await core::async::run_blocking(std::move(job));
  if (!read) co_return core::Err(ipc::from_join_error(read.error()));
  co_return std::move(*read);
}

asio::awaitable<void> diagnose_queued(DiagnosisDeps deps, std::shared_ptr<AutoDiagnoses> diagnoses,
                                      std::shared_ptr<ipc::EventSink> sink, std::shared_ptr<RunDiagnoser> diagnoser,
                                      std::string run_id) {
  // However the task ends, aborted included, the run may be queued again.
  struct Dequeue {
    AutoDiagnoses& diagnoses;
    const std::string& run_id;
    ~Dequeue() { diagnoses.queued.erase(run_id); }
  } dequeue{*diagnoses, run_id};

  // Waits while both slots are taken. The permit stays in this frame, so the slot is held through
  // the diagnosis and the emit, not just while starting.
  auto permit = co_await diagnoses->permits.acquire();
  if (!permit) {
    core::log::warn(kDiagnosisLog, "run diagnosis skipped: its slots are closed",
                    {{"run_id", run_id}, {"error", "semaphore closed"}});
    co_return;
  }
  // The wait for a slot can be long, so the stop is tested again before any work begins.
  if (deps.stopping.is_cancelled()) co_return;

  auto setting = co_await read_ai_setting(deps.db);
  if (!setting) {
    core::log::warn(kDiagnosisLog, "automatic diagnosis setting unreadable; diagnosing without AI",
                    {{"run_id", run_id}, {"error", setting.error().display()}});
  }
  auto plan = plan_diagnosis(setting, deps.surface ? deps.surface->interface_language() : std::string());
  // The id is copied, not moved: the failure log below and the dequeue guard, which refers to it,
  // still need it.
  auto diagnosis = co_await diagnoser->diagnose(run_id, std::move(plan.language), plan.use_ai);
  if (!diagnosis) {
    core::log::warn(kDiagnosisLog, "run diagnosis failed",
                    {{"run_id", run_id}, {"error", diagnosis.error().display()}});
    co_return;
  }
  sink->emit("agent:run-diagnosis", core::json::write_text(*diagnosis));
}

}  // namespace

std::shared_ptr<RunDiagnoser> unavailable_diagnoser() { return std::make_shared<UnavailableDiagnoser>(); }

std::shared_ptr<RunDiagnoser> agent_diagnoser(std::shared_ptr<const services::RunDiagnoses> diagnoses) {
  return std::make_shared<AgentDiagnoser>(std::move(diagnoses));
}

DiagnosisPlan plan_diagnosis(const core::Result<bool, dto::AppErrorDto>& ai_setting,
                             std::string_view interface_language) {
  // AI runs only on a switch that was read and is on: an error gives false, a stored false gives
  // false, a stored true gives true. has_value comes first because an error holds no value to look
  // at.
  return {ai_setting.has_value() && *ai_setting, agent_language_name(interface_language)};
}

DiagnosisDeps DiagnosisDeps::from(const AppServices& services,
                                  std::function<void(const core::async::AbortHandle&)> register_task) {
  return {services.db, services.surface, services.stopping.child(), std::move(register_task)};
}

void auto_diagnose_run(core::async::Runtime& runtime, DiagnosisDeps deps,
                       std::shared_ptr<AutoDiagnoses> diagnoses, std::shared_ptr<ipc::EventSink> sink,
                       std::shared_ptr<RunDiagnoser> diagnoser, std::string run_id) {
  if (deps.stopping.is_cancelled()) return;
  // One diagnosis per run at a time: a second failure while it is queued adds nothing.
  if (!diagnoses->queued.insert(run_id)) return;
  // Copied out before `deps` moves into the task, because it is called only after the spawn, when
  // there is a handle to pass on. It must hold a callable, as it is called without a test.
  auto register_task = deps.register_task;
  auto task = runtime.spawn(
      diagnose_queued(std::move(deps), std::move(diagnoses), std::move(sink), std::move(diagnoser), std::move(run_id)));
  register_task(task.abort_handle());
}

}  // namespace brindlecrest::desktop::events
