#pragma once

// The body of one workflow run: the profile's page, an executor that follows the run's token
// and reports each node visit, and the run's outcome as the run service records it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/driven_page.hpp"
#include "app/run_service.hpp"
#include "browser/cdp/document_fence.hpp"
#include "browser/workflow/executor.hpp"
#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "proto/compile.hpp"
#include "proto/variable_scopes.hpp"
#include "proto/codec/step_outcome_json.hpp"
#include "storage/profile_record.hpp"
#include "storage/run_event.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
class DocumentFence;
}  // namespace brindlecrest::browser::cdp

namespace brindlecrest::app {

inline constexpr std::string_view kWorkflowRunTarget = "brindlecrest_desktop::commands::workflow_cmd";
// An Evaluate's value larger than this is not copied into the journal.
inline constexpr std::size_t kMaxJournaledOutputBytes = 64 * 1024;

// Why a run has no page, in the words of whoever keeps the connections.
struct RunPageError {
  enum class Kind : std::uint8_t {
    Unavailable,  // the profile has no browser to reach, or the application is ending
    Failed,       // its browser was there, the connection to its page failed
  };
  Kind kind = Kind::Failed;
  std::string text;
  std::string display() const { return text; }
};

// Where a run gets the page of its profile's browser; the application keeps the connections.
class RunPageSource {
 public:
  virtual ~RunPageSource() = default;
  // The page, or why there is none (the run fails with "CDP connection failed: " and its text).
  virtual boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::CdpClient>, RunPageError>> connect(
      std::string profile_id) = 0;
  // The assistant's tab of the profile (app/assistant_tabs.hpp) for a run an assistant wrote:
  // a connection of the run's own to it, and the fence that holds it for as long as it lives.
  struct AssistantPage {
    std::shared_ptr<browser::cdp::CdpClient> client;
    std::shared_ptr<browser::cdp::DocumentFence> fence;
  };
  virtual boost::asio::awaitable<core::Result<AssistantPage, RunPageError>> assistant_page(std::string profile_id);
  // What follows `page` while the run drives it (its dialogs, its steps' navigations); `fence` is
  // the run's document fence, if any. None: nothing does.
  virtual boost::asio::awaitable<std::shared_ptr<DrivenPage>> drive(std::shared_ptr<browser::cdp::CdpClient> page,
                                                                    std::string profile_id, std::string what,
                                                                    std::shared_ptr<browser::cdp::DocumentFence> fence);
};

// Writes one entry into the journal of the run (a blocking store write, run on the blocking pool).
using StepJournal = std::function<RunResult<void>(const std::string& run_id, const storage::RunEventPayload& entry)>;

using NodeStatusListener =
    std::function<void(const std::string& run_id, const std::string& profile_id, const std::string& flow_id,
                       const browser::workflow::NodeStatusUpdate& update)>;

// Everything one run owns; moved into the body, released on every path when it ends.
struct WorkflowRunWorker {
  std::string profile_id;
  std::string flow_id;
  proto::VariableScopes variables;  // parameters and profile fields already filled
  std::shared_ptr<RunPageSource> pages;
  NodeStatusListener on_status;
  // Every node visit goes into the run's journal through this, in visit order: StepStarted,
  // then StepCompleted with its outcome (and StepFailed before it for a failure). Empty: the
  // journal holds only the run's own entries.
  StepJournal journal;
  // The run service's artifacts root; large screenshots become files of the run there.
  std::filesystem::path artifacts_root;
  // Settings the executor starts from; the cancellation and the sink are the run's own.
  browser::workflow::WorkflowExecutor settings;
};

// The journal entries of one finished node visit: StepFailed (the error and the retries) and
// then StepCompleted for a failure, StepCompleted alone for a success. An output whose compact
// text is over `max_output_bytes` is kept as {"truncated":true,"bytes":n}.
std::vector<storage::RunEventPayload> step_entries(const browser::workflow::NodeStatusUpdate& update,
                                                   std::size_t max_output_bytes = kMaxJournaledOutputBytes);
// The code a failed step's outcome carries, by the node's kind and the error's.
proto::codec::ErrorCode step_error_code(std::string_view node_type, browser::BrowserError::Kind kind,
                                        std::string_view error);

// The run body: "CDP connection failed: ..." before the executor starts, "Workflow execution
// failed: ..." for an executor error, "Workflow finished with <n> failed step(s)", or the number
// of node visits.
boost::asio::awaitable<RunOutcome> run_workflow(WorkflowRunWorker worker, std::string run_id,
                                                core::async::CancellationToken token,
                                                proto::CompiledWorkflow compiled);

// The worker as the run service takes it.
CompiledRunWorker make_run_worker(WorkflowRunWorker worker);

// The profile scope of a run: id, name, group, the proxy's host and port, then the custom
// fields (which win over the fixed names).
proto::JsonMap profile_scope(const storage::ProfileRecord& profile);

// The folder of one run's files, below the run service's artifacts root.
std::filesystem::path run_artifacts_dir(const std::filesystem::path& artifacts_root, std::string_view run_id);

}  // namespace brindlecrest::app
