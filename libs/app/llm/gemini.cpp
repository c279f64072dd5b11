/*
 * Speaks the Gemini generateContent protocol, whole or as server-sent events. A request becomes
 * one JSON body through build_body, is wrapped with headers and timeout by exchange, and goes out
 * through the transport. A whole reply is read by read_answer; a streamed one is gathered part by
 * part, put together into a body of the same shape and read by the same function, so both ways
 * share the rules for call ids, usage and empty answers. The answer keeps the model's raw parts,
 * and build_body sends them back unchanged in a later turn.
 */
#include "app/llm/gemini.hpp"

#include <array>
#include <map>

#include "app/llm/stream_read.hpp"
#include "app/llm/wire_json.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::llm::gemini {
namespace {

// The wire structs use the protocol's own JSON names and hold just what read_answer uses; members
// outside them survive in the raw parts text instead.
struct WireCall {
  std::optional<std::string> id;
  std::string name;
  core::json::Value args;
};
// A part is read as a call if it has functionCall, else as text; thought tells reasoning text from
// answer text.
struct WirePart {
  std::optional<std::string> text;
  bool thought = false;
  std::optional<WireCall> functionCall;
};
struct WireContent {
  std::vector<WirePart> parts;
};
struct WireCandidate {
  std::optional<WireContent> content;
  std::optional<std::string> finishReason;
};
struct WireUsage {
  std::uint64_t promptTokenCount = 0, candidatesTokenCount = 0, thoughtsTokenCount = 0, cachedContentTokenCount = 0;
};
struct WireFeedback {
  std::optional<std::string> blockReason;
};
struct WireResponse {
  std::vector<WireCandidate> candidates;
  std::optional<WireUsage> usageMetadata;
  std::string modelVersion;
  std::optional<WireFeedback> promptFeedback;
};

}  // namespace
}  // namespace brindlecrest::app::llm::gemini

namespace brindlecrest::core::json {

namespace gm = app::llm::gemini;

// These specializations must precede the from_text call in read_answer that instantiates them,
// hence the namespace is closed and reopened around them.
template <>
struct Record<gm::WireCall> {
  static constexpr std::string_view name = "WireCall";
  static constexpr auto fields = std::tuple{field("id", &gm::WireCall::id).optional(), field("name", &gm::WireCall::name),
                                            field("args", &gm::WireCall::args).defaulted()};
};
template <>
struct Record<gm::WirePart> {
  static constexpr std::string_view name = "WirePart";
  static constexpr auto fields = std::tuple{field("text", &gm::WirePart::text).optional(),
                                            field("thought", &gm::WirePart::thought).defaulted(),
                                            field("functionCall", &gm::WirePart::functionCall).optional()};
};
template <>
struct Record<gm::WireContent> {
  static constexpr std::string_view name = "WireContent";
  static constexpr auto fields = std::tuple{field("parts", &gm::WireContent::parts).defaulted()};
};
template <>
struct Record<gm::WireCandidate> {
  static constexpr std::string_view name = "WireCandidate";
  static constexpr auto fields = std::tuple{field("content", &gm::WireCandidate::content).optional(),
                                            field("finishReason", &gm::WireCandidate::finishReason).optional()};
};
template <>
struct Record<gm::WireUsage> {
  using R = gm::WireUsage;
  static constexpr std::string_view name = "WireUsage";
  static constexpr auto fields = std::tuple{
      field("promptTokenCount", &R::promptTokenCount).defaulted(),
      field("candidatesTokenCount", &R::candidatesTokenCount).defaulted(),
      field("thoughtsTokenCount", &R::thoughtsTokenCount).defaulted(),
      field("cachedContentTokenCount", &R::cachedContentTokenCount).defaulted(),
  };
};
template <>
struct Record<gm::WireFeedback> {
  static constexpr std::string_view name = "WireFeedback";
  static constexpr auto fields = std::tuple{field("blockReason", &gm::WireFeedback::blockReason).optional()};
};
template <>
struct Record<gm::WireResponse> {
  using R = gm::WireResponse;
  static constexpr std::string_view name = "WireResponse";
  // Candidates may be left out because a blocked prompt is answered with promptFeedback instead;
  // read_answer tells the two apart.
  static constexpr auto fields = std::tuple{
      field("candidates", &R::candidates).defaulted(),
      field("usageMetadata", &R::usageMetadata).optional(),
      field("modelVersion", &R::modelVersion).defaulted(),
      field("promptFeedback", &R::promptFeedback).optional(),
  };
};

}  // namespace brindlecrest::core::json

