/*
 * Talks to chat-completions endpoints: builds the JSON request, sends it through the transport and
 * turns the reply into an LlmAnswer. create checks and normalises the provider settings once, and
 * each call then derives its URL, headers and body from them. A reply body is read either as one
 * JSON object or as an event stream, whose chunks ChunkFold joins into a single answer.
 * complete_streaming uses the same fold while it passes text and reasoning pieces to the sink.
 * Provider differences are decided by kind_ at the point where they matter, mostly for DeepSeek
 * and the cloud gateway.
 */
#include "app/llm/openai_compat.hpp"

#include <algorithm>

#include "app/llm/cloud.hpp"
#include "app/llm/stream_read.hpp"
#include "app/llm/wire_json.hpp"
#include "core/crypto.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::llm {

namespace openai_compat {
namespace {

// arguments stays the raw string the model wrote; it is passed on to the ToolCall without being
// parsed here.
struct WireFunction {
  std::string name;
  std::string arguments;
};
struct WireToolCall {
  std::string id;
  WireFunction function;
};
// All three members are optional because an answer may hold only text or only tool calls, and
// reasoning_content is an extra that a provider may leave out.
struct WireMessage {
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<WireToolCall>> tool_calls;
};
struct WireChoice {
  WireMessage message;
  std::optional<std::string> finish_reason;
};
struct WirePromptDetails {
  std::uint64_t cached_tokens = 0;
};
struct WireCompletionDetails {
  std::uint64_t reasoning_tokens = 0;
};
// Cached prompt tokens can arrive in two shapes, flat in prompt_cache_hit_tokens or nested in
// prompt_tokens_details; read_json chooses between them.
struct WireUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::optional<std::uint64_t> prompt_cache_hit_tokens;
  std::optional<WirePromptDetails> prompt_tokens_details;
  std::optional<WireCompletionDetails> completion_tokens_details;
};
struct WireResponse {
  std::string model;
  std::vector<WireChoice> choices;
  std::optional<WireUsage> usage;
};

}  // namespace
}  // namespace openai_compat
}  // namespace brindlecrest::app::llm

namespace brindlecrest::core::json {

namespace oc = app::llm::openai_compat;

// These specialisations must stand in core::json and be seen before read_json uses from_text on
// WireResponse. In each of them, optional() marks the fields whose struct member is a
// std::optional, while defaulted() marks plain members, so a change to a member's type needs the
// matching change here.
template <>
struct Record<oc::WireFunction> {
  static constexpr std::string_view name = "WireFunction";
  static constexpr auto fields = std::tuple{field("name", &oc::WireFunction::name),
                                            field("arguments", &oc::WireFunction::arguments).defaulted()};
};
template <>
struct Record<oc::WireToolCall> {
  static constexpr std::string_view name = "WireToolCall";
  static constexpr auto fields =
      std::tuple{field("id", &oc::WireToolCall::id).defaulted(), field("function", &oc::WireToolCall::function)};
};
template <>
struct Record<oc::WireMessage> {
  static constexpr std::string_view name = "WireMessage";
  static constexpr auto fields = std::tuple{field("content", &oc::WireMessage::content).optional(),
                                            field("reasoning_content", &oc::WireMessage::reasoning_content).optional(),
                                            field("tool_calls", &oc::WireMessage::tool_calls).optional()};
};
template <>
struct Record<oc::WireChoice> {
  static constexpr std::string_view name = "WireChoice";
  static constexpr auto fields = std::tuple{field("message", &oc::WireChoice::message),
                                            field("finish_reason", &oc::WireChoice::finish_reason).optional()};
};
template <>
struct Record<oc::WirePromptDetails> {
  static constexpr std::string_view name = "WirePromptDetails";
  static constexpr auto fields = std::tuple{field("cached_tokens", &oc::WirePromptDetails::cached_tokens).defaulted()};
};
template <>
struct Record<oc::WireCompletionDetails> {
  static constexpr std::string_view name = "WireCompletionDetails";
  static constexpr auto fields =
      std::tuple{field("reasoning_tokens", &oc::WireCompletionDetails::reasoning_tokens).defaulted()};
};
template <>
struct Record<oc::WireUsage> {
  static constexpr std::string_view name = "WireUsage";
  static constexpr auto fields = std::tuple{
      field("prompt_tokens", &oc::WireUsage::prompt_tokens).defaulted(),
      field("completion_tokens", &oc::WireUsage::completion_tokens).defaulted(),
      field("prompt_cache_hit_tokens", &oc::WireUsage::prompt_cache_hit_tokens).optional(),
      field("prompt_tokens_details", &oc::WireUsage::prompt_tokens_details).optional(),
      field("completion_tokens_details", &oc::WireUsage::completion_tokens_details).optional(),
  };
};
// choices is defaulted, so read_json tests for an empty list itself and reports that with its own
// message.
template <>
struct Record<oc::WireResponse> {
  static constexpr std::string_view name = "WireResponse";
  static constexpr auto fields =
      std::tuple{field("model", &oc::WireResponse::model).defaulted(),
                 field("choices", &oc::WireResponse::choices).defaulted(), field("usage", &oc::WireResponse::usage).optional()};
};

}  // namespace brindlecrest::core::json

