#include "app/workflow_run_worker.hpp"

// g++ 12 misreads the coroutine frame allocator of Asio awaitables.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>

#include <fmt/format.h>

#include "browser/cdp/cdp_client.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_component.hpp"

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
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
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

}  // namespace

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

boost::asio::awaitable<RunOutcome> run_workflow(WorkflowRunWorker worker, std::string run_id,
                                                core::async::CancellationToken token,
                                                proto::CompiledWorkflow compiled) {
  auto page = co_await worker.pages->connect(worker.profile_id);
  if (!page) co_return core::Err(RunFailure{"CDP connection failed: " + page.error().display()});

  wf::WorkflowExecutor executor = std::move(worker.settings);
  executor.cancellation = token;
  if (worker.on_status) {
    executor.event_sink = std::make_shared<const std::function<void(wf::NodeStatusUpdate)>>(
        [listener = worker.on_status, run_id, profile_id = worker.profile_id,
         flow_id = worker.flow_id](wf::NodeStatusUpdate update) { listener(run_id, profile_id, flow_id, update); });
  }
  if (!executor.screenshots.store && !worker.artifacts_root.empty()) {
    executor.screenshots.store = std::make_shared<RunScreenshotFiles>(run_artifacts_dir(worker.artifacts_root, run_id));
  }
  // The workflow's own initial values, under whatever the run start put there already.
  for (const auto& [name, value] : compiled.variables) worker.variables.variables.try_emplace(name, value);

  log::info(kWorkflowRunTarget, "Executing workflow on Chrome via WorkflowExecutor",
            {{"profile_id", worker.profile_id}, {"flow_id", worker.flow_id}});
  auto result = co_await executor.execute(*page, compiled, std::move(worker.variables));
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
