#pragma once

// The provider-neutral chat vocabulary every language-model call goes through: the caller
// builds an LlmRequest, an LlmClient of one wire protocol sends it and answers an LlmAnswer or
// an LlmError, reporting a streamed answer's pieces to a StreamSink while they arrive.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/llm/llm_error.hpp"
#include "core/async/cancellation.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::app::llm {

template <class T>
using LlmResult = core::Result<T, LlmError>;

enum class ChatRole : std::uint8_t { System, User, Assistant, Tool };

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text, normally an object
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct ChatMessage {
  ChatRole role = ChatRole::User;
  std::string content;
  std::vector<ToolCall> tool_calls;             // Assistant only
  std::optional<std::string> tool_call_id;      // Tool only
  std::optional<std::string> provider_content;  // Assistant only: an earlier answer's own content

  static ChatMessage user(std::string text) { return {ChatRole::User, std::move(text), {}, {}, {}}; }
  static ChatMessage system(std::string text) { return {ChatRole::System, std::move(text), {}, {}, {}}; }
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  core::json::Value parameters;  // JSON Schema of the arguments object
  bool strict = false;
};

struct ToolChoice {
  enum class Kind : std::uint8_t { Auto, None, Required, Tool };
  Kind kind = Kind::Auto;
  std::string tool;  // Kind::Tool
  static ToolChoice named(std::string name) { return {Kind::Tool, std::move(name)}; }
};

inline constexpr std::chrono::seconds kDefaultLlmTimeout{120};

struct LlmRequest {
  std::vector<ChatMessage> messages;
  std::vector<ToolDefinition> tools;
  std::optional<ToolChoice> tool_choice;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::chrono::milliseconds> timeout;  // the whole exchange
  bool json_response = false;
  std::optional<bool> reasoning;
  // Cancelling it ends the exchange at once and closes its connection.
  std::optional<core::async::CancellationToken> cancel;

  // The request's size in characters: every message's texts and tool calls, every offered
  // tool's name, description and schema (compact JSON). Saturates.
  std::uint64_t estimated_chars() const;
};

struct FinishReason {
  enum class Kind : std::uint8_t { Stop, ToolCalls, Length, ContentFilter, Other };
  Kind kind = Kind::Stop;
  std::string text;  // Other: the provider's own reason
  static FinishReason other(std::string text) { return {Kind::Other, std::move(text)}; }
  friend bool operator==(const FinishReason&, const FinishReason&) = default;
};

struct TokenUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t cached_prompt_tokens = 0;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

struct LlmAnswer {
  std::string text;
  std::optional<std::string> reasoning;
  std::vector<ToolCall> tool_calls;
  FinishReason finish_reason;
  std::string model;
  TokenUsage usage;
  std::optional<std::string> provider_content;
  friend bool operator==(const LlmAnswer&, const LlmAnswer&) = default;
};

struct LlmStreamEvent {
  enum class Kind : std::uint8_t { RequestStarted, ResponseStarted, ReasoningDelta, AnswerDelta };
  Kind kind = Kind::RequestStarted;
  std::string text;  // the deltas
  friend bool operator==(const LlmStreamEvent&, const LlmStreamEvent&) = default;
};

// Called by one call's task, one event at a time, never after the call returned.
using StreamSink = std::function<void(LlmStreamEvent)>;

// One wire protocol. Immutable and shared: calls may overlap. A call is abandoned by cancelling
// its request's token or its coroutine; nothing is left behind but the dropped exchange.
class LlmClient {
 public:
  virtual ~LlmClient() = default;
  // One whole request; the answer once the provider's response was read completely.
  virtual boost::asio::awaitable<LlmResult<LlmAnswer>> complete(const LlmRequest& request) const = 0;
  // The same, reporting progress to the sink. The default form (for protocols that do not
  // stream): RequestStarted, the whole call, then ResponseStarted and one delta each for the
  // reasoning and the text.
  virtual boost::asio::awaitable<LlmResult<LlmAnswer>> complete_streaming(const LlmRequest& request,
                                                                          StreamSink& sink) const;
};

// The rule every client keeps: no text (only white space) and no tool call is no answer.
bool is_empty_answer(const LlmAnswer& answer);

}  // namespace brindlecrest::app::llm