namespace brindlecrest::app::llm {

namespace json = core::json;

namespace openai_compat {
namespace {

// Without a reason from the provider, the finish is inferred: tool calls present means ToolCalls,
// otherwise Stop. A stated reason wins over the calls, so "stop" with calls present still gives
// Stop. An unknown word is kept as given through FinishReason::other.
FinishReason finish_of(const std::optional<std::string>& reason, bool has_tool_calls) {
  if (!reason) return {has_tool_calls ? FinishReason::Kind::ToolCalls : FinishReason::Kind::Stop, {}};
  if (*reason == "stop") return {FinishReason::Kind::Stop, {}};
  if (*reason == "tool_calls") return {FinishReason::Kind::ToolCalls, {}};
  if (*reason == "length") return {FinishReason::Kind::Length, {}};
  if (*reason == "content_filter") return {FinishReason::Kind::ContentFilter, {}};
  return FinishReason::other(*reason);
}

std::optional<std::string> not_blank(const std::string& s) {
  if (core::is_blank(s)) return std::nullopt;
  return s;
}

// Reads a whole, non-streamed completion. Only the first choice is used; any further ones are
// ignored.
LlmResult<LlmAnswer> read_json(std::string_view body) {
  auto wire = json::from_text<WireResponse>(body);
  if (!wire) return core::Err(LlmError::unreadable_response("not a chat completion: " + wire.error().display()));
  if (wire->choices.empty()) return core::Err(LlmError::unreadable_response("the response has no choices"));
  auto& choice = wire->choices.front();
  LlmAnswer a;
  if (choice.message.tool_calls)
    for (auto& c : *choice.message.tool_calls)
      a.tool_calls.push_back({std::move(c.id), std::move(c.function.name), std::move(c.function.arguments)});
  a.text = choice.message.content.value_or(std::string());
  // Judges the answer as filled so far, so the text and the tool calls must both be set before
  // this line.
  if (is_empty_answer(a)) return core::Err(LlmError::empty_answer());
  a.finish_reason = finish_of(choice.finish_reason, !a.tool_calls.empty());
  if (choice.message.reasoning_content) {
    // The raw reasoning is kept for replay even when it is blank, while the reasoning meant for
    // display is left unset in that case.
    a.provider_content = *choice.message.reasoning_content;
    a.reasoning = not_blank(*choice.message.reasoning_content);
  }
  a.model = std::move(wire->model);
  if (wire->usage) {
    const auto& u = *wire->usage;
    a.usage.prompt_tokens = u.prompt_tokens;
    a.usage.completion_tokens = u.completion_tokens;
    // Takes the larger of the two counts and does not add them: 80 completion and 50 reasoning
    // tokens give 80, while 10 and 50 give 50.
    if (u.completion_tokens_details)
      a.usage.completion_tokens = std::max(u.completion_tokens, u.completion_tokens_details->reasoning_tokens);
    // The flat count wins whenever it is present, even when it is 0; the nested one is only a
    // fallback.
    if (u.prompt_cache_hit_tokens) a.usage.cached_prompt_tokens = *u.prompt_cache_hit_tokens;
    else if (u.prompt_tokens_details) a.usage.cached_prompt_tokens = u.prompt_tokens_details->cached_tokens;
  }
  return a;
}

// Whether the body is an event stream: its first line that is not blank or a comment begins
// with "data:". Keep-alive comments ahead of the first event are common.
bool is_event_stream(std::string_view text) {
  // Each pass looks at one line and then cuts it off together with its line feed. For ": ping", a
  // blank line and "data: {}", the first two are passed over and the third gives true. A body
  // starting with "{" gives false at once.
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = core::trim_white_space(text.substr(0, lf));
    if (!line.empty() && !line.starts_with(':')) return line.starts_with("data:");
    if (lf == std::string_view::npos) return false;
    text.remove_prefix(lf + 1);
  }
  return false;
}

// Folds an event stream that has already been received in full. Each data line is parsed as a
// complete JSON chunk, and other lines are skipped. The "[DONE]" marker is not required here,
// unlike in complete_streaming.
LlmResult<LlmAnswer> read_event_stream(std::string_view text) {
  ChunkFold fold;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // With no line feed left, this was the last line; the view becomes empty and ends the loop.
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    line = core::trim_white_space(line);
    if (!line.starts_with("data:")) continue;
    // The 5 is the length of "data:"; the trim then removes the space that usually follows it.
    std::string_view payload = core::trim_white_space(line.substr(5));
    if (payload.empty() || payload == "[DONE]") continue;
    auto chunk = json::parse(payload);
    if (!chunk) return core::Err(LlmError::unreadable_response("Brindlecrest Cloud returned an invalid streaming response"));
    if (auto added = fold.add(*chunk); !added) return core::Err(std::move(added).error());
  }
  return std::move(fold).finish();
}

}  // namespace

