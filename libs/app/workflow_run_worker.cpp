#include "app/workflow_run_worker.hpp"

#include <atomic>

#include <fmt/format.h>

#include "app/assistant_fence.hpp"
#include "app/driven_page.hpp"
#include "app/web_address.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "core/async/mpsc.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_component.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::app {

namespace log = core::log;
namespace wf = browser::workflow;

namespace {

// Screenshots too large for a variable, as files of the run (listed with its artifacts).
class RunScreenshotFiles final : public wf::ScreenshotStore {
 public:
  explicit RunScreenshotFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}

  core::Result<std::string, browser::BrowserError> store(std::string_view step_id, std::string_view extension,
                                                         std::string_view base64) override {
    auto bytes = core::base64_decode(base64);
    if (!bytes) return core::Err(browser::BrowserError::invalid_input("The browser sent a screenshot that is not Base64"));
    // Step ids are the author's text: only a checked simple name becomes part of a path.
    std::string stem = "screenshot";
    if (platform::validate_path_component(step_id, "step_id")) stem = std::string(step_id);
    const std::string name = fmt::format("{}-{}.{}", stem, ++count_, extension);
    (void)platform::create_owner_only_dirs(dir_);  // a failure shows in the write
    const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto written = platform::write_file_atomic(dir_ / name, data); !written) {
      return core::Err(browser::BrowserError::platform(written.error()));
    }
    return "artifacts/" + name;
  }

 private:
  std::filesystem::path dir_;
  std::atomic<unsigned> count_{0};
};

// The run's node visits on their way into its journal: the executor's sink queues them without
// waiting, one writer task stores them in order on the blocking pool, so the run task never
// waits on the database and the entries keep their visit order.
class JournalWriter {
 public:
  // A run of the step limit with retries writes a few entries per visit; past this the writer
  // has fallen that far behind and the rest is dropped, said once in the log.
  static constexpr std::size_t kQueued = 4 * browser::workflow::kMaxStepsPerRun;

  JournalWriter(StepJournal journal, std::string run_id) {
    auto [tx, rx] = core::async::mpsc::channel<storage::RunEventPayload>(kQueued);
    tx_.emplace(std::move(tx));
    writer_ = core::async::spawn(write_all(std::move(rx), std::move(journal), std::move(run_id)));
  }

  void push(storage::RunEventPayload entry) {
    if (tx_ && tx_->try_send(std::move(entry))) return;
    if (!dropped_.exchange(true)) {
      log::warn(kWorkflowRunTarget, "Run journal writer fell behind; later step entries are not journaled");
    }
  }

  // Every entry queued so far is stored (or has failed to be) when this returns.
  boost::asio::awaitable<void> finish() {
    tx_.reset();
    (void)co_await writer_.join();
  }

 private:
  static boost::asio::awaitable<void> write_all(core::async::mpsc::Receiver<storage::RunEventPayload> rx,
                                                StepJournal journal, std::string run_id) {
    while (auto entry = co_await rx.recv()) {
      auto job = core::async::spawn_blocking([journal, run_id, e = std::move(*entry)] { return journal(run_id, e); });
      auto written = co_await job.join();
      const std::string error = !written ? written.error().display() : !*written ? written->error().display() : "";
      if (!error.empty()) {
        log::warn(kWorkflowRunTarget, "Failed to journal a workflow step", {{"run_id", run_id}, {"error", error}});
      }
    }
  }

  std::optional<core::async::mpsc::Sender<storage::RunEventPayload>> tx_;
  core::async::Task<void> writer_;
  std::atomic<bool> dropped_{false};
};

}  // namespace

boost::asio::awaitable<std::shared_ptr<DrivenPage>> RunPageSource::drive(std::shared_ptr<browser::cdp::CdpClient>,
                                                                         std::string, std::string,
                                                                         std::shared_ptr<browser::cdp::DocumentFence>) {
  co_return nullptr;
}

