#include "app/llm/chat.hpp"

#include "core/text.hpp"

namespace brindlecrest::app::llm {

bool is_empty_answer(const LlmAnswer& answer) { return answer.tool_calls.empty() && core::is_blank(answer.text); }

boost::asio::awaitable<LlmResult<LlmAnswer>> LlmClient::complete_streaming(const LlmRequest& request,
                                                                           StreamSink& sink) const {
  sink({LlmStreamEvent::Kind::RequestStarted, {}});
  auto answer = co_await complete(request);
  if (!answer) co_return answer;
  sink({LlmStreamEvent::Kind::ResponseStarted, {}});
  if (answer->reasoning && !answer->reasoning->empty()) sink({LlmStreamEvent::Kind::ReasoningDelta, *answer->reasoning});
  if (!answer->text.empty()) sink({LlmStreamEvent::Kind::AnswerDelta, answer->text});
  co_return answer;
}

}  // namespace brindlecrest::app::llm