// Nothing when a new call would pass the bound on calls in one answer.
ChunkFold::Slot* ChunkFold::slot(std::uint64_t number) {
  // Fragments of one call share its number, so an existing slot is reused and each number appears
  // once in slots_. The size of the prospective list, not the current one, is tested against the
  // bound. The returned pointer is meant for use before the next call, which may grow the
  // container.
  for (auto& s : slots_)
    if (s.number == number) return &s;
  if (AnswerBounds::check_tool_calls(slots_.size() + 1)) return nullptr;
  slots_.push_back({number, {}, {}, {}});
  return &slots_.back();
}

// Merges one streamed chunk into the answer so far. The bounds are checked before anything is
// appended, so a piece that would pass them is never stored. After an error the fold holds a
// partial answer and the caller gives it up.
LlmResult<void> ChunkFold::add(const json::Value& chunk) {
  seen_ = true;
  // An error member becomes a cloud error whatever the provider is, so complete_streaming has to
  // look for one before it calls add.
  if (chunk.find("error") != nullptr) return core::Err(LlmError::cloud(CloudErrorCode::UpstreamFailure));
  if (const auto* model = string_member(chunk, "model")) model_ = *model;
  if (const auto* usage = chunk.find("usage")) {
    // Starts from zero, so the usage of a later chunk replaces the earlier one and is not added to
    // it.
    usage_ = {};
    usage_.prompt_tokens = non_negative_integer(usage->find("prompt_tokens")).value_or(0);
    usage_.completion_tokens = non_negative_integer(usage->find("completion_tokens")).value_or(0);
    if (auto r = non_negative_integer(json_pointer(*usage, "/completion_tokens_details/reasoning_tokens")))
      usage_.completion_tokens = std::max(usage_.completion_tokens, *r);
    usage_.cached_prompt_tokens =
        non_negative_integer(json_pointer(*usage, "/prompt_tokens_details/cached_tokens")).value_or(0);
  }
  const json::Value* choice = json_pointer(chunk, "/choices/0");
  // A chunk without choices is normal: with include_usage, the token counts come in a last chunk
  // whose choices list is empty. They have been taken above by then.
  if (choice == nullptr) return core::Ok;
  if (const auto* reason = string_member(*choice, "finish_reason")) finish_reason_ = *reason;
  const json::Value* delta = choice->find("delta");
  if (delta == nullptr) return core::Ok;
  const auto* content = string_member(*delta, "content");
  const auto* reasoning = string_member(*delta, "reasoning_content");
  // Text and reasoning count together towards the bound.
  if (auto passed = bounds_.add_text((content ? content->size() : 0) + (reasoning ? reasoning->size() : 0)))
    return core::Err(std::move(*passed));
  if (content != nullptr) text_ += *content;
  if (reasoning != nullptr) reasoning_ += *reasoning;
  if (const auto* calls = delta->get_array("tool_calls")) {
    for (std::size_t i = 0; i < calls->size(); ++i) {
      const json::Value& fragment = (*calls)[i];
      // A fragment without a usable index takes its position in this chunk's array as its number,
      // so a lone fragment without one goes to slot 0.
      Slot* s = slot(non_negative_integer(fragment.find("index")).value_or(i));
      // slot returns null only when this same check reports an error, and slots_ has not changed
      // since, so the dereferenced optional holds a value.
      if (s == nullptr) return core::Err(*AnswerBounds::check_tool_calls(slots_.size() + 1));
      const auto* id = string_member(fragment, "id");
      const auto* function = fragment.find("function");
      const auto* name = function != nullptr ? string_member(*function, "name") : nullptr;
      const auto* args = function != nullptr ? string_member(*function, "arguments") : nullptr;
      const std::size_t added = (id ? id->size() : 0) + (name ? name->size() : 0) + (args ? args->size() : 0);
      // Passes both the bytes this fragment adds and the length the call's arguments would reach
      // with it. With 90 bytes stored and 20 more arriving, the second figure is 110.
      if (auto passed = bounds_.add_tool_bytes(added, s->arguments.size() + (args ? args->size() : 0)))
        return core::Err(std::move(*passed));
      // Id, name and arguments are all appended, since each may come in pieces: arguments of
      // "{\"a\"" followed by ":1}" become one JSON text.
      if (id != nullptr) s->id += *id;
      if (name != nullptr) s->name += *name;
      if (args != nullptr) s->arguments += *args;
    }
  }
  return core::Ok;
}

