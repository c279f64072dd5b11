/*
 * Translates neutral requests into Converse JSON, sends them through the transport and reads the
 * answer back. BedrockClient::create checks the provider record once and fixes the URL, key and
 * model that complete then uses for each exchange. complete builds the body, awaits the transport,
 * checks the status, and only then parses. The history is walked in order, because a tool result
 * is accepted only after the assistant message that made the call.
 */
#include "app/llm/bedrock.hpp"

#include <set>

#include "app/llm/wire_json.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::llm {

namespace json = core::json;

namespace bedrock {
namespace {

// Appends a turn, or merges it into the last message when the roles match, because Converse
// expects user and assistant turns to alternate. Two user texts in a row thus become one message
// with two blocks. Empty block lists are dropped, so no message without content is written, and
// the user turns around a dropped assistant turn merge as well.
void push_message(json::Value& messages, std::string_view role, json::Value blocks) {
  if (blocks.array_items().empty()) return;
  auto& items = messages.array_items();
  if (!items.empty()) {
    json::Value& last = items.back();
    const auto* r = string_member(last, "role");
    json::Value* content = last.find("content");
    if (r != nullptr && *r == role && content != nullptr && content->is_array()) {
      for (auto& b : blocks.array_items()) content->push_back(std::move(b));
      return;
    }
  }
  messages.push_back(json::Value::object({{"role", role}, {"content", std::move(blocks)}}));
}

json::Value tool_specs(const std::vector<ToolDefinition>& tools) {
  json::Value out = json::Value::empty_array();
  for (const auto& t : tools)
    out.push_back(json::Value::object({{"toolSpec", json::Value::object({{"name", t.name},
                                                                         {"description", t.description},
                                                                         {"inputSchema", json::Value::object({{"json", t.parameters}})}})}}));
  return out;
}

// Without a reason the tool calls decide: one call gives ToolCalls, none gives Stop. A given
// reason wins over the calls, so `max_tokens` yields Length even when tool calls were read.
// Reasons not listed keep their text through other.
FinishReason finish_of(const std::string* reason, bool has_tool_calls) {
  if (reason == nullptr) return {has_tool_calls ? FinishReason::Kind::ToolCalls : FinishReason::Kind::Stop, {}};
  if (*reason == "end_turn" || *reason == "stop_sequence") return {FinishReason::Kind::Stop, {}};
  if (*reason == "tool_use") return {FinishReason::Kind::ToolCalls, {}};
  if (*reason == "max_tokens") return {FinishReason::Kind::Length, {}};
  if (*reason == "content_filtered" || *reason == "guardrail_intervened") return {FinishReason::Kind::ContentFilter, {}};
  return FinishReason::other(*reason);
}

// The members of the Converse answer, read strictly where they are read at all.
core::Result<LlmAnswer, std::string> read_converse(std::string_view body, const std::string& model) {
  auto parsed = json::parse(body);
  if (!parsed) return core::Err(parsed.error().display());
  const json::Value& v = *parsed;
  if (!v.is_object()) return core::Err("expected a Converse answer object");
  LlmAnswer a;
  std::string reasoning;
  const json::Value* stop = v.find("stopReason");
  if (stop != nullptr && !stop->is_null() && !stop->is_string()) return core::Err("invalid type for `stopReason`");
  const json::Value* content = json_pointer(v, "/output/message/content");
  const json::Value* message = json_pointer(v, "/output/message");
  // A missing or null message is tolerated and leaves the answer without text or calls; a message
  // that is present must hold a content array.
  if (message != nullptr && !message->is_null()) {
    if (content == nullptr || !content->is_array()) return core::Err("`output.message.content` is not a list of blocks");
    for (const auto& block : content->array_items()) {
      if (!block.is_object()) return core::Err("a content block is not an object");
      // The block kinds are tested independently, so a kind not known here passes without an
      // error. Texts of several blocks are joined with no separator: `Hel` and `lo` give `Hello`.
      if (const json::Value* t = block.find("text"); t && !t->is_null()) {
        if (!t->is_string()) return core::Err("invalid type for `text`");
        a.text += t->string();
      }
      if (const json::Value* use = block.find("toolUse"); use && !use->is_null()) {
        const auto* id = string_member(*use, "toolUseId");
        const auto* name = string_member(*use, "name");
        const json::Value* input = use->find("input");
        if (id == nullptr || name == nullptr || input == nullptr) return core::Err("a toolUse block lacks toolUseId, name or input");
        // The input object goes back to compact JSON text, the form in which a neutral tool call
        // carries its arguments; build_converse_body turns it into an object again.
        a.tool_calls.push_back({*id, *name, compact(*input)});
      }
      if (const json::Value* r = json_pointer(block, "/reasoningContent/reasoningText/text"); r && r->is_string())
        reasoning += r->string();
    }
  }
  // Emptiness is judged before the reasoning is stored, so the reasoning text plays no part in it.
  // Returning here also means that bad token counts are not reported for an empty answer.
  if (is_empty_answer(a)) return a;  // decided by the caller
  a.finish_reason = finish_of(stop != nullptr ? stop->if_string() : nullptr, !a.tool_calls.empty());
  if (!core::is_blank(reasoning)) a.reasoning = std::move(reasoning);
  a.model = model;
  if (const json::Value* usage = v.find("usage"); usage && !usage->is_null()) {
    auto in = non_negative_integer(usage->find("inputTokens"));
    auto out = non_negative_integer(usage->find("outputTokens"));
    // A count that is present but unreadable fails the whole answer, while an absent one becomes
    // 0: `inputTokens` 12 on its own gives 12 and 0.
    if ((usage->find("inputTokens") && !in) || (usage->find("outputTokens") && !out))
      return core::Err("token counts must be unsigned integers");
    a.usage = {in.value_or(0), out.value_or(0), 0};
  }
  return a;
}

}  // namespace

// Slashes are escaped too, so a model id containing one stays a single path segment.
std::string encode_path_segment(std::string_view text) { return core::percent_encode(text, &core::is_url_unreserved); }

// Tool results gather in pending and leave as one user message when another kind of message, or
// the end, follows. A system text, a question, an assistant turn with two calls and two results
// become three messages: user, assistant with two toolUse blocks, user with two toolResult blocks.
// The system text travels in its own member.
LlmResult<json::Value> build_converse_body(const LlmRequest& request) {
  std::vector<std::string> system;
  json::Value pending = json::Value::empty_array();
  std::set<std::string> seen_calls;
  json::Value messages = json::Value::empty_array();
  auto flush = [&] {
    if (pending.array_items().empty()) return;
    push_message(messages, "user", std::move(pending));
    // A moved-from value has no promised content, so pending must become an array again before the
    // next result is added.
    pending = json::Value::empty_array();
  };
  for (const auto& m : request.messages) {
    if (m.role == ChatRole::Tool) {
      const std::string id = m.tool_call_id.value_or(std::string());
      // Ids enter seen_calls only from assistant messages already passed, so a result placed
      // before its call fails the whole build. A missing id is looked up as an empty string.
      if (!seen_calls.contains(id)) return core::Err(LlmError::unreadable_response("tool result '" + id + "' has no earlier tool call"));
      auto parsed = json::parse(m.content);
      // Only a JSON object is sent as `json`; content such as `[1,2]`, `42` or plain prose goes
      // out unchanged as text.
      json::Value block = parsed && parsed->is_object() ? json::Value::object({{"json", std::move(*parsed)}})
                                                        : json::Value::object({{"text", m.content}});
      pending.push_back(json::Value::object(
          {{"toolResult", json::Value::object({{"toolUseId", id}, {"content", json::Value::array({std::move(block)})}})}}));
      continue;
    }
    // Results must be written before the message that follows them to keep the order. A user text
    // coming next still joins their message, because push_message merges equal roles.
    flush();
    if (m.role == ChatRole::System) {
      system.push_back(m.content);
    } else if (m.role == ChatRole::User) {
      if (!core::is_blank(m.content)) push_message(messages, "user", json::Value::array({json::Value::object({{"text", m.content}})}));
    } else if (m.role == ChatRole::Assistant) {
      json::Value blocks = json::Value::empty_array();
      if (!core::is_blank(m.content)) blocks.push_back(json::Value::object({{"text", m.content}}));
      for (const auto& c : m.tool_calls) {
        seen_calls.insert(c.id);
        blocks.push_back(json::Value::object(
            {{"toolUse", json::Value::object({{"toolUseId", c.id}, {"name", c.name}, {"input", arguments_object(c.arguments)}})}}));
      }
      push_message(messages, "assistant", std::move(blocks));
    }
  }
  // A history that ends in tool results still has them pending here; without this call they would
  // be lost.
  flush();
  json::Value body = json::Value::empty_object();
  body.set("messages", std::move(messages));
  if (!system.empty()) {
    std::string joined;
    // System messages from any position in the history end up in one block, separated by blank
    // lines.
    for (std::size_t i = 0; i < system.size(); ++i) joined += (i ? "\n\n" : "") + system[i];
    body.set("system", json::Value::array({json::Value::object({{"text", std::move(joined)}})}));
  }
  // Presence is tested, not the value, so a temperature of 0 is still sent.
  if (request.max_tokens || request.temperature) {
    json::Value config = json::Value::empty_object();
    if (request.max_tokens) config.set("maxTokens", static_cast<std::uint64_t>(*request.max_tokens));
    if (request.temperature) config.set("temperature", widened(*request.temperature));
    body.set("inferenceConfig", std::move(config));
  }
  // A choice of None is expressed by leaving the tools out altogether, so the None case below only
  // completes the switch. With no choice given, toolConfig carries the tools alone.
  if (!request.tools.empty() && !(request.tool_choice && request.tool_choice->kind == ToolChoice::Kind::None)) {
    json::Value config = json::Value::object({{"tools", tool_specs(request.tools)}});
    if (request.tool_choice) {
      switch (request.tool_choice->kind) {
        case ToolChoice::Kind::Auto: config.set("toolChoice", json::Value::object({{"auto", json::Value::empty_object()}})); break;
        case ToolChoice::Kind::Required: config.set("toolChoice", json::Value::object({{"any", json::Value::empty_object()}})); break;
        case ToolChoice::Kind::Tool:
          config.set("toolChoice", json::Value::object({{"tool", json::Value::object({{"name", request.tool_choice->tool}})}}));
          break;
        case ToolChoice::Kind::None: break;
      }
    }
    body.set("toolConfig", std::move(config));
  }
  return body;
}

}  // namespace bedrock