proto::codec::ErrorCode step_error_code(std::string_view node_type, browser::BrowserError::Kind kind,
                                        std::string_view error) {
  using K = browser::BrowserError::Kind;
  using C = proto::codec::ErrorCode;
  switch (kind) {
    case K::Timeout:
      return C::Timeout;
    case K::Navigation:
      return C::NavigationFailed;
    case K::TargetNotFound:
      // A Navigate node's only target failure is an empty address.
      return node_type == "Navigate" ? C::NavigationFailed : C::SelectorNotFound;
    case K::PermissionDenied:
      return C::PolicyDenied;
    case K::InvalidInput:
      return C::TypeMismatch;
    case K::WorkflowExecution:
      if (node_type != "Evaluate") return C::Internal;
      return error.find("capability not granted") != std::string_view::npos ? C::PolicyDenied : C::EvaluationFailed;
    default:
      return C::BrowserError;
  }
}

std::vector<storage::RunEventPayload> step_entries(const wf::NodeStatusUpdate& update, std::size_t max_output_bytes) {
  namespace rp = storage::run_payload;
  using storage::StepOutcome;
  std::vector<storage::RunEventPayload> out;
  if (update.status == wf::NodeRunStatus::Running) {
    out.push_back({rp::StepStarted{update.step_id, update.node_type}});
    return out;
  }
  if (update.status == wf::NodeRunStatus::Failed) {
    const std::string error = bounded_error_text(update.error.value_or(""));
    const auto code = step_error_code(update.node_type, update.error_kind.value_or(browser::BrowserError::Kind::Cdp), error);
    out.push_back({rp::StepFailed{update.step_id, error, update.retries}});
    out.push_back({rp::StepCompleted{update.step_id, update.duration_ms, StepOutcome{StepOutcome::Failed{code, error}}}});
    return out;
  }
  StepOutcome::Success success;
  if (update.output) {
    const std::size_t bytes = core::json::write_compact(*update.output).size();
    success.output = bytes <= max_output_bytes
                         ? *update.output
                         : core::json::Value::object({{"truncated", true}, {"bytes", static_cast<std::uint64_t>(bytes)}});
  } else if (update.target_fallback) {
    success.output = core::json::Value::object(
        {{"target_fallback", *update.target_fallback == proto::TargetFallback::Anchor ? "anchor" : "recorded_point"}});
  }
  if (update.status == wf::NodeRunStatus::Skipped) {
    out.push_back({rp::StepCompleted{update.step_id, update.duration_ms, StepOutcome{StepOutcome::Skipped{"disabled"}}}});
  } else {
    out.push_back({rp::StepCompleted{update.step_id, update.duration_ms, StepOutcome{std::move(success)}}});
  }
  return out;
}

std::filesystem::path run_artifacts_dir(const std::filesystem::path& artifacts_root, std::string_view run_id) {
  return artifacts_root / "runs" / std::string(run_id) / "artifacts";
}

proto::JsonMap profile_scope(const storage::ProfileRecord& profile) {
  proto::JsonMap scope;
  scope.insert_or_assign("id", proto::JsonValue(profile.id));
  scope.insert_or_assign("name", proto::JsonValue(profile.name));
  scope.insert_or_assign("group_id", proto::JsonValue(profile.group_id));
  if (profile.proxy) scope.insert_or_assign("proxy", proto::JsonValue(fmt::format("{}:{}", profile.proxy->host, profile.proxy->port)));
  for (const auto& [name, value] : profile.custom_fields) scope.insert_or_assign(name, proto::JsonValue(value));
  return scope;
}

boost::asio::awaitable<core::Result<RunPageSource::AssistantPage, RunPageError>> RunPageSource::assistant_page(
    std::string profile_id) {
  co_return core::Err(RunPageError{RunPageError::Kind::Unavailable,
                                   "the assistant's tab of profile '" + profile_id + "' is not kept here"});
}