// Moves the collected parts out, so it is called on an expiring fold and only once. A stream that
// brought no chunk at all, for example only "[DONE]", is unreadable rather than an empty answer.
LlmResult<LlmAnswer> ChunkFold::finish() && {
  if (!seen_) return core::Err(LlmError::unreadable_response("Brindlecrest Cloud returned an empty streaming response"));
  // Calls are stored in order of first arrival; sorting puts them in the provider's order, so
  // numbers seen as 1, 0 come out as 0, 1.
  std::stable_sort(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) { return a.number < b.number; });
  LlmAnswer a;
  for (auto& s : slots_) a.tool_calls.push_back({std::move(s.id), std::move(s.name), std::move(s.arguments)});
  a.text = std::move(text_);
  if (is_empty_answer(a)) return core::Err(LlmError::empty_answer());
  a.finish_reason = finish_of(finish_reason_, !a.tool_calls.empty());
  if (!reasoning_.empty()) a.provider_content = reasoning_;
  a.reasoning = not_blank(reasoning_);
  a.model = std::move(model_);
  a.usage = usage_;
  return a;
}

// Accepts both body forms because build_body asks the cloud gateway for a stream even when the
// caller uses complete.
LlmResult<LlmAnswer> read_answer(std::string_view body) {
  // Declared outside the branch because text may view it until the reader returns.
  std::string repaired;
  std::string_view text = body;
  if (!core::is_valid_utf8(body)) {
    repaired = core::utf8_lossy(body);
    text = repaired;
  }
  if (is_event_stream(text)) return read_event_stream(text);
  return read_json(text);
}

}  // namespace openai_compat

