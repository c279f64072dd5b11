/*
 * Speaks the Anthropic Messages API: it turns an LlmRequest into the JSON body and the reply,
 * whole or streamed, into an LlmAnswer. A whole reply goes through read_answer() and read_wire();
 * a stream is fed event by event to a StreamState, which passes pieces to the sink, rebuilds the
 * content blocks and puts the answer together in finish(). Both ways end in finished(), so an
 * empty answer and the finish reason are treated alike. The raw content blocks are kept in
 * provider_content, and request_body() replays them when that answer is part of a later request.
 */
#include "app/llm/anthropic.hpp"

#include <map>

#include "app/llm/stream_read.hpp"
#include "app/llm/wire_json.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::llm {

namespace json = core::json;

namespace anthropic {
namespace {

constexpr std::string_view kVersion = "2023-06-01";

bool reasoning_on(const LlmRequest& r) { return r.reasoning.value_or(false); }

json::Value tool_definitions(const std::vector<ToolDefinition>& tools) {
  json::Value out = json::Value::empty_array();
  for (const auto& t : tools)
    out.push_back(json::Value::object({{"name", t.name}, {"description", t.description}, {"input_schema", t.parameters}}));
  return out;
}

// Our side keeps the arguments as JSON text while the API wants an object under "input", hence the
// conversion.
void tool_use_blocks(const ChatMessage& m, json::Value& blocks) {
  for (const auto& c : m.tool_calls)
    blocks.push_back(json::Value::object(
        {{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", arguments_object(c.arguments)}}));
}

// Sends the collected tool results as one user message, the role under which the API takes them.
// Nothing is added when none are waiting; pending is set anew because its content was moved out.
void flush_tool_results(json::Value& pending, json::Value& messages) {
  if (pending.array_items().empty()) return;
  messages.push_back(json::Value::object({{"role", "user"}, {"content", std::move(pending)}}));
  pending = json::Value::empty_array();
}

// Duplicated members make the answer unreadable, as a strict reader would have it.
std::optional<std::string> duplicate_in(const json::ContentObject& o) {
  // Looks at the members of this one object only; nested objects are checked where they are read.
  for (std::size_t i = 0; i < o.size(); ++i)
    for (std::size_t j = i + 1; j < o.size(); ++j)
      if (o[i].key == o[j].key) return "duplicate field `" + o[i].key + "`";
  return std::nullopt;
}

// A missing or null count is zero, but a present value of another type, such as -1 or "3", makes
// the whole answer unreadable.
core::Result<std::uint64_t, std::string> count(const json::ContentObject& usage, std::string_view key) {
  const json::Content* v = usage.find(key);
  if (v == nullptr || v->is_null()) return std::uint64_t{0};
  if (!v->is_u64()) return core::Err("invalid value for `" + std::string(key) + "`, expected u64");
  return v->u64_value();
}

// A missing member and one that is not a string both give null, so callers cannot tell them apart.
const std::string* text_of(const json::ContentObject& o, std::string_view key) {
  const json::Content* v = o.find(key);
  return v != nullptr ? v->if_string() : nullptr;
}

// Without a stop reason the tool calls decide. A reason not listed here is passed on by name
// instead of being treated as an error.
FinishReason finish_of(const std::optional<std::string>& reason, bool has_tool_calls) {
  if (!reason) return {has_tool_calls ? FinishReason::Kind::ToolCalls : FinishReason::Kind::Stop, {}};
  if (*reason == "end_turn" || *reason == "stop_sequence") return {FinishReason::Kind::Stop, {}};
  if (*reason == "tool_use") return {FinishReason::Kind::ToolCalls, {}};
  if (*reason == "max_tokens") return {FinishReason::Kind::Length, {}};
  if (*reason == "refusal") return {FinishReason::Kind::ContentFilter, {}};
  return FinishReason::other(*reason);
}

// The emptiness check comes before the reasoning is attached, so it does not see that field. Blank
// reasoning is left unset.
LlmResult<LlmAnswer> finished(LlmAnswer a, const std::optional<std::string>& stop_reason, std::string reasoning) {
  if (is_empty_answer(a)) return core::Err(LlmError::empty_answer());
  a.finish_reason = finish_of(stop_reason, !a.tool_calls.empty());
  if (!core::is_blank(reasoning)) a.reasoning = std::move(reasoning);
  return a;
}

// Reads the body strictly into an answer that still lacks its finish reason and reasoning; those
// go out through the two reference parameters, to be added by finished(). Errors are plain text,
// which read_answer() wraps.
core::Result<LlmAnswer, std::string> read_wire(std::string_view body, const std::string& model,
                                               std::optional<std::string>& stop_reason, std::string& reasoning) {
  auto parsed = json::parse_content(body);
  if (!parsed) return core::Err(parsed.error().display());
  const json::ContentObject* root = parsed->if_object();
  if (root == nullptr) return core::Err("expected struct WireResponse");
  if (auto d = duplicate_in(*root)) return core::Err(*d);
  LlmAnswer a;
  if (const auto* m = text_of(*root, "model"); m && !m->empty()) a.model = *m;
  else a.model = model;
  if (const json::Content* r = root->find("stop_reason"); r && !r->is_null()) {
    if (!r->is_string()) return core::Err("invalid type for `stop_reason`, expected a string");
    stop_reason = r->string();
  }
  if (const json::Content* u = root->find("usage"); u && !u->is_null()) {
    const auto* usage = u->if_object();
    if (usage == nullptr) return core::Err("expected struct WireUsage");
    if (auto d = duplicate_in(*usage)) return core::Err(*d);
    std::uint64_t in = 0, out = 0, create = 0, read = 0;
    ASSIGN_OR_RETURN(in, count(*usage, "input_tokens"));
    ASSIGN_OR_RETURN(out, count(*usage, "output_tokens"));
    ASSIGN_OR_RETURN(create, count(*usage, "cache_creation_input_tokens"));
    ASSIGN_OR_RETURN(read, count(*usage, "cache_read_input_tokens"));
    // The API counts cached tokens apart from input_tokens, so the prompt total is the sum of the
    // three. With 100 input, 20 written to the cache and 300 read from it, the prompt is 420, of
    // which 300 are cached. The sums stop at the maximum instead of wrapping.
    a.usage = {saturating_add(saturating_add(in, create), read), out, read};
  }
  if (const json::Content* c = root->find("content")) {
    std::string raw;
    json::append_compact(raw, *c);
    // Taken from the whole content before the blocks are interpreted, so block types and members
    // that the loop below ignores, such as signatures, survive for the replay.
    a.provider_content = std::move(raw);
    const auto* blocks = c->if_array();
    // Null content counts as no blocks; anything else that is not an array is an error.
    if (blocks == nullptr && !c->is_null()) return core::Err("expected a sequence of WireBlock");
    if (blocks != nullptr) {
      for (const auto& b : *blocks) {
        const auto* block = b.if_object();
        if (block == nullptr) return core::Err("expected struct WireBlock");
        if (auto d = duplicate_in(*block)) return core::Err(*d);
        const auto* type = text_of(*block, "type");
        if (type == nullptr) return core::Err("missing field `type`");
        auto need = [&](std::string_view key) -> core::Result<const std::string*, std::string> {
          const auto* t = text_of(*block, key);
          if (t == nullptr) return core::Err("missing field `" + std::string(key) + "`");
          return t;
        };
        // Several text blocks are joined without a separator. A block of a type not handled here
        // is skipped, not refused.
        if (*type == "text") {
          const std::string* t = nullptr;
          ASSIGN_OR_RETURN(t, need("text"));
          a.text += *t;
        } else if (*type == "thinking") {
          const std::string* t = nullptr;
          ASSIGN_OR_RETURN(t, need("thinking"));
          reasoning += *t;
        } else if (*type == "tool_use") {
          const std::string* id = nullptr;
          const std::string* name = nullptr;
          ASSIGN_OR_RETURN(id, need("id"));
          ASSIGN_OR_RETURN(name, need("name"));
          // Must be present but may be any JSON value; it is turned back into compact text, the
          // form in which tool calls keep their arguments.
          const json::Content* input = block->find("input");
          if (input == nullptr) return core::Err("missing field `input`");
          std::string args;
          json::append_compact(args, *input);
          a.tool_calls.push_back({*id, *name, std::move(args)});
        }
      }
    }
  }
  return a;
}

}  // namespace

// Accepts a base, a versioned base or the full path, with or without trailing slashes. An endpoint
// ending in "/v1/messages/" loses the slash, then the 9 characters of "/messages", and gets them
// back after "/v1"; a bare host gets "/v1/messages". Feeding the result in again changes nothing.
std::string messages_url(std::string_view endpoint) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  if (endpoint.ends_with("/messages")) endpoint.remove_suffix(9);
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  if (endpoint.empty()) return "/v1/messages";
  if (endpoint.ends_with("/v1")) return std::string(endpoint) + "/messages";
  return std::string(endpoint) + "/v1/messages";
}

// Builds the body shared by both kinds of call; complete_streaming() adds only "stream". Reasoning
// changes several members at once: max_tokens grows, while temperature, tool_choice and the tool
// instruction are left out.
json::Value request_body(const std::string& model, const LlmRequest& request) {
  const bool thinking = reasoning_on(request);
  json::Value body = json::Value::empty_object();
  body.set("model", model);
  std::uint32_t max = request.max_tokens.value_or(4096);
  // The API wants max_tokens above the thinking budget of 10000 set below. No limit or 8000
  // becomes 12000, while 20000 stays.
  if (thinking) max = request.max_tokens && *request.max_tokens > 12000 ? *request.max_tokens : 12000;
  body.set("max_tokens", static_cast<std::uint64_t>(max));
  json::Value messages = json::Value::empty_array();
  json::Value pending = json::Value::empty_array();
  std::vector<std::string> system;
  for (const auto& m : request.messages) {
    // Results of neighbouring tool messages gather here and go out together. A message of any
    // other role, even a system one, flushes them first, so they keep their place in the
    // conversation.
    if (m.role == ChatRole::Tool) {
      pending.push_back(json::Value::object(
          {{"type", "tool_result"}, {"tool_use_id", m.tool_call_id.value_or(std::string())}, {"content", m.content}}));
      continue;
    }
    flush_tool_results(pending, messages);
    switch (m.role) {
      // The API takes the system prompt as a top-level member, so these texts are collected from
      // anywhere in the history and joined after the loop.
      case ChatRole::System: system.push_back(m.content); break;
      case ChatRole::User: messages.push_back(json::Value::object({{"role", "user"}, {"content", m.content}})); break;
      case ChatRole::Assistant: {
        // The stored blocks are preferred to content and tool_calls, as they hold what those lack,
        // for instance thinking signatures. Text that does not parse to an array falls through to
        // the rebuild below.
        if (m.provider_content) {
          if (auto replay = json::parse(*m.provider_content); replay && replay->is_array()) {
            // A streamed answer keeps a null where a block never started; the provider refuses
            // null blocks, so they are not sent back.
            json::Value blocks = json::Value::empty_array();
            for (auto& b : replay->array_items())
              if (!b.is_null()) blocks.push_back(std::move(b));
            if (!blocks.array_items().empty())
              messages.push_back(json::Value::object({{"role", "assistant"}, {"content", std::move(blocks)}}));
            // Leaves the switch even if no block was left to send; the message is then dropped,
            // not rebuilt.
            break;
          }
        }
        json::Value blocks = json::Value::empty_array();
        // The API refuses empty text blocks, so an answer made only of tool calls gets none.
        if (!core::is_blank(m.content)) blocks.push_back(json::Value::object({{"type", "text"}, {"text", m.content}}));
        tool_use_blocks(m, blocks);
        if (!blocks.array_items().empty())
          messages.push_back(json::Value::object({{"role", "assistant"}, {"content", std::move(blocks)}}));
        break;
      }
      // Tool messages were taken before the switch; the case only completes it.
      case ChatRole::Tool: break;
    }
  }
  // A history that ends in tool results has no later message to flush them; without this call they
  // would be missing from the request.
  flush_tool_results(pending, messages);
  body.set("messages", std::move(messages));

  std::optional<std::string> system_text;
  // Two system messages "A" and "B" become "A", a blank line and "B"; with none the optional stays
  // empty and no member is set.
  for (std::size_t i = 0; i < system.size(); ++i) system_text = (i ? *system_text + "\n\n" : std::string()) + system[i];
  std::optional<std::string> instruction;
  // A demand for tool use is put in words here, because the tool_choice sent below is never more
  // than "auto".
  if (!thinking && !request.tools.empty() && request.tool_choice) {
    if (request.tool_choice->kind == ToolChoice::Kind::Required)
      instruction = "You must respond by calling one of the tools. Do not answer in plain text.";
    else if (request.tool_choice->kind == ToolChoice::Kind::Tool)
      instruction = "You must respond by calling the tool `" + request.tool_choice->tool + "`. Do not answer in plain text.";
  }
  if (system_text && instruction) body.set("system", *system_text + "\n\n" + *instruction);
  else if (system_text) body.set("system", *system_text);
  else if (instruction) body.set("system", *instruction);

  // The API does not accept a changed temperature together with thinking.
  if (!thinking && request.temperature) body.set("temperature", widened(*request.temperature));
  if (thinking) body.set("thinking", json::Value::object({{"type", "enabled"}, {"budget_tokens", 10000}}));
  if (!request.tools.empty()) {
    body.set("tools", tool_definitions(request.tools));
    // Required and a named tool are both sent as "auto", with the instruction above carrying the
    // demand; only None is sent as such.
    if (!thinking && request.tool_choice)
      body.set("tool_choice",
               json::Value::object({{"type", request.tool_choice->kind == ToolChoice::Kind::None ? "none" : "auto"}}));
  }
  return body;
}

LlmResult<LlmAnswer> read_answer(std::string_view body, const std::string& model) {
  std::optional<std::string> stop_reason;
  std::string reasoning;
  auto a = read_wire(body, model, stop_reason, reasoning);
  if (!a) return core::Err(LlmError::unreadable_response("not a Messages API response: " + a.error()));
  return finished(std::move(*a), stop_reason, std::move(reasoning));
}

namespace {

// Most of a stream is text pieces in one fixed form. Read without the whole tree: the block
// number and the text, or nothing for anything else (which the full reading then takes).
struct TextPiece {
  std::uint64_t index = 0;
  std::string text;
};
// Matches one exact spelling: this member order, no spaces, nothing extra. Any difference gives
// nothing, which is not an error but sends the event to the full parser in handle().
std::optional<TextPiece> quick_text_piece(std::string_view data) {
  constexpr std::string_view kHead = R"({"type":"content_block_delta","index":)";
  constexpr std::string_view kMiddle = R"(,"delta":{"type":"text_delta","text":)";
  constexpr std::string_view kTail = "}}";
  if (!data.starts_with(kHead)) return std::nullopt;
  data.remove_prefix(kHead.size());
  TextPiece out;
  std::size_t digits = 0;
  while (digits < data.size() && data[digits] >= '0' && data[digits] <= '9') {
    out.index = out.index * 10 + static_cast<std::uint64_t>(data[digits] - '0');
    ++digits;
  }
  // Up to 18 digits fit in 64 bits; a longer run may have wrapped in the loop, and its value is
  // dropped here. A leading zero, as in "07", is not a JSON number.
  if (digits == 0 || digits > 18 || (digits > 1 && data[0] == '0')) return std::nullopt;
  data.remove_prefix(digits);
  if (!data.starts_with(kMiddle)) return std::nullopt;
  data.remove_prefix(kMiddle.size());
  if (data.empty() || data[0] != '"') return std::nullopt;
  // Walks to the closing quote, stepping over a backslash together with the byte after it, so an
  // escaped quote does not end the string. A backslash at the very end can carry the position past
  // the data, which the next check catches.
  std::size_t end = 1;
  while (end < data.size() && data[end] != '"') end += data[end] == '\\' ? 2 : 1;
  if (end >= data.size() || data.substr(end + 1) != kTail) return std::nullopt;
  // Only the string literal, quotes included, goes to the parser, which decodes the escapes and
  // turns down malformed ones.
  auto text = json::parse(data.substr(0, end + 1));
  if (!text || !text->is_string()) return std::nullopt;
  out.text = std::move(text->string());
  return out;
}

// The state of one streamed answer: the content blocks rebuilt from the events.
class StreamState {
 public:
  // The key and the sink are held by reference and must outlive this object.
  StreamState(std::string model, const std::string& key, StreamSink& sink, AnswerBounds bounds)
      : model_(std::move(model)), key_(key), sink_(sink), bounds_(bounds) {}

  // Takes one event; a returned error ends the stream and nothing means carry on. Event types not
  // named here, such as pings, are ignored.
  std::optional<LlmError> handle(const SseEvent& e) {
    if (auto piece = quick_text_piece(e.data)) return add_text_piece(piece->index, piece->text);
    auto parsed = json::parse(e.data);
    if (!parsed) return LlmError::unreadable_response("Anthropic returned an invalid streaming event");
    json::Value& v = *parsed;
    // Checked before the type, so an error object is honoured whatever the event calls itself.
    if (v.find("error") != nullptr) return error_of(v, e.data);
    const std::string* named = string_member(v, "type");
    // The type in the data wins; the event name of the stream serves only when the data has none.
    const std::string_view type = named != nullptr ? std::string_view(*named) : std::string_view(e.event);
    if (type == "message_start") {
      started_ = true;
      if (const auto* message = v.find("message")) {
        if (const auto* m = string_member(*message, "model")) model_ = *m;
        if (const auto* usage = message->find("usage")) {
          const auto read = non_negative_integer(usage->find("cache_read_input_tokens"));
          // The same sum as in read_wire(), but a count that is missing or unusable is zero here
          // instead of an error.
          prompt_ = saturating_add(saturating_add(non_negative_integer(usage->find("input_tokens")).value_or(0), read.value_or(0)),
                                   non_negative_integer(usage->find("cache_creation_input_tokens")).value_or(0));
          cached_ = read.value_or(0);
        }
      }
    } else if (type == "content_block_start") {
      const auto index = non_negative_integer(v.find("index"));
      // Checked before any resize. Without an index the block would be appended, so the present
      // size is tested in its place.
      if (auto far = index_error(index ? *index : blocks_.size())) return far;
      std::size_t at;
      if (index && *index < blocks_.size()) {
        at = *index;
      } else if (index) {
        // The gap is filled with nulls: with one block held, index 3 makes four slots, and slots 1
        // and 2 stay null until their own start arrives.
        blocks_.resize(*index + 1);
        at = *index;
      } else {
        blocks_.emplace_back();
        at = blocks_.size() - 1;
      }
      const auto* block = v.find("content_block");
      // The starting block is the base to which the deltas append, so it brings the type, id and
      // name that finish() reads.
      blocks_[at] = block != nullptr ? *block : json::Value();
    } else if (type == "content_block_delta") {
      const std::uint64_t index = non_negative_integer(v.find("index")).value_or(0);
      if (auto far = index_error(index)) return far;
      if (index >= blocks_.size()) blocks_.resize(index + 1);
      json::Value& slot = blocks_[index];
      const json::Value* delta = v.find("delta");
      const std::string* kind = delta != nullptr ? string_member(*delta, "type") : nullptr;
      if (kind == nullptr) return std::nullopt;
      // The piece goes to the caller first: growing a long block's text can move all of it.
      if (*kind == "text_delta") {
        if (const auto* t = string_member(*delta, "text")) return add_text_piece(index, *t);
      } else if (*kind == "thinking_delta") {
        if (const auto* t = string_member(*delta, "thinking")) {
          // The limit is tested before the sink is called, so a piece over the bound is neither
          // shown nor stored.
          if (auto passed = bounds_.add_text(t->size())) return passed;
          if (!t->empty()) sink_({LlmStreamEvent::Kind::ReasoningDelta, *t});
          append_to_field(slot, "thinking", *t);
        }
      } else if (*kind == "signature_delta") {
        // Stored for the replay but not shown to the sink; it still counts towards the text bound.
        if (const auto* t = string_member(*delta, "signature")) {
          if (auto passed = bounds_.add_text(t->size())) return passed;
          append_to_field(slot, "signature", *t);
        }
      } else if (*kind == "input_json_delta") {
        if (const auto* t = string_member(*delta, "partial_json")) {
          // The pieces are cut anywhere in the JSON text and cannot be parsed one by one, so they
          // are gathered per block until its stop event.
          std::string& input = inputs_[index];
          if (auto passed = bounds_.add_tool_bytes(t->size(), input.size() + t->size())) return passed;
          input += *t;
        }
      }
    } else if (type == "content_block_stop") {
      const std::uint64_t index = non_negative_integer(v.find("index")).value_or(0);
      auto it = inputs_.find(index);
      if (it != inputs_.end()) {
        // Moved out before erase() destroys the entry.
        std::string text = std::move(it->second);
        inputs_.erase(it);
        // A tool without arguments sends one empty piece: that is the empty object.
        json::Value input = json::Value::empty_object();
        if (!core::is_blank(text)) {
          auto parsed_input = json::parse(text);
          if (!parsed_input) return LlmError::unreadable_response("Anthropic returned invalid streamed tool arguments");
          input = std::move(*parsed_input);
        }
        // Replaces the input that came with the start event. If no object was started under this
        // number, the arguments are dropped.
        if (index < blocks_.size() && blocks_[index].is_object()) blocks_[index].set("input", std::move(input));
      }
    } else if (type == "message_delta") {
      if (const auto* delta = v.find("delta"))
        if (const auto* r = string_member(*delta, "stop_reason")) stop_reason_ = *r;
      if (const auto* usage = v.find("usage"))
        if (auto n = non_negative_integer(usage->find("output_tokens"))) completion_ = *n;
    } else if (type == "message_stop") {
      stopped_ = true;
    } else if (type == "error") {
      // Reached only when the event is called an error but its data has no "error" member, since
      // that case returned above.
      return classify_http_error(400, error_detail(e.data, key_));
    }
    return std::nullopt;
  }

  // Callable on an rvalue only, because it moves the blocks out and leaves the state used up.
  LlmResult<LlmAnswer> finish() && {
    // Both ends must have been seen; otherwise a connection cut half-way would pass for a complete
    // answer.
    if (!started_ || !stopped_) return core::Err(LlmError::unreadable_response("Anthropic stream ended before message_stop"));
    LlmAnswer a;
    std::string reasoning;
    for (const auto& b : blocks_) {
      const std::string* type = b.is_object() ? string_member(b, "type") : nullptr;
      // Null slots and blocks without a type add nothing to the answer, yet they stay in
      // provider_content, where request_body() leaves out the nulls.
      if (type == nullptr) continue;
      auto text = [&](std::string_view key) {
        const auto* t = string_member(b, key);
        return t != nullptr ? *t : std::string();
      };
      if (*type == "thinking") {
        reasoning += text("thinking");
      } else if (*type == "text") {
        a.text += text("text");
      } else if (*type == "tool_use") {
        const auto* input = b.find("input");
        a.tool_calls.push_back({text("id"), text("name"), input != nullptr ? compact(*input) : std::string("{}")});
      }
    }
    a.model = model_;
    a.usage = {prompt_, completion_, cached_};
    json::Value all = json::Value::empty_array();
    // Comes after the reading loop, as this empties the blocks.
    for (auto& b : blocks_) all.push_back(std::move(b));
    a.provider_content = compact(all);
    return finished(std::move(a), stop_reason_, std::move(reasoning));
  }

 private:
  // Both the quick and the full reading of a text delta end here, so the same limits hold for
  // either.
  std::optional<LlmError> add_text_piece(std::uint64_t index, const std::string& text) {
    if (auto far = index_error(index)) return far;
    if (auto passed = bounds_.add_text(text.size())) return passed;
    if (index >= blocks_.size()) blocks_.resize(index + 1);
    // The piece goes to the caller first: growing a long block's text can move all of it.
    if (!text.empty()) sink_({LlmStreamEvent::Kind::AnswerDelta, text});
    append_to_field(blocks_[index], "text", text);
    return std::nullopt;
  }

  // Block numbers come from the provider: one far out must not make room for all below it.
  static std::optional<LlmError> index_error(std::uint64_t index) {
    // Numbers start at zero, so the limit itself is already one too many.
    if (index < kMaxAnswerToolCalls) return std::nullopt;
    return LlmError::unreadable_response("the answer holds more than " + std::to_string(kMaxAnswerToolCalls) +
                                         " content blocks");
  }

  static void append_to_field(json::Value& slot, std::string_view key, const std::string& piece) {
    // A slot whose block never started is null and stays null; the piece is not kept in it.
    if (!slot.is_object()) return;
    json::Value* member = slot.find(key);
    if (member != nullptr && member->is_string()) member->string() += piece;
    else slot.set(std::string(key), piece);
  }

  // The stream began with a success status, so the error type has to supply the status that a
  // plain reply would have had: "overloaded_error" becomes 529 and "api_error" 500. The type
  // beside "error" is used only if there is none inside it.
  LlmError error_of(const json::Value& v, std::string_view data) const {
    std::string type;
    if (const json::Value* t = json_pointer(v, "/error/type")) {
      if (t->is_string()) type = t->string();
    } else if (const auto* top = string_member(v, "type")) {
      type = *top;
    }
    std::string detail = error_detail(data, key_);
    if (type == "api_error") return LlmError::failed(500, std::move(detail));
    if (type == "invalid_request_error") return LlmError::rejected(400, std::move(detail));
    if (type == "overloaded_error") return LlmError::failed(529, std::move(detail));
    if (type == "rate_limit_error") return LlmError::rate_limited(std::move(detail));
    return classify_http_error(400, std::move(detail));
  }

  std::string model_;
  const std::string& key_;
  StreamSink& sink_;
  AnswerBounds bounds_;
  std::vector<json::Value> blocks_;
  // Unfinished tool arguments by block number, kept apart from blocks_ because they are not valid
  // JSON until the last piece.
  std::map<std::uint64_t, std::string> inputs_;
  std::optional<std::string> stop_reason_;
  std::uint64_t prompt_ = 0, cached_ = 0, completion_ = 0;
  bool started_ = false, stopped_ = false;
};

}  // namespace
}  // namespace anthropic

// Refuses a provider that lacks something a call needs, so a client that exists has a URL, a key
// and a model. The first thing missing, in the order tested, is the one reported.
LlmResult<std::shared_ptr<AnthropicClient>> AnthropicClient::create(std::shared_ptr<LlmTransport> transport,
                                                                    const AiProvider& provider) {
  auto endpoint = provider.effective_endpoint();
  if (!endpoint) return core::Err(LlmError::not_ready(not_ready_text(provider, "has no API endpoint")));
  std::shared_ptr<AnthropicClient> c(new AnthropicClient());
  c->api_key_ = std::string(core::trim_white_space(provider.api_key));
  if (c->api_key_.empty()) return core::Err(LlmError::not_ready(not_ready_text(provider, "has no API key")));
  c->model_ = std::string(core::trim_white_space(provider.default_model));
  if (c->model_.empty()) return core::Err(LlmError::not_ready(not_ready_text(provider, "has no default model")));
  c->url_ = anthropic::messages_url(*endpoint);
  // Tests the final URL, the one that exchange() will send the key to.
  if (!key_may_travel(c->url_))
    return core::Err(LlmError::not_ready(not_ready_text(provider, "would send its API key unencrypted; use an https endpoint")));
  c->transport_ = std::move(transport);
  return c;
}

// Everything the two kinds of call share; they differ only in the body and in how the transport is
// asked to send it.
TransportRequest AnthropicClient::exchange(const LlmRequest& request, std::string body) const {
  TransportRequest r;
  r.url = url_;
  r.headers = {{"Content-Type", "application/json"}, {"x-api-key", api_key_}, {"anthropic-version", std::string(anthropic::kVersion)}};
  r.body = std::move(body);
  r.timeout = request.timeout.value_or(kDefaultLlmTimeout);
  r.method = TransportMethod::Post;
  r.cancel = request.cancel;
  return r;
}

boost::asio::awaitable<LlmResult<LlmAnswer>> AnthropicClient::complete(const LlmRequest& request) const {
  TransportRequest r = exchange(request, compact(anthropic::request_body(model_, request)));
  auto reply = co_await transport_->send(std::move(r));
  if (!reply) co_return core::Err(network_error(reply.error(), api_key_));
  // Any status outside 200 to 299 is the provider's error, and its body is read for the reason
  // rather than as an answer.
  if (reply->status < 200 || reply->status > 299) co_return core::Err(http_error(reply->status, reply->body, api_key_));
  co_return anthropic::read_answer(reply->body, model_);
}

// The sink hears RequestStarted before anything is sent but ResponseStarted only after a success
// status, so a refused request never shows a response.
boost::asio::awaitable<LlmResult<LlmAnswer>> AnthropicClient::complete_streaming(const LlmRequest& request,
                                                                                 StreamSink& sink) const {
  json::Value body = anthropic::request_body(model_, request);
  body.set("stream", true);
  TransportRequest r = exchange(request, compact(body));
  sink({LlmStreamEvent::Kind::RequestStarted, {}});
  auto stream = co_await transport_->send_streaming(std::move(r));
  if (!stream) co_return core::Err(network_error(stream.error(), api_key_));
  if (stream->status < 200 || stream->status > 299) {
    // An error body arrives in pieces like any other stream and is needed whole for http_error().
    // If reading it breaks off, the network error is reported in its place.
    auto error_body = co_await read_to_end(*stream);
    if (!error_body) co_return core::Err(network_error(error_body.error(), api_key_));
    co_return core::Err(http_error(stream->status, *error_body, api_key_));
  }
  sink({LlmStreamEvent::Kind::ResponseStarted, {}});
  // Lives in this coroutine's frame, as do the two functions that refer to it and to the client,
  // so all of them last until read_events() is done.
  anthropic::StreamState state(model_, api_key_, sink, AnswerBounds(request));
  // Named (g++ 12, core/async/runtime.hpp).
  const std::function<std::optional<LlmError>(const SseEvent&)> handle = [&](const SseEvent& e) { return state.handle(e); };
  const std::function<LlmError(const std::string&)> read_failure = [&](const std::string& text) {
    return network_error(text, api_key_);
  };
  auto failed = co_await read_events(*stream, handle, read_failure, request.cancel);
  // A failure while reading outranks whatever was gathered; pieces already given to the sink are
  // not taken back.
  if (failed) co_return core::Err(std::move(*failed));
  co_return std::move(state).finish();
}

}  // namespace brindlecrest::app::llm
