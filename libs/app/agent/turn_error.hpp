#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/llm/llm_error.hpp"
#include "app/run_service_error.hpp"

namespace brindlecrest::app::agent {

// Why an agent turn (or an AI command) failed, as the front end chooses its action by it.
enum class AgentTurnErrorKind : std::uint8_t {
  Authentication,
  RateLimited,
  ProviderQuota,
  UsageLimit,
  Network,
  Timeout,
  ProviderUnavailable,
  UnreadableResponse,
  ModelNotFound,
  RequestTooLarge,
  Cancelled,
  BrindlecrestCloud,
  ProfileStopped,
  PageClosed,
  Other,
};

// Classifies a language-model failure; a rejected or failed request by its status and the
// words of the provider's detail.
AgentTurnErrorKind turn_error_kind_of(const llm::LlmError& error);

// Everything that can go wrong inside an agent session.
struct AgentError {
  enum class Kind : std::uint8_t {
    Run,
    Llm,
    InvalidWorkflow,
    BadAnswer,
    NotAllowed,
    Cancelled,
    TurnStopped,
    ProfileStopped,
    PageClosed,
    Browser,
  };
  Kind kind = Kind::Cancelled;
  std::string text;                   // BadAnswer, NotAllowed, Browser
  std::vector<std::string> problems;  // InvalidWorkflow
  std::optional<RunServiceError> run;
  std::optional<llm::LlmError> llm;

  static AgentError from_run(RunServiceError e) {
    AgentError a{Kind::Run};
    a.run = std::move(e);
    return a;
  }
  static AgentError from_llm(llm::LlmError e) {
    AgentError a{Kind::Llm};
    a.llm = std::move(e);
    return a;
  }
  static AgentError invalid_workflow(std::vector<std::string> problems) {
    AgentError a{Kind::InvalidWorkflow};
    a.problems = std::move(problems);
    return a;
  }
  static AgentError bad_answer(std::string t) { return {Kind::BadAnswer, std::move(t)}; }
  static AgentError not_allowed(std::string t) { return {Kind::NotAllowed, std::move(t)}; }
  static AgentError cancelled() { return {Kind::Cancelled}; }
  static AgentError turn_stopped() { return {Kind::TurnStopped}; }
  static AgentError profile_stopped() { return {Kind::ProfileStopped}; }
  static AgentError page_closed() { return {Kind::PageClosed}; }
  static AgentError browser(std::string t) { return {Kind::Browser, std::move(t)}; }

  std::string display() const;
  // Whether the page or its browser went away: the turn cannot go on acting.
  bool page_gone() const { return kind == Kind::ProfileStopped || kind == Kind::PageClosed; }
};

}  // namespace brindlecrest::app::agent
