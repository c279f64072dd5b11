#pragma once

#include <string>
#include <variant>

#include "app/agent/diagnosis_run.hpp"
#include "app/agent/turn_error.hpp"
#include "app/llm/llm_error.hpp"
#include "app/run_service_error.hpp"
#include "core/async/join_error.hpp"

namespace brindlecrest::desktop::errors {

// Why a failed run's context could not be read: the journal's answer, or the job that read it.
using FailedRunUnread = std::variant<app::agent::diagnose::FailedRunError, core::async::JoinError>;

// Why one of the agent's one-shot features (a draft, an analysis, a run's diagnosis, a model
// client) failed: a refusal of what it was asked, or the error of the part below kept whole.
struct AgentCallError {
  // A request refused before any work: its sentence.
  struct Refusal {
    std::string text;
  };
  using Cause = std::variant<Refusal, app::llm::LlmError, app::agent::AgentError, app::RunServiceError,
                             app::agent::diagnose::FailedRunError, core::async::JoinError>;
  Cause cause;

  static AgentCallError refusal(std::string text) { return {Refusal{std::move(text)}}; }
  static AgentCallError of(const FailedRunUnread& unread);
  // The text people read: the refusal's sentence, or the carried error's as the error map words it.
  std::string display() const;
};

}  // namespace brindlecrest::desktop::errors