namespace {

// The exempt kinds may run without a key. For the cloud gateway request_headers uses an access
// token instead.
bool needs_key(ProviderKind kind) {
  return kind != ProviderKind::Ollama && kind != ProviderKind::BrindlecrestCloud && kind != ProviderKind::Unknown;
}

json::Value tool_call_json(const ToolCall& c) {
  json::Value function = json::Value::object({{"name", c.name}, {"arguments", c.arguments}});
  return json::Value::object({{"id", c.id}, {"type", "function"}, {"function", std::move(function)}});
}

json::Value message_json(const ChatMessage& m) {
  switch (m.role) {
    case ChatRole::System: return json::Value::object({{"role", "system"}, {"content", m.content}});
    case ChatRole::User: return json::Value::object({{"role", "user"}, {"content", m.content}});
    case ChatRole::Assistant: {
      if (m.tool_calls.empty()) return json::Value::object({{"role", "assistant"}, {"content", m.content}});
      json::Value calls = json::Value::empty_array();
      for (const auto& c : m.tool_calls) calls.push_back(tool_call_json(c));
      // An assistant turn that only calls tools sends null as its content, not an empty string; a
      // turn without calls keeps its content even when empty.
      json::Value content = m.content.empty() ? json::Value(nullptr) : json::Value(m.content);
      return json::Value::object({{"role", "assistant"}, {"content", std::move(content)}, {"tool_calls", std::move(calls)}});
    }
    case ChatRole::Tool:
      return json::Value::object(
          {{"role", "tool"}, {"tool_call_id", m.tool_call_id.value_or(std::string())}, {"content", m.content}});
  }
  // Reached only by a role value outside the four cases.
  return json::Value::empty_object();
}

json::Value tool_definitions(const std::vector<ToolDefinition>& tools) {
  json::Value out = json::Value::empty_array();
  for (const auto& t : tools) {
    json::Value function =
        json::Value::object({{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}});
    // The member is added only when true; otherwise it is left out rather than sent as false.
    if (t.strict) function.set("strict", true);
    out.push_back(json::Value::object({{"type", "function"}, {"function", std::move(function)}}));
  }
  return out;
}

}  // namespace

// Builds a client only from complete settings; a missing endpoint, key or model gives a not-ready
// error, so the request methods can rely on base_url_ and model_ being set.
LlmResult<std::shared_ptr<OpenAiCompatClient>> OpenAiCompatClient::create(std::shared_ptr<LlmTransport> transport,
                                                                          const AiProvider& provider,
                                                                          std::shared_ptr<const TokenSource> tokens) {
  std::shared_ptr<OpenAiCompatClient> c(new OpenAiCompatClient());
  c->kind_ = provider.provider_kind();
  auto endpoint = provider.effective_endpoint();
  if (!endpoint) return core::Err(LlmError::not_ready(not_ready_text(provider, "has no API endpoint")));
  std::string_view base = *endpoint;
  constexpr std::string_view kSuffix = "/chat/completions";
  // Users may enter the full chat URL. "host/v1/chat/completions" is cut to "host/v1", and
  // chat_url adds the suffix again later.
  if (base.size() >= kSuffix.size() && base.ends_with(kSuffix)) base.remove_suffix(kSuffix.size());
  while (base.ends_with('/')) base.remove_suffix(1);
  c->base_url_ = std::string(base);
  // Must follow the removal of trailing slashes: "host/" becomes "host" and then "host/v1", while
  // "host/v1/" is not given a second "/v1".
  if (c->kind_ == ProviderKind::Ollama && !std::string_view(c->base_url_).ends_with("/v1")) c->base_url_ += "/v1";
  c->api_key_ = std::string(core::trim_white_space(provider.api_key));
  if (c->api_key_.empty() && needs_key(c->kind_))
    return core::Err(LlmError::not_ready(not_ready_text(provider, "has no API key")));
  c->model_ = std::string(core::trim_white_space(provider.default_model));
  if (c->model_.empty()) return core::Err(LlmError::not_ready(not_ready_text(provider, "has no default model")));
  // Tested only when there is a key, so an Ollama endpoint without one does not have to meet this
  // condition.
  if (!c->api_key_.empty() && !key_may_travel(c->base_url_))
    return core::Err(LlmError::not_ready(not_ready_text(provider, "would send its API key unencrypted; use an https endpoint")));
  c->transport_ = std::move(transport);
  if (c->kind_ == ProviderKind::BrindlecrestCloud) c->tokens_ = std::move(tokens);
  return c;
}

