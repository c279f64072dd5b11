#pragma once

// Why a failed workflow run failed, for the front end: the failure read from the run's journal
// (and from the failed-node reports kept while runs execute), classified by the fixed rules and,
// when asked, reviewed by the default model with a view of the profile's page. Each result is
// kept per run until the application exits or the run is diagnosed again.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "app/agent/diagnosis_run.hpp"
#include "app/run_service.hpp"
#include "core/async/join_error.hpp"
#include "core/sharded_map.hpp"
#include "desktop/dto/agent_records.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/services/agent/agent_models.hpp"

namespace brindlecrest::desktop::services {

using KeptDiagnoses = core::ShardedMap<std::string, dto::RunDiagnosisDto>;
// The default provider's metered client, asked for anew by each diagnosis that wants a model.
using DefaultModel = std::function<boost::asio::awaitable<AgentCallResult<ModelClient>>()>;

struct RunDiagnosesDeps {
  std::shared_ptr<const app::RunService> runs;
  std::shared_ptr<const dto::FailedNodes> failed_nodes;  // may be null
  // The profile the application recorded for a run; may be empty.
  std::function<std::optional<std::string>(std::string_view run_id)> run_profile;
  std::shared_ptr<KeptDiagnoses> kept;
  AgentPageDeps pages;
  DefaultModel model;
};

using errors::FailedRunUnread;

class RunDiagnoses {
 public:
  explicit RunDiagnoses(RunDiagnosesDeps deps) : deps_(std::move(deps)) {}

  // The journal read as one blocking job; without a failed step in it, the run's failed-node
  // report names the step (and its message, when not blank, the error). Only reads.
  boost::asio::awaitable<core::Result<app::agent::diagnose::FailedRun, FailedRunUnread>> failed_run_context(
      std::string run_id) const;

  // Fails only while gathering the failure (then nothing is kept); every model or page problem
  // ends in the result's ai_error beside the rule diagnosis. `language` is the front end's code
  // or a language name.
  boost::asio::awaitable<AgentCallResult<dto::RunDiagnosisDto>> diagnose(std::string run_id, bool use_ai,
                                                                         std::string language) const;

  std::optional<dto::RunDiagnosisDto> kept(std::string_view run_id) const;

 private:
  RunDiagnosesDeps deps_;
};

}  // namespace brindlecrest::desktop::services
