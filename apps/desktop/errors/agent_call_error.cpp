#include "desktop/errors/agent_call_error.hpp"

#include "desktop/errors/texts.hpp"

namespace brindlecrest::desktop::errors {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

AgentCallError AgentCallError::of(const FailedRunUnread& unread) {
  return std::visit([](const auto& e) { return AgentCallError{e}; }, unread);
}

std::string AgentCallError::display() const {
  return std::visit(Overload{
                        [](const Refusal& r) { return r.text; },
                        [](const app::llm::LlmError& e) { return e.display(); },
                        // A carried run or model error speaks for itself, as the map gives it.
                        [](const app::agent::AgentError& e) {
                          if (e.kind == app::agent::AgentError::Kind::Run && e.run) return e.run->display();
                          if (e.kind == app::agent::AgentError::Kind::Llm && e.llm) return e.llm->display();
                          return e.display();
                        },
                        [](const app::RunServiceError& e) { return e.display(); },
                        [](const app::agent::diagnose::FailedRunError& e) { return e.display(); },
                        [](const core::async::JoinError& e) { return std::string(kTaskJoinError) + e.display(); },
                    },
                    cause);
}

}  // namespace brindlecrest::desktop::errors