// One strict tool is enough to move a DeepSeek request to the beta path. A base that already ends
// in "/beta" is not given a second one.
std::string OpenAiCompatClient::chat_url(const LlmRequest& request) const {
  const bool strict = std::any_of(request.tools.begin(), request.tools.end(), [](const auto& t) { return t.strict; });
  if (kind_ == ProviderKind::DeepSeek && strict && !std::string_view(base_url_).ends_with("/beta"))
    return base_url_ + "/beta/chat/completions";
  return base_url_ + "/chat/completions";
}

// The second part of the result holds the access token and is set only for the cloud gateway; both
// callers use its presence to tell a cloud call from the rest.
LlmResult<std::pair<openai_compat::Headers, std::optional<std::string>>> OpenAiCompatClient::request_headers() const {
  openai_compat::Headers headers{{"Content-Type", "application/json"}};
  std::optional<std::string> token;
  if (kind_ == ProviderKind::BrindlecrestCloud) {
    if (tokens_) token = tokens_->access_token();
    // Without a usable token the call ends here as Unauthorized, before anything is sent.
    if (!token || core::is_blank(*token)) return core::Err(LlmError::cloud(CloudErrorCode::Unauthorized));
    headers.emplace_back("Authorization", "Bearer " + *token);
    // A new key is made on every call, so two calls with the same request count as separate ones.
    headers.emplace_back("Idempotency-Key", core::random_uuid_v4());
  } else if (!api_key_.empty()) {
    headers.emplace_back("Authorization", "Bearer " + api_key_);
  }
  return std::pair{std::move(headers), std::move(token)};
}