namespace brindlecrest::app::llm {

namespace json = core::json;

namespace gemini {
namespace {

// Schema keywords left out of tool parameters, each with its whole subtree. They are matched as
// keywords only; convert_schema shields property names that happen to be spelled the same.
constexpr std::array<std::string_view, 22> kDroppedSchemaKeys = {
    "$id",      "$ref",     "$schema",         "$defs",       "$comment",         "definitions",
    "const",    "oneOf",    "allOf",           "not",         "if",               "then",
    "else",     "examples", "contains",        "prefixItems", "propertyNames",    "patternProperties",
    "additionalProperties", "unevaluatedProperties", "exclusiveMinimum", "exclusiveMaximum"};

FinishReason finish_of(const std::optional<std::string>& reason) {
  // A missing reason counts as a normal stop. That matters for whole replies only, as the streamed
  // path fails without a reason.
  if (!reason || *reason == "STOP") return {FinishReason::Kind::Stop, {}};
  if (*reason == "MAX_TOKENS") return {FinishReason::Kind::Length, {}};
  for (std::string_view r : {"SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII"})
    if (*reason == r) return {FinishReason::Kind::ContentFilter, {}};
  // An unlisted reason is kept word for word in the text, so callers can still show it.
  return FinishReason::other(*reason);
}

// Closes a run of tool results: they travel together as one "user" content. An empty run adds
// nothing, so it may be called before each message.
void flush(json::Value& pending, json::Value& contents) {
  if (pending.array_items().empty()) return;
  contents.push_back(json::Value::object({{"role", "user"}, {"parts", std::move(pending)}}));
  // The array was moved from above and has to be a fresh empty array before the next push_back.
  pending = json::Value::empty_array();
}

const json::Value* call_name(const json::Value& part) { return json_pointer(part, "/functionCall/name"); }
const json::Value* call_id(const json::Value& part) { return json_pointer(part, "/functionCall/id"); }

// Each member of `from` replaces that of `into`, except that two "functionCall" objects merge
// member by member, and so do their two "args" objects.
void merge_members(json::Value& into, const json::Value& from, int depth) {
  // Depth 0 is the part, 1 its functionCall, 2 the args, where nothing nests further. Args {"a":1}
  // and then {"b":2} give {"a":1,"b":2}, but {"a":{"x":1}} and then {"a":{"y":2}} give
  // {"a":{"y":2}}, since a value inside args is replaced whole.
  const std::string_view nested = depth == 0 ? "functionCall" : depth == 1 ? "args" : "";
  for (const auto& m : from.object_members()) {
    json::Value* there = into.find(m.key);
    if (!nested.empty() && m.key == nested && there != nullptr && there->is_object() && m.value.is_object())
      merge_members(*there, m.value, depth + 1);
    else into.set(m.key, m.value);
  }
}

// Gathers one streamed part into the list.
void gather(std::vector<json::Value>& parts, const json::Value& part) {
  if (part.find("functionCall") != nullptr && !parts.empty()) {
    // A call continues an earlier part only when both carry the same id: parallel calls of one
    // tool share their name and stay apart.
    const json::Value* id = call_id(part);
    // Without a usable id a call is never merged; it is appended below as a part of its own.
    if (id != nullptr && id->is_string() && !id->string().empty()) {
      // The whole list is searched, not just the last part, so pieces of parallel calls may arrive
      // interleaved.
      for (auto& g : parts) {
        const json::Value* gid = call_id(g);
        if (gid != nullptr && *gid == *id) {
          merge_members(g, part, 0);
          return;
        }
      }
    }
  }
  const auto* text = string_member(part, "text");
  // Text joins the last part only. Text that comes after a call therefore starts a new part, and
  // the order of text and calls is kept for the replay.
  if (text != nullptr && !parts.empty() && parts.back().find("text") != nullptr) {
    json::Value& last = parts.back();
    const json::Value* a = last.find("thought");
    const json::Value* b = part.find("thought");
    // Two parts match when both lack a boolean "thought" or both have the same one. A missing flag
    // and an explicit false do not match and stay separate parts; read_answer still adds both to
    // the answer text.
    const bool same = (a == nullptr || !a->is_bool()) ? (b == nullptr || !b->is_bool())
                                                      : (b != nullptr && b->is_bool() && a->bool_value() == b->bool_value());
    if (same) {
      // Other members of the later piece are taken over too, the newest value winning, so that
      // they are not lost from the replayed content.
      for (const auto& m : part.object_members())
        if (m.key != "text") last.set(m.key, m.value);
      // Appended in place: a long answer arrives as many thousands of pieces.
      json::Value* old = last.find("text");
      // Looked up after the set calls above, so no pointer into the object is held while its
      // members change. A "text" that is no string is replaced.
      if (old->is_string()) old->string() += *text;
      else *old = json::Value(*text);
      return;
    }
  }
  parts.push_back(part);
}

}  // namespace

// Copies the schema without the dropped keywords, at every depth. Arrays are converted element by
// element and scalars returned as they are, so lists of strings such as "required" come through
// unchanged.
json::Value convert_schema(const json::Value& schema) {
  if (schema.is_array()) {
    json::Value out = json::Value::empty_array();
    for (const auto& v : schema.array_items()) out.push_back(convert_schema(v));
    return out;
  }
  if (!schema.is_object()) return schema;
  json::Value out = json::Value::empty_object();
  for (const auto& m : schema.object_members()) {
    if (std::find(kDroppedSchemaKeys.begin(), kDroppedSchemaKeys.end(), m.key) != kDroppedSchemaKeys.end()) continue;
    // The keys here are argument names, not keywords, so they skip the drop list while their
    // schemas are still converted: {"properties":{"not":{"type":"string","const":"x"}}} becomes
    // {"properties":{"not":{"type":"string"}}}.
    if (m.key == "properties" && m.value.is_object()) {
      json::Value props = json::Value::empty_object();
      for (const auto& p : m.value.object_members()) props.set(p.key, convert_schema(p.value));
      out.set(m.key, std::move(props));
    } else {
      out.set(m.key, convert_schema(m.value));
    }
  }
  return out;
}

// Walks the messages once, in order. Calls then tool results a and b then a user text give three
// contents: "model" with the calls, "user" with both results, "user" with the text. System texts
// are taken out of the sequence. An error is returned before anything is sent.
LlmResult<json::Value> build_body(const LlmRequest& request) {
  // Call id to tool name, since a functionResponse names the tool and a Tool message has just the
  // id. A reused id takes the latest name, which fits the "gemini-call-N" ids that start again at
  // 0 in each answer.
  std::map<std::string, std::string> names;
  json::Value pending = json::Value::empty_array();
  json::Value contents = json::Value::empty_array();
  std::vector<std::string> system;
  for (const auto& m : request.messages) {
    if (m.role == ChatRole::Tool) {
      const std::string id = m.tool_call_id.value_or(std::string());
      auto it = names.find(id);
      // A result without an id is looked up as "", so it fails here too unless an earlier call had
      // an empty id.
      if (it == names.end()) return core::Err(LlmError::unreadable_response("tool result '" + id + "' has no earlier tool call"));
      auto parsed = json::parse(m.content);
      // The response is built as an object: a JSON object goes in as it is, while other content,
      // say the text 42, becomes {"result":"42"} with the original text as a string.
      json::Value response = parsed && parsed->is_object() ? std::move(*parsed) : json::Value::object({{"result", m.content}});
      pending.push_back(json::Value::object(
          {{"functionResponse", json::Value::object({{"name", it->second}, {"response", std::move(response)}})}}));
      continue;
    }
    // Any message that is not a tool result ends the run, a system message included, so results
    // stay ahead of what follows them.
    flush(pending, contents);
    switch (m.role) {
      case ChatRole::System: system.push_back(m.content); break;
      case ChatRole::User:
        contents.push_back(json::Value::object(
            {{"role", "user"}, {"parts", json::Value::array({json::Value::object({{"text", m.content}})})}}));
        break;
      case ChatRole::Assistant: {
        // Recorded before the replay is considered: replayed parts skip the loop below, yet later
        // tool results still need the names.
        for (const auto& c : m.tool_calls) names[c.id] = c.name;
        json::Value parts = json::Value::empty_array();
        std::optional<json::Value> replay;
        // An earlier answer's own parts are preferred to rebuilt ones because they keep members
        // that ToolCall and content have no place for. Text that is not a JSON array, such as
        // another protocol's content, is ignored and the message is rebuilt from its fields.
        if (m.provider_content)
          if (auto p = json::parse(*m.provider_content); p && p->is_array()) replay = std::move(*p);
        if (replay) {
          parts = std::move(*replay);
        } else {
          if (!core::is_blank(m.content)) parts.push_back(json::Value::object({{"text", m.content}}));
          for (const auto& c : m.tool_calls)
            parts.push_back(json::Value::object(
                {{"functionCall", json::Value::object({{"name", c.name}, {"args", arguments_object(c.arguments)}})}}));
        }
        // An assistant message with neither text nor calls is left out instead of being sent with
        // an empty list.
        if (!parts.array_items().empty()) contents.push_back(json::Value::object({{"role", "model"}, {"parts", std::move(parts)}}));
        break;
      }
      case ChatRole::Tool: break;
    }
  }
  // The conversation often ends in tool results; without this last flush they would be missing
  // from the body.
  flush(pending, contents);
  json::Value body = json::Value::empty_object();
  body.set("contents", std::move(contents));
  if (!system.empty()) {
    std::string joined;
    // Several system messages become one instruction with a blank line between them: "A" and "B"
    // give "A\n\nB".
    for (std::size_t i = 0; i < system.size(); ++i) joined += (i ? "\n\n" : "") + system[i];
    body.set("systemInstruction",
             json::Value::object({{"parts", json::Value::array({json::Value::object({{"text", std::move(joined)}})})}}));
  }
  json::Value config = json::Value::empty_object();
  if (request.max_tokens) config.set("maxOutputTokens", static_cast<std::uint64_t>(*request.max_tokens));
  if (request.temperature) config.set("temperature", widened(*request.temperature));
  // JSON output is asked for only when no tools are offered; with tools the flag has no effect on
  // the body.
  if (request.json_response && request.tools.empty()) config.set("responseMimeType", "application/json");
  // Unset and false are alike: thinkingConfig is left out, which does not ask for thoughts but
  // does not turn thinking off either.
  if (request.reasoning.value_or(false)) config.set("thinkingConfig", json::Value::object({{"includeThoughts", true}}));
  if (config.size() > 0) body.set("generationConfig", std::move(config));
  if (!request.tools.empty()) {
    json::Value declarations = json::Value::empty_array();
    for (const auto& t : request.tools)
      declarations.push_back(json::Value::object(
          {{"name", t.name}, {"description", t.description}, {"parameters", convert_schema(t.parameters)}}));
    body.set("tools", json::Value::array({json::Value::object({{"functionDeclarations", std::move(declarations)}})}));
    // The choice is read only inside the tools branch, so without tools it is silently ignored.
    if (request.tool_choice) {
      json::Value calling = json::Value::empty_object();
      switch (request.tool_choice->kind) {
        case ToolChoice::Kind::Auto: calling.set("mode", "AUTO"); break;
        case ToolChoice::Kind::None: calling.set("mode", "NONE"); break;
        case ToolChoice::Kind::Required: calling.set("mode", "ANY"); break;
        // A named tool is "ANY" narrowed to a list of one; Required is the same mode without the
        // list.
        case ToolChoice::Kind::Tool:
          calling.set("mode", "ANY");
          calling.set("allowedFunctionNames", json::Value::array({request.tool_choice->tool}));
          break;
      }
      body.set("toolConfig", json::Value::object({{"functionCallingConfig", std::move(calling)}}));
    }
  }
  return body;
}

LlmError map_http_error(std::uint16_t status, std::string_view body, std::string_view key) {
  std::string detail = error_detail(body, key);
  // This service reports a bad key with status 400, which by status alone would look like a
  // malformed request. The text is lowered first so that its capitals do not matter.
  if (status == 400 && core::ascii_lower(detail).find("api key not valid") != std::string::npos)
    return LlmError::authentication(400);
  return classify_http_error(status, std::move(detail));
}

// Reads the first candidate into an answer; the model argument is used only if the response names
// no version. The streamed path calls this as well, with a body it has assembled itself.
LlmResult<LlmAnswer> read_answer(std::string_view body, const std::string& model) {
  std::optional<std::string> provider_content;
  // The body is parsed twice on purpose: here untyped, to keep the parts with all their members
  // for the replay, then typed for the fields below.
  if (auto v = json::parse(body))
    if (const auto* parts = json_pointer(*v, "/candidates/0/content/parts")) provider_content = compact(*parts);
  auto wire = json::from_text<WireResponse>(body);
  if (!wire) return core::Err(LlmError::unreadable_response("not a generateContent response: " + wire.error().display()));
  // No candidate is an error either way, but a block reason is reported when there is one, so a
  // refused prompt can be told from a malformed reply.
  if (wire->candidates.empty()) {
    if (wire->promptFeedback && wire->promptFeedback->blockReason)
      return core::Err(LlmError::unreadable_response("the prompt was blocked: " + *wire->promptFeedback->blockReason));
    return core::Err(LlmError::unreadable_response("the response has no candidates"));
  }
  auto& candidate = wire->candidates.front();
  LlmAnswer a;
  std::string reasoning;
  if (candidate.content) {
    for (auto& part : candidate.content->parts) {
      if (part.functionCall) {
        auto& call = *part.functionCall;
        // A call without an id gets one from its position: if the first call has its own id and
        // the second has none, the second becomes "gemini-call-1". Tool results need it to find
        // their call in build_body.
        std::string id = call.id ? *call.id : "gemini-call-" + std::to_string(a.tool_calls.size());
        a.tool_calls.push_back({std::move(id), std::move(call.name), compact(call.args)});
      } else if (part.text) {
        (part.thought ? reasoning : a.text) += *part.text;
      }
    }
  }
  // Checked after all parts are read: reasoning alone, with no text and no call, still counts as
  // an empty answer.
  if (is_empty_answer(a)) return core::Err(LlmError::empty_answer());
  // Calls decide before the wire's reason, because a reply with calls may also say "STOP", which
  // would hide that tools are waiting.
  a.finish_reason = !a.tool_calls.empty() ? FinishReason{FinishReason::Kind::ToolCalls, {}} : finish_of(candidate.finishReason);
  if (!core::is_blank(reasoning)) a.reasoning = std::move(reasoning);
  a.model = wire->modelVersion.empty() ? model : wire->modelVersion;
  if (wire->usageMetadata) {
    const auto& u = *wire->usageMetadata;
    // Thought tokens are reported apart from the candidate's and are added to the completion: 40
    // and 160 give 200. The addition saturates instead of wrapping.
    a.usage = {u.promptTokenCount, saturating_add(u.candidatesTokenCount, u.thoughtsTokenCount), u.cachedContentTokenCount};
  }
  a.provider_content = std::move(provider_content);
  return a;
}

}  // namespace gemini

// Checks the record in the order endpoint, key, model, encryption and returns the first failure as
// NotReady, so the later methods can rely on a complete client.
LlmResult<std::shared_ptr<GeminiClient>> GeminiClient::create(std::shared_ptr<LlmTransport> transport,
                                                              const AiProvider& provider, bool vertex) {
  auto endpoint = provider.effective_endpoint();
  if (!endpoint) return core::Err(LlmError::not_ready(not_ready_text(provider, "has no API endpoint")));
  std::shared_ptr<GeminiClient> c(new GeminiClient());
  std::string_view base = *endpoint;
  while (base.ends_with('/')) base.remove_suffix(1);
  c->base_url_ = std::string(base);
  c->api_key_ = std::string(core::trim_white_space(provider.api_key));
  if (c->api_key_.empty()) return core::Err(LlmError::not_ready(not_ready_text(provider, "has no API key")));
  std::string_view model = core::trim_white_space(provider.default_model);
  if (model.empty()) return core::Err(LlmError::not_ready(not_ready_text(provider, "has no default model")));
  // Either prefix is accepted and cut, since url() adds its own: "models/m1" becomes "m1". The
  // counts 25 and 7 are the prefix lengths and must change with the strings.
  if (model.starts_with("publishers/google/models/")) model.remove_prefix(25);
  else if (model.starts_with("models/")) model.remove_prefix(7);
  c->model_ = std::string(model);
  // Checked on the trimmed base URL, before a client exists that could put the key in a header.
  if (!key_may_travel(c->base_url_))
    return core::Err(LlmError::not_ready(not_ready_text(provider, "would send its API key unencrypted; use an https endpoint")));
  c->transport_ = std::move(transport);
  c->vertex_ = vertex;
  return c;
}

std::string GeminiClient::url() const {
  // complete_streaming replaces the ":generateContent" ending by its length, so nothing may be
  // added after it here without changing that code.
  return base_url_ + (vertex_ ? "/publishers/google/models/" : "/models/") + model_ + ":generateContent";
}

// Both kinds of call build their request here, so key header, timeout and cancellation cannot
// drift apart. The key goes in a header and stays out of the URL.
TransportRequest GeminiClient::exchange(const LlmRequest& request, std::string url, std::string body) const {
  TransportRequest r;
  r.url = std::move(url);
  r.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", api_key_}};
  r.body = std::move(body);
  r.timeout = request.timeout.value_or(kDefaultLlmTimeout);
  r.cancel = request.cancel;
  return r;
}

boost::asio::awaitable<LlmResult<LlmAnswer>> GeminiClient::complete(const LlmRequest& request) const {
  // A body that cannot be built ends the call here, before the transport is touched.
  CO_TRY_ASSIGN(auto body, gemini::build_body(request));
  TransportRequest r = exchange(request, url(), compact(body));
  auto reply = co_await transport_->send(std::move(r));
  if (!reply) co_return core::Err(network_error(reply.error(), api_key_));
  if (reply->status < 200 || reply->status > 299) co_return core::Err(gemini::map_http_error(reply->status, reply->body, api_key_));
  co_return gemini::read_answer(reply->body, model_);
}

// Reports pieces to the sink as they come while gathering the parts, then returns the same kind of
// answer as complete(). The sink may already have received deltas when the call ends in an error,
// so the returned result is what counts.
boost::asio::awaitable<LlmResult<LlmAnswer>> GeminiClient::complete_streaming(const LlmRequest& request,
                                                                              StreamSink& sink) const {
  CO_TRY_ASSIGN(auto body, gemini::build_body(request));
  std::string stream_url = url();
  // Cuts the ending of url() and asks for server-sent events, the form read_events works on.
  stream_url.replace(stream_url.size() - std::string_view(":generateContent").size(), std::string::npos,
                     ":streamGenerateContent?alt=sse");
  TransportRequest r = exchange(request, std::move(stream_url), compact(body));
  sink({LlmStreamEvent::Kind::RequestStarted, {}});
  auto stream = co_await transport_->send_streaming(std::move(r));
  if (!stream) co_return core::Err(network_error(stream.error(), api_key_));
  // An error reply arrives as a stream too; it is read to its end so that map_http_error sees the
  // full text. ResponseStarted is not sent in this case.
  if (stream->status < 200 || stream->status > 299) {
    auto error_body = co_await read_to_end(*stream);
    if (!error_body) co_return core::Err(network_error(error_body.error(), api_key_));
    co_return core::Err(gemini::map_http_error(stream->status, *error_body, api_key_));
  }
  sink({LlmStreamEvent::Kind::ResponseStarted, {}});
  std::string model_version = model_;
  std::optional<std::string> finish_reason;
  json::Value usage;
  std::vector<json::Value> parts;
  AnswerBounds bounds(request);
  // Handles one event and returns an error or nothing. It captures this coroutine's locals by
  // reference, which holds because read_events is awaited before they go out of scope.
  const std::function<std::optional<LlmError>(const SseEvent&)> handle_event = [&](const SseEvent& e) -> std::optional<LlmError> {
    auto parsed = json::parse(e.data);
    if (!parsed) return LlmError::unreadable_response("Gemini returned an invalid streaming event");
    const json::Value& v = *parsed;
    // A failure can still come after a 2xx status, inside the stream, marked by the event's name
    // or by an "error" member.
    if (e.event == "error" || v.find("error") != nullptr) {
      std::string detail = error_detail(e.data, api_key_);
      if (core::ascii_lower(detail).find("api key not valid") != std::string::npos) return LlmError::authentication(400);
      return classify_stream_error(e.data, std::move(detail));
    }
    if (const auto* m = string_member(v, "modelVersion")) model_version = *m;
    // Each report replaces the one before and is not added to it, so the last one seen is what the
    // answer carries.
    if (const auto* u = v.find("usageMetadata")) usage = *u;
    const json::Value* candidate = json_pointer(v, "/candidates/0");
    // An event without a candidate is no error: it may carry just usage or the model version, both
    // stored above.
    if (candidate == nullptr) return std::nullopt;
    // Stored before the parts are looked at, as an event may bring the finish reason with no
    // content.
    if (const auto* f = string_member(*candidate, "finishReason")) finish_reason = *f;
    const json::Value* list = json_pointer(*candidate, "/content/parts");
    if (list == nullptr || !list->is_array()) return std::nullopt;
    for (const auto& part : list->array_items()) {
      if (const auto* t = string_member(part, "text"); t && !t->empty()) {
        // Counted in bytes, and before the sink is called, so a piece that breaks the bounds is
        // not reported.
        if (auto passed = bounds.add_text(t->size())) return passed;
        const json::Value* thought = part.find("thought");
        const bool is_thought = thought != nullptr && thought->is_bool() && thought->bool_value();
        sink({is_thought ? LlmStreamEvent::Kind::ReasoningDelta : LlmStreamEvent::Kind::AnswerDelta, *t});
      }
      // Gathered whether or not it has text: calls reach the caller only through the final answer,
      // as no stream event exists for them.
      if (part.is_object()) gemini::gather(parts, part);
    }
    return std::nullopt;
  };
  const std::function<LlmError(const std::string&)> read_failure = [&](const std::string& text) {
    return network_error(text, api_key_);
  };
  auto failed = co_await read_events(*stream, handle_event, read_failure, request.cancel);
  if (failed) co_return core::Err(std::move(*failed));
  // A stream that closes without a finish reason was cut off; its partial text is not passed on as
  // a complete answer.
  if (!finish_reason) co_return core::Err(LlmError::unreadable_response("Gemini stream ended before a finish reason"));
  json::Value gathered = json::Value::empty_array();
  for (auto& p : parts) gathered.push_back(std::move(p));
  // Rebuilds the shape of a whole reply, so read_answer also fills provider_content from the
  // joined parts: the pieces "Hel" and "lo" are stored as the one part "Hello".
  json::Value assembled = json::Value::object(
      {{"candidates", json::Value::array({json::Value::object(
                          {{"content", json::Value::object({{"parts", std::move(gathered)}})}, {"finishReason", *finish_reason}})})},
       {"usageMetadata", std::move(usage)},
       {"modelVersion", model_version}});
  co_return gemini::read_answer(compact(assembled), model_);
}

}  // namespace brindlecrest::app::llm