boost::asio::awaitable<RunOutcome> run_workflow(WorkflowRunWorker worker, std::string run_id,
                                                core::async::CancellationToken token,
                                                proto::CompiledWorkflow compiled) {
  wf::WorkflowExecutor executor = std::move(worker.settings);
  executor.cancellation = token;
  // A plan without the full grant is not the user's own (an assistant's, or imported): it runs in
  // the assistant's tab, never on the person's own, and opens only what the page tools would,
  // judged on each address once its values are filled in, and on every document its tab goes on
  // to (redirects, scripts, clicks, the tabs it opens), during the run and after it.
  std::shared_ptr<browser::cdp::CdpClient> page;
  std::shared_ptr<browser::cdp::DocumentFence> fence;
  if (compiled.granted != proto::Capability::full_set()) {
    executor.address_check = assistant_address_refusal;
    auto opening = worker.pages->assistant_page(worker.profile_id);
    auto tab = co_await std::move(opening);
    if (!tab) co_return core::Err(RunFailure{"CDP connection failed: " + tab.error().display()});
    page = std::move(tab->client);
    fence = std::move(tab->fence);
    // What the tab refused before this run is not the run's.
    (void)fence->take_refused();
    executor.refused_documents = [fence] { return take_refused_text(*fence); };
    // The page the run finds open was loaded by whoever had the tab before.
    executor.judge_page = [fence, whose = "profile '" + worker.profile_id + "'"] {
      return judge_fenced_page(fence, whose);
    };
  } else {
    auto connecting = worker.pages->connect(worker.profile_id);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return core::Err(RunFailure{"CDP connection failed: " + connected.error().display()});
    page = std::move(*connected);
  }
  auto driving = worker.pages->drive(page, worker.profile_id, "run " + run_id, fence);
  const std::shared_ptr<DrivenPage> driven = co_await std::move(driving);
  executor.settle_documents = [fence, driven, limit = executor.page_timeout] {
    return settle_step(fence, driven, limit);
  };
  // The connection to the assistant's tab is the run's own; the tab and its fence stay.
  struct PageClose {
    std::shared_ptr<browser::cdp::CdpClient> page;
    bool own = false;
    ~PageClose() {
      if (own && page) page->shutdown();
    }
  } page_close{page, fence != nullptr};
  std::shared_ptr<JournalWriter> journal;
  if (worker.journal) journal = std::make_shared<JournalWriter>(std::move(worker.journal), run_id);
  if (worker.on_status || journal) {
    executor.event_sink = std::make_shared<const std::function<void(wf::NodeStatusUpdate)>>(
        [listener = worker.on_status, journal, run_id, profile_id = worker.profile_id,
         flow_id = worker.flow_id](wf::NodeStatusUpdate update) {
          // Bounded once for every copy: the journal, the front ends' node events, the failed-node list.
          if (update.error) update.error = bounded_error_text(std::move(*update.error));
          if (journal) {
            for (auto& entry : step_entries(update)) journal->push(std::move(entry));
          }
          if (listener) listener(run_id, profile_id, flow_id, update);
        });
  }
  if (!executor.screenshots.store && !worker.artifacts_root.empty()) {
    executor.screenshots.store = std::make_shared<RunScreenshotFiles>(run_artifacts_dir(worker.artifacts_root, run_id));
  }
  // The workflow's own initial values, under whatever the run start put there already.
  for (const auto& [name, value] : compiled.variables) worker.variables.variables.try_emplace(name, value);

  log::info(kWorkflowRunTarget, "Executing workflow on Chrome via WorkflowExecutor",
            {{"profile_id", worker.profile_id}, {"flow_id", worker.flow_id}});
  auto result = co_await executor.execute(page, compiled, std::move(worker.variables));
  if (driven) co_await driven->finish();
  // The steps are in the journal before the run's end is.
  executor.event_sink.reset();
  if (journal) co_await journal->finish();
  if (!result) co_return core::Err(RunFailure{"Workflow execution failed: " + result.error().display()});
  if (!result->success) {
    co_return core::Err(RunFailure{fmt::format("Workflow finished with {} failed step(s)", result->steps_failed)});
  }
  co_return result->steps_executed;
}

CompiledRunWorker make_run_worker(WorkflowRunWorker worker) {
  return [worker = std::move(worker)](std::string run_id, core::async::CancellationToken token,
                                      proto::CompiledWorkflow compiled) mutable {
    return run_workflow(std::move(worker), std::move(run_id), std::move(token), std::move(compiled));
  };
}

}  // namespace brindlecrest::app