json::Value OpenAiCompatClient::build_body(const LlmRequest& request) const {
  // True only for DeepSeek with reasoning explicitly requested. It also suppresses tool_choice and
  // temperature further down.
  const bool reasoning_on = kind_ == ProviderKind::DeepSeek && request.reasoning.value_or(false);
  json::Value body = json::Value::empty_object();
  body.set("model", model_);
  // The reasoning of the turns after the last user message goes back to DeepSeek.
  std::size_t last_user = request.messages.size();
  // The initial value, the message count, stands for "no user message" and is tested as such
  // below. For system, user, assistant, tool, assistant the result is 1, so the assistant messages
  // at 2 and 4 get their reasoning back.
  for (std::size_t i = 0; i < request.messages.size(); ++i)
    if (request.messages[i].role == ChatRole::User) last_user = i;
  json::Value messages = json::Value::empty_array();
  for (std::size_t i = 0; i < request.messages.size(); ++i) {
    const auto& m = request.messages[i];
    json::Value one = message_json(m);
    if (reasoning_on && last_user < request.messages.size() && i > last_user && m.role == ChatRole::Assistant &&
        m.provider_content)
      one.set("reasoning_content", *m.provider_content);
    messages.push_back(std::move(one));
  }
  body.set("messages", std::move(messages));
  const bool cloud = kind_ == ProviderKind::BrindlecrestCloud;
  // The cloud gateway is always asked to stream; complete_streaming overrides this with true for
  // the other kinds.
  body.set("stream", cloud);
  if (cloud) body.set("stream_options", json::Value::object({{"include_usage", true}}));
  if (!request.tools.empty()) {
    body.set("tools", tool_definitions(request.tools));
    if (request.tool_choice && !reasoning_on) {
      const auto& choice = *request.tool_choice;
      switch (choice.kind) {
        case ToolChoice::Kind::Auto: body.set("tool_choice", "auto"); break;
        case ToolChoice::Kind::None: body.set("tool_choice", "none"); break;
        case ToolChoice::Kind::Required: body.set("tool_choice", "required"); break;
        case ToolChoice::Kind::Tool:
          body.set("tool_choice", json::Value::object({{"type", "function"},
                                                        {"function", json::Value::object({{"name", choice.tool}})}}));
          break;
      }
    }
  }
  if (request.temperature && !reasoning_on) body.set("temperature", widened(*request.temperature));
  // The same limit goes out under a different member name for OpenAI than for the rest.
  if (request.max_tokens)
    body.set(kind_ == ProviderKind::OpenAi ? "max_completion_tokens" : "max_tokens", static_cast<std::uint64_t>(*request.max_tokens));
  if (request.json_response) body.set("response_format", json::Value::object({{"type", "json_object"}}));
  // Sent only when the request states a preference: true gives "enabled", false gives "disabled",
  // and unset leaves the choice to the provider.
  if (kind_ == ProviderKind::DeepSeek && request.reasoning)
    body.set("thinking", json::Value::object({{"type", *request.reasoning ? "enabled" : "disabled"}}));
  return body;
}

LlmError OpenAiCompatClient::map_http_error(std::uint16_t status, std::string_view body) const {
  if (kind_ == ProviderKind::BrindlecrestCloud) return cloud::gateway_error(status, body);
  return http_error(status, body, api_key_);
}

// The request's own timeout comes first, then 200 seconds for the cloud gateway, then the common
// default.
std::chrono::milliseconds OpenAiCompatClient::timeout_of(const LlmRequest& request) const {
  if (request.timeout) return *request.timeout;
  if (kind_ == ProviderKind::BrindlecrestCloud) return std::chrono::seconds(200);
  return kDefaultLlmTimeout;
}

boost::asio::awaitable<LlmResult<LlmAnswer>> OpenAiCompatClient::complete(const LlmRequest& request) const {
  std::string body = compact(build_body(request));
  // On failure this returns the error from the coroutine, so no request goes out without its
  // credentials.
  CO_TRY_ASSIGN(auto headers, request_headers());
  const bool cloud_call = headers.second.has_value();
  // Named, not a temporary inside the co_await (g++ 12, core/async/runtime.hpp).
  TransportRequest exchange{chat_url(request), std::move(headers.first), std::move(body), timeout_of(request),
                            TransportMethod::Post, request.cancel};
  auto reply = co_await transport_->send(std::move(exchange));
  if (!reply) {
    if (cloud_call) co_return core::Err(LlmError::cloud(CloudErrorCode::NetworkFailure));
    co_return core::Err(network_error(reply.error(), api_key_));
  }
  if (reply->status < 200 || reply->status > 299) co_return core::Err(map_http_error(reply->status, reply->body));
  auto answer = openai_compat::read_answer(reply->body);
  // Only DeepSeek gets its reasoning replayed by build_body, so for other kinds the raw copy is
  // dropped; the readable reasoning stays in the answer.
  if (answer && kind_ != ProviderKind::DeepSeek) answer->provider_content.reset();
  co_return answer;
}