LlmResult<std::shared_ptr<BedrockClient>> BedrockClient::create(std::shared_ptr<LlmTransport> transport,
                                                                const AiProvider& provider) {
  auto endpoint = provider.effective_endpoint();
  if (!endpoint) return core::Err(LlmError::not_ready(not_ready_text(provider, "has no API endpoint")));
  std::shared_ptr<BedrockClient> c(new BedrockClient());
  // Trimmed before the test, so a key of nothing but white space counts as missing; the model name
  // is treated the same way.
  c->api_key_ = std::string(core::trim_white_space(provider.api_key));
  if (c->api_key_.empty()) return core::Err(LlmError::not_ready(not_ready_text(provider, "has no API key")));
  c->model_ = std::string(core::trim_white_space(provider.default_model));
  if (c->model_.empty()) return core::Err(LlmError::not_ready(not_ready_text(provider, "has no default model")));
  std::string_view base = *endpoint;
  while (base.ends_with('/')) base.remove_suffix(1);
  c->url_ = std::string(base) + "/model/" + bedrock::encode_path_segment(c->model_) + "/converse";
  // Tested on the finished URL before a client is handed out, so complete need not repeat the
  // check.
  if (!key_may_travel(c->url_))
    return core::Err(LlmError::not_ready(not_ready_text(provider, "would send its API key unencrypted; use an https endpoint")));
  c->transport_ = std::move(transport);
  return c;
}

// The request is held by reference, and the key and model are read after the transport resumes, so
// both the request and this client must outlive the awaited call. A history that cannot be
// converted returns its error before anything is sent.
boost::asio::awaitable<LlmResult<LlmAnswer>> BedrockClient::complete(const LlmRequest& request) const {
  CO_TRY_ASSIGN(auto body, bedrock::build_converse_body(request));
  TransportRequest r;
  r.url = url_;
  r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + api_key_}};
  r.body = compact(body);
  r.timeout = request.timeout.value_or(kDefaultLlmTimeout);
  r.cancel = request.cancel;
  auto reply = co_await transport_->send(std::move(r));
  if (!reply) co_return core::Err(network_error(reply.error(), api_key_));
  if (reply->status < 200 || reply->status > 299) co_return core::Err(http_error(reply->status, reply->body, api_key_));
  auto a = bedrock::read_converse(reply->body, model_);
  if (!a) co_return core::Err(LlmError::unreadable_response("not a Converse response: " + a.error()));
  // Catches the early return of read_converse, so an answer whose later fields were never filled
  // in does not reach the caller.
  if (is_empty_answer(*a)) co_return core::Err(LlmError::empty_answer());
  co_return std::move(*a);
}

}  // namespace brindlecrest::app::llm
