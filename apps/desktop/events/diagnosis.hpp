#pragma once

// Automatic diagnosis of failed workflow runs: one at a time per run, at most two at once, with
// the language-model review only when the user switched it on, in the interface language.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "app/agent/texts.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/semaphore.hpp"
#include "core/async/task.hpp"
#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "desktop/dto/agent_records.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/services/agent/agent_models.hpp"
#include "desktop/services/agent/ai_usage.hpp"
#include "desktop/services/agent/run_diagnosis.hpp"
#include "storage/database.hpp"

namespace brindlecrest::core::async {
class Runtime;
}

namespace brindlecrest::desktop {

class AppSurface;
struct AppServices;
namespace ipc {
class EventSink;
}

namespace events {

// The agent's diagnosis of one run; it keeps the result in the state's diagnoses itself.
class RunDiagnoser {
 public:
  virtual ~RunDiagnoser() = default;
  virtual boost::asio::awaitable<core::Result<dto::RunDiagnosisDto, dto::AppErrorDto>> diagnose(std::string run_id,
                                                                                                std::string language,
                                                                                                bool use_ai) = 0;
};

// Every diagnosis answers that it is not available.
std::shared_ptr<RunDiagnoser> unavailable_diagnoser();
// The agent's run diagnosis, which keeps its results itself.
std::shared_ptr<RunDiagnoser> agent_diagnoser(std::shared_ptr<const services::RunDiagnoses> diagnoses);

using services::agent_language_name;
using services::ai_auto_diagnose_enabled;

// How one automatic diagnosis runs: with or without the language-model review, and in which
// language (the name the agent is told, from the interface language code).
struct DiagnosisPlan {
  bool use_ai = false;
  std::string language;
};
// `ai_setting` is the stored switch, or the display text of the error that kept it from being
// read (then the review stays off).
DiagnosisPlan plan_diagnosis(const core::Result<bool, dto::AppErrorDto>& ai_setting,
                             std::string_view interface_language);

// The automatic diagnoses' own: at most two at once, and the runs queued, each once.
struct AutoDiagnoses {
  core::async::Semaphore permits{2};
  core::ShardedSet<std::string> queued;
};

// What an automatic diagnosis reads: the stored switch, the interface language, and the shutdown
// token that keeps it from starting; and where its task is kept until shutdown.
struct DiagnosisDeps {
  storage::Database db;
  std::shared_ptr<const AppSurface> surface;
  core::async::CancellationToken stopping;
  std::function<void(const core::async::AbortHandle&)> register_task;

  static DiagnosisDeps from(const AppServices& services,
                            std::function<void(const core::async::AbortHandle&)> register_task);
};

// Queues the failed run `run_id` in `diagnoses` unless it is queued already or the application is
// shutting down; the task is registered through `deps.register_task`. Success emits
// "agent:run-diagnosis"; failures are logged.
void auto_diagnose_run(core::async::Runtime& runtime, DiagnosisDeps deps,
                       std::shared_ptr<AutoDiagnoses> diagnoses, std::shared_ptr<ipc::EventSink> sink,
                       std::shared_ptr<RunDiagnoser> diagnoser, std::string run_id);

}  // namespace events
}  // namespace brindlecrest::desktop