// Sends the request as a stream, reports progress to the sink and returns the complete answer at
// the end. Pieces may already have been shown when a later error makes the whole call fail.
boost::asio::awaitable<LlmResult<LlmAnswer>> OpenAiCompatClient::complete_streaming(const LlmRequest& request,
                                                                                    StreamSink& sink) const {
  json::Value body_value = build_body(request);
  body_value.set("stream", true);
  // Usage in the stream is requested only from these kinds; for any other, the counts stay at 0
  // unless the provider sends them unasked.
  if (kind_ == ProviderKind::OpenAi || kind_ == ProviderKind::DeepSeek || kind_ == ProviderKind::BrindlecrestCloud ||
      kind_ == ProviderKind::Vercel)
    body_value.set("stream_options", json::Value::object({{"include_usage", true}}));
  std::string body = compact(body_value);
  CO_TRY_ASSIGN(auto headers, request_headers());
  const bool cloud_call = headers.second.has_value();
  const std::function<LlmError(const std::string&)> read_failure = [&](const std::string& text) {
    if (cloud_call) return LlmError::cloud(CloudErrorCode::NetworkFailure);
    return network_error(text, api_key_);
  };
  // Comes after the headers are ready, so a missing token produces no event at all.
  sink({LlmStreamEvent::Kind::RequestStarted, {}});
  TransportRequest exchange{chat_url(request), std::move(headers.first), std::move(body), timeout_of(request),
                            TransportMethod::Post, request.cancel};
  auto stream = co_await transport_->send_streaming(std::move(exchange));
  if (!stream) co_return core::Err(read_failure(stream.error()));
  // An error status carries an ordinary body, not events, so it is read to the end before it is
  // mapped. ResponseStarted is not sent in this case.
  if (stream->status < 200 || stream->status > 299) {
    auto error_body = co_await read_to_end(*stream);
    if (!error_body) co_return core::Err(network_error(error_body.error(), api_key_));
    co_return core::Err(map_http_error(stream->status, *error_body));
  }
  sink({LlmStreamEvent::Kind::ResponseStarted, {}});
  // The answer is folded from the events as they come, rather than from the kept body at the
  // end: the events are what was meant (comments skipped, data lines joined).
  openai_compat::ChunkFold fold{AnswerBounds(request)};
  bool done = false;
  // Called for each event; returning an error reports a failure, and nullopt means carry on. It
  // captures fold, done and sink by reference, which stay alive in the coroutine while read_events
  // is awaited.
  const std::function<std::optional<LlmError>(const SseEvent&)> handle = [&](const SseEvent& e) -> std::optional<LlmError> {
    if (core::trim_white_space(e.data) == "[DONE]") {
      done = true;
      return std::nullopt;
    }
    auto value = json::parse(e.data);
    if (!value) return LlmError::unreadable_response("The AI provider returned an invalid streaming response");
    // Must precede the fold, which would report any error member as a cloud failure and lose the
    // provider's own detail.
    if (e.event == "error" || value->find("error") != nullptr) {
      if (cloud_call) return LlmError::cloud(CloudErrorCode::UpstreamFailure);
      return classify_stream_error(e.data, error_detail(e.data, api_key_));
    }
    // Folded first: a piece past the answer's bound is not shown either.
    if (auto added = fold.add(*value); !added) return std::move(added).error();
    if (const auto* delta = json_pointer(*value, "/choices/0/delta")) {
      if (const auto* r = string_member(*delta, "reasoning_content"); r && !r->empty())
        sink({LlmStreamEvent::Kind::ReasoningDelta, *r});
      if (const auto* t = string_member(*delta, "content"); t && !t->empty()) sink({LlmStreamEvent::Kind::AnswerDelta, *t});
    }
    return std::nullopt;
  };
  auto failed = co_await read_events(*stream, handle, read_failure, request.cancel);
  if (failed) co_return core::Err(std::move(*failed));
  // A stream cut off early can look like a complete answer, so without "[DONE]" the call fails
  // even when text has arrived.
  if (!done) co_return core::Err(LlmError::unreadable_response("The AI provider stream ended before its completion marker"));
  auto answer = std::move(fold).finish();
  if (answer && kind_ != ProviderKind::DeepSeek) answer->provider_content.reset();
  co_return answer;
}

}  // namespace brindlecrest::app::llm
