/*
 * Holds what the protocol clients share: a size count of a request, the test for an answer with
 * nothing in it, and a streamed call built on the virtual complete().
 */
#include "app/llm/chat.hpp"

#include "core/json/value.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::llm {

namespace {
std::uint64_t add_chars(std::uint64_t sum, std::string_view text) {
  const std::uint64_t n = core::utf8_char_count(text);
  // Compared before adding, since the unsigned sum would wrap: sum UINT64_MAX - 3 with n = 5 gives
  // UINT64_MAX, not 1.
  return sum > UINT64_MAX - n ? UINT64_MAX : sum + n;
}
}  // namespace

std::uint64_t LlmRequest::estimated_chars() const {
  std::uint64_t n = 0;
  for (const auto& m : messages) {
    n = add_chars(n, m.content);
    for (const auto& c : m.tool_calls) n = add_chars(add_chars(add_chars(n, c.id), c.name), c.arguments);
    if (m.tool_call_id) n = add_chars(n, *m.tool_call_id);
    if (m.provider_content) n = add_chars(n, *m.provider_content);
  }
  for (const auto& t : tools)
    n = add_chars(add_chars(add_chars(n, t.name), t.description), core::json::write_compact(t.parameters));
  return n;
}

bool is_empty_answer(const LlmAnswer& answer) { return answer.tool_calls.empty() && core::is_blank(answer.text); }

boost::asio::awaitable<LlmResult<LlmAnswer>> LlmClient::complete_streaming(const LlmRequest& request,
                                                                           StreamSink& sink) const {
  sink({LlmStreamEvent::Kind::RequestStarted, {}});
  auto answer = co_await complete(request);
  // After a failure the sink has seen RequestStarted alone; ResponseStarted is sent only once an
  // answer is there.
  if (!answer) co_return answer;
  sink({LlmStreamEvent::Kind::ResponseStarted, {}});
  if (answer->reasoning && !answer->reasoning->empty()) sink({LlmStreamEvent::Kind::ReasoningDelta, *answer->reasoning});
  if (!answer->text.empty()) sink({LlmStreamEvent::Kind::AnswerDelta, answer->text});
  co_return answer;
}

}  // namespace brindlecrest::app::llm
