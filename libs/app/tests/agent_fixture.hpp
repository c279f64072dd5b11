/*
 * Lets a test play both the language model and the user around an agent session. A script step
 * turns the parsed request into a Reply, render writes that as server-sent events of the chosen
 * protocol, and the loopback server sends them to a client. ScriptedModel uses up one step per
 * request and guards its script and log with a mutex, because the server's calls and the test's
 * reads can overlap. Driven connects the client to a session through an event channel and a
 * command channel; start has to come before turn. shape and all_of reduce the collected events to
 * values a test can compare.
 */
#pragma once

// What the agent tests share: a scripted language model on loopback that speaks one of three
// wire protocols (each step answers with text, tool calls and usage, or streams without end),
// and a session driven as the desktop would drive it: one message, the user's answers to its
// approval and parameter requests, every event kept.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/metered_client.hpp"
#include "app/agent/session.hpp"
#include "app/llm/api_client.hpp"
#include "app/llm/client_factory.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "support/loopback_http.hpp"

namespace brindlecrest::app::agent::testing {

using Server = brindlecrest::testing::LoopbackHttpServer;
using core::json::Value;
using namespace std::chrono_literals;

// The choice decides the event format written by render as well as the provider type and the URL
// path given to the client.
enum class Protocol { OpenAi, Anthropic, Gemini };

// arguments holds JSON as text, so a script can also send arguments that do not parse.
struct ScriptedCall {
  std::string id, name, arguments;
};
// What the model says in one answer. endless makes render leave out the closing event, and flood,
// when not empty, is what the server repeats after the rendered part. A stream that should never
// be closed properly needs endless set even when flood is used.
struct Reply {
  std::string text;
  std::vector<ScriptedCall> calls;
  std::uint64_t prompt_tokens = 0, completion_tokens = 0;
  bool endless = false;
  // With `endless`: these bytes again and again after `text`, as fast as the client takes
  // them, until `flood_limit` bytes went out.
  std::string flood;
  // 256 shifted by 20 bits is 268,435,456 bytes, or 256 MiB.
  std::uint64_t flood_limit = std::uint64_t{256} << 20;
};

// A thousand deltas of one character each: a stream of them comes faster than the turn can
// show them.
inline std::string flood_tiny(Protocol p) {
  const std::string one =
      p == Protocol::Anthropic
          ? "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
            "\"text_delta\",\"text\":\"t\"}}\n\n"
          : "data: {\"choices\":[{\"delta\":{\"content\":\"t\"}}]}\n\n";
  std::string out;
  for (int i = 0; i < 1000; ++i) out += one;
  return out;
}
// One 64 KB text delta of a protocol.
inline std::string flood_delta(Protocol p) {
  // 64 * 1024 is 65,536 letters. The letter f needs no escaping, so the text can be put between
  // JSON quotes as it is.
  const std::string text(64 * 1024, 'f');
  switch (p) {
    case Protocol::OpenAi: return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
    case Protocol::Anthropic:
      return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
             "\"text_delta\",\"text\":\"" + text + "\"}}\n\n";
    case Protocol::Gemini:
      return "data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"" + text + "\"}]}}]}\n\n";
  }
  return {};
}

// The request as the model received it: the conversation's message texts in order.
struct SeenRequest {
  // Keeps its default value when the request was not valid JSON.
  Value body;
  // Every text of the request's messages, joined.
  std::string all_text() const {
    std::string out;
    collect(body, out);
    return out;
  }
  // Walks the value depth first and takes string values, one per line, so roles and tool
  // descriptions are in the result too. Object keys and numbers are left out. The line break after
  // a string keeps neighbours apart, which ref_of relies on.
  static void collect(const Value& v, std::string& out) {
    if (const auto* s = v.if_string()) {
      out += *s;
      out += '\n';
    } else if (const auto* a = v.if_array()) {
      for (const auto& x : *a) collect(x, out);
    } else if (const auto* o = v.if_object()) {
      for (const auto& m : *o) collect(m.value, out);
    }
  }
  // The ref of the element with this label in the latest page view of the request.
  std::string ref_of(std::string_view label) const {
    const std::string text = all_text();
    const std::string needle = "| \"" + std::string(label) + "\"";
    // Searching from the end finds the latest page view, since older views stand in earlier
    // messages and their refs may no longer hold.
    auto at = text.rfind(needle);
    // A label that is not found gives a made-up ref instead of stopping the script.
    if (at == std::string::npos) return "e-none";
    // Goes back to the start of the line and returns its first word: for a line such as e7 button
    // | "Buy" and the label Buy, that is e7. Without an earlier line break the line starts at 0.
    auto line = text.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    return text.substr(line, text.find(' ', line) - line);
  }
};

using Step = std::function<Reply(const SeenRequest&)>;

// The compact form has no line breaks, which would cut the data field short. The blank line after
// it ends the event.
inline std::string sse_line(const Value& v) { return "data: " + core::json::write_compact(v) + "\n\n"; }
inline std::string sse_named(std::string_view event, const Value& v) {
  return "event: " + std::string(event) + "\n" + sse_line(v);
}

// Broken JSON becomes a string value instead of an error, so scripted arguments that do not parse
// still reach the client where the protocol wants a value.
inline Value parse_or_string(const std::string& text) {
  auto v = core::json::parse(text);
  return v ? *v : Value(text);
}

// Text comes first, then the calls in order, then the token counts and the end of the answer. How
// the end is left out for an endless reply depends on the protocol.
inline std::string render(Protocol p, const Reply& r) {
  std::string out;
  switch (p) {
    case Protocol::OpenAi: {
      auto chunk = [](Value delta) {
        Value choice = Value::empty_object();
        choice.set("delta", std::move(delta));
        Value c = Value::empty_object();
        c.set("choices", Value::array({choice}));
        return c;
      };
      if (!r.text.empty()) {
        // The text is sent in two deltas, so the client has to join them: "hello" goes out as "he"
        // and "llo". A single character gives an empty first piece.
        const std::size_t half = r.text.size() / 2;
        for (auto piece : {r.text.substr(0, half), r.text.substr(half)}) {
          Value d = Value::empty_object();
          d.set("content", Value(piece));
          out += sse_line(chunk(d));
        }
      }
      for (std::size_t i = 0; i < r.calls.size(); ++i) {
        Value fn = Value::empty_object();
        fn.set("name", Value(r.calls[i].name));
        fn.set("arguments", Value(r.calls[i].arguments));
        Value call = Value::empty_object();
        // The index ties a delta to its call. The arguments travel as a string, whole, in one
        // delta.
        call.set("index", Value(static_cast<std::uint64_t>(i)));
        call.set("id", Value(r.calls[i].id));
        call.set("function", std::move(fn));
        Value d = Value::empty_object();
        d.set("tool_calls", Value::array({call}));
        out += sse_line(chunk(d));
      }
      // The last chunk has an empty delta and carries the token counts. An endless reply sends it
      // too, but without the [DONE] that ends the stream.
      Value last = chunk(Value::empty_object());
      Value usage = Value::empty_object();
      usage.set("prompt_tokens", Value(r.prompt_tokens));
      usage.set("completion_tokens", Value(r.completion_tokens));
      last.set("usage", std::move(usage));
      out += sse_line(last);
      if (!r.endless) out += "data: [DONE]\n\n";
      return out;
    }
    case Protocol::Anthropic: {
      // The prompt's tokens are reported at the start, the answer's tokens in message_delta near
      // the end.
      out += sse_named("message_start", parse_or_string(R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":)" +
                                                        std::to_string(r.prompt_tokens) + "}}}"));
      // Blocks are numbered in the order they are sent: after a text block 0 the first call is 1,
      // without text it is 0.
      int index = 0;
      if (!r.text.empty()) {
        out += sse_named("content_block_start", parse_or_string(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"));
        Value d = parse_or_string(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta"}})");
        // The text is set on the parsed value and not pasted into the JSON, so quotes and line
        // breaks in it are escaped when it is written.
        d.find("delta")->set("text", Value(r.text));
        out += sse_named("content_block_delta", d);
        out += sse_named("content_block_stop", parse_or_string(R"({"type":"content_block_stop","index":0})"));
        ++index;
      }
      for (const auto& c : r.calls) {
        Value start = parse_or_string(R"({"type":"content_block_start","content_block":{"type":"tool_use","input":{}}})");
        start.set("index", Value(static_cast<std::uint64_t>(index)));
        start.find("content_block")->set("id", Value(c.id));
        start.find("content_block")->set("name", Value(c.name));
        out += sse_named("content_block_start", start);
        Value d = parse_or_string(R"({"type":"content_block_delta","delta":{"type":"input_json_delta"}})");
        d.set("index", Value(static_cast<std::uint64_t>(index)));
        d.find("delta")->set("partial_json", Value(c.arguments));
        out += sse_named("content_block_delta", d);
        Value stop = parse_or_string(R"({"type":"content_block_stop"})");
        stop.set("index", Value(static_cast<std::uint64_t>(index)));
        out += sse_named("content_block_stop", stop);
        ++index;
      }
      // Stopping here leaves out the stop reason and message_stop, so the client sees an answer
      // that is still going on.
      if (r.endless) return out;
      // The stop reason has to match the content: "tool_use" when there are calls, "end_turn" for
      // text alone.
      out += sse_named("message_delta", parse_or_string(R"({"type":"message_delta","delta":{"stop_reason":")" +
                                                        std::string(r.calls.empty() ? "end_turn" : "tool_use") +
                                                        R"("},"usage":{"output_tokens":)" +
                                                        std::to_string(r.completion_tokens) + "}}"));
      out += sse_named("message_stop", parse_or_string(R"({"type":"message_stop"})"));
      return out;
    }
    case Protocol::Gemini: {
      auto event = [](Value parts) {
        Value content = Value::empty_object();
        content.set("role", Value("model"));
        content.set("parts", std::move(parts));
        Value cand = Value::empty_object();
        cand.set("content", std::move(content));
        Value e = Value::empty_object();
        e.set("candidates", Value::array({cand}));
        return e;
      };
      if (!r.text.empty()) {
        Value part = Value::empty_object();
        part.set("text", Value(r.text));
        out += sse_line(event(Value::array({part})));
      }
      for (const auto& c : r.calls) {
        Value fn = Value::empty_object();
        fn.set("name", Value(c.name));
        // This protocol takes the arguments as a JSON value, not as text. The scripted call id is
        // not sent at all.
        fn.set("args", parse_or_string(c.arguments));
        Value part = Value::empty_object();
        part.set("functionCall", std::move(fn));
        out += sse_line(event(Value::array({part})));
      }
      // The finish reason and the token counts come in the event below, so an endless reply has
      // neither.
      if (r.endless) return out;
      out += sse_line(parse_or_string(R"({"candidates":[{"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":)" +
                                      std::to_string(r.prompt_tokens) + R"(,"candidatesTokenCount":)" +
                                      std::to_string(r.completion_tokens) + "}}"));
      return out;
    }
  }
  return out;
}

class ScriptedModel {
 public:
  explicit ScriptedModel(Protocol protocol)
      : protocol_(protocol), server_([this](const std::string&, const std::string& body) { return answer(body); }) {}

  // Replaces the steps still waiting. The log of requests is kept.
  void script(std::vector<Step> steps) {
    std::lock_guard lock(mu_);
    steps_.assign(steps.begin(), steps.end());
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::size_t requests() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }

  llm::AiProvider provider() const {
    llm::AiProvider p;
    p.id = "p1";
    p.name = "Scripted";
    p.provider_type = protocol_ == Protocol::OpenAi ? "openai" : protocol_ == Protocol::Anthropic ? "anthropic" : "gemini";
    p.api_endpoint = server_.url(protocol_ == Protocol::Gemini ? "/v1beta" : "/v1");
    p.api_key = "sk-scripted-1234";
    p.default_model = "scripted-model";
    p.is_enabled = true;
    return p;
  }
  std::shared_ptr<llm::LlmClient> client() {
    auto t = llm::ApiClient::create({.idle_timeout = 2s});
    EXPECT_TRUE(t);
    auto c = llm::client_for_test(*t, provider());
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    // A failed creation has been reported by the check above, and the caller gets a null pointer.
    return c ? *c : nullptr;
  }

 private:
  Server::Response answer(const std::string& body) {
    Step step;
    SeenRequest seen;
    if (auto v = core::json::parse(body)) seen.body = *v;
    {
      std::lock_guard lock(mu_);
      // The request is logged before the script is checked, so a request beyond the end of the
      // script is counted as well and then answered with status 500.
      seen_.push_back(seen);
      if (steps_.empty()) return {.status = 500, .body = "script ran out", .content_type = "text/plain"};
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    // The step runs after the lock is released. It may therefore call seen() or requests() on this
    // model, which would otherwise lock the same mutex twice.
    const Reply reply = step(seen);
    Server::Response r{.content_type = "text/event-stream"};
    r.pieces = {{render(protocol_, reply), 0ms}};
    if (!reply.flood.empty()) {
      // The bytes and the limit are copied into the function, because reply is gone once this
      // method returns.
      r.endless = [flood = reply.flood, limit = reply.flood_limit](std::uint64_t i) {
        // An empty string ends the flood. The test looks at what went out before this piece, so
        // the total can pass the limit by less than one piece: 1000 bytes with a limit of 2500 are
        // sent three times, 3000 in all.
        return i * flood.size() < limit ? flood : std::string();
      };
    } else if (reply.endless) {
      // Keeps streaming pieces that never end the answer.
      for (int i = 0; i < 400; ++i) r.pieces.push_back({render(protocol_, Reply{.text = "more ", .endless = true}), 5ms});
      r.hold_open = true;
    }
    return r;
  }

  Protocol protocol_;
  std::mutex mu_;
  std::deque<Step> steps_;
  std::vector<SeenRequest> seen_;
  // Declared last and so destroyed first: the server's function uses the mutex, the script and the
  // log above, which must still exist while it can be called.
  Server server_;
};

inline Step say(std::string text, std::uint64_t p = 0, std::uint64_t c = 0) {
  // The values are captured by copy, because the step runs later, when the request comes in.
  return [=](const SeenRequest&) { return Reply{.text = text, .prompt_tokens = p, .completion_tokens = c}; };
}
inline Step call(std::string name, std::string arguments, std::string text = {}) {
  return [=](const SeenRequest&) {
    // The id is built from the tool's name, "call-click" for a tool named click, so two calls of
    // one tool in a script share an id. The counts are fixed at 10 and 5 tokens.
    return Reply{.text = text, .calls = {{"call-" + name, name, arguments}}, .prompt_tokens = 10, .completion_tokens = 5};
  };
}

// One session and what it reported. The user's side answers approvals with `approve` and
// parameters with `values`.
struct Driven {
  // Declared first and so destroyed last, after the session and the channels that its tasks use.
  core::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 4}};
  std::pair<core::async::mpsc::Sender<AgentEvent>, core::async::mpsc::Receiver<AgentEvent>> events =
      core::async::mpsc::channel<AgentEvent>(100'000);
  std::pair<core::async::mpsc::Sender<SessionCommand>, core::async::mpsc::Receiver<SessionCommand>> commands =
      core::async::mpsc::channel<SessionCommand>(1'000);
  core::async::CancellationToken cancel;
  std::unique_ptr<AgentSession> session;
  std::vector<AgentEvent> seen;
  // By default approvals are granted, while a parameter that is missing from values is declined.
  std::function<bool(const ev::ApprovalNeeded&)> approve = [](const ev::ApprovalNeeded&) { return true; };
  std::map<std::string, std::string> values;
  // Called on the test's thread for every event, before the user's answers.
  std::function<void(const AgentEvent&)> on_event;

  void start(std::shared_ptr<const llm::LlmClient> client, std::shared_ptr<AgentBrowser> browser,
             AgentSessionConfig config) {
    // The receiving end of the commands is moved into the session, so one Driven can start one
    // session.
    session = std::make_unique<AgentSession>(std::move(client), std::move(browser), std::move(config),
                                             events.first, std::move(commands.second), cancel);
  }

  // Sends the message and plays the user until the turn ended; the events of this turn.
  std::vector<AgentEvent> turn(std::string text, std::chrono::seconds limit = 90s) {
    // The turn runs on the runtime while this thread plays the user. Waiting for it here instead
    // would leave its requests unanswered. The session must have been started before.
    auto task = runtime.spawn_fn([this, text]() { return session->handle_message(text); });
    std::vector<AgentEvent> got;
    const auto until = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < until) {
      // Waits at most 200 ms at a time, so the limit of the whole turn is checked even when no
      // event comes.
      auto next = runtime.block_on(events.second.recv_until(core::async::Clock::now() + 200ms));
      // The result has three layers, and the event is in the innermost. If one of them is empty,
      // the loop just tries again.
      if (!next || !*next || !**next) continue;
      AgentEvent e = std::move(***next);
      if (on_event) on_event(e);
      // The answer carries the request's id, which tells the session which request it belongs to.
      if (const auto* a = e.as<ev::ApprovalNeeded>())
        (void)commands.first.try_send(approve(*a) ? SessionCommand::approve(a->request_id)
                                                  : SessionCommand::decline(a->request_id));
      if (const auto* p = e.as<ev::ParameterNeeded>()) {
        auto it = values.find(p->name);
        (void)commands.first.try_send(it == values.end() ? SessionCommand::decline(p->request_id)
                                                         : SessionCommand::value(p->request_id, it->second));
      }
      ended = e.as<ev::TurnEnded>() || e.as<ev::TurnFailed>();
      // The closing event is kept too. got covers this turn, seen the turns so far.
      got.push_back(e);
      seen.push_back(std::move(e));
    }
    EXPECT_TRUE(ended) << "the turn did not end";
    (void)task.join_blocking();
    return got;
  }
};

// The events' JSON types in order, consecutive deltas and usage shown once.
inline std::string shape(const std::vector<AgentEvent>& events) {
  std::string out;
  std::string last;
  for (const auto& e : events) {
    const std::string json = to_json(e);
    // The text "type":" with its quotes is 8 characters long, so start is the first letter of the
    // type. The first match is taken as the event's own type.
    auto start = json.find("\"type\":\"") + 8;
    std::string type = json.substr(start, json.find('"', start) - start);
    // Three answer_delta events in a row show up once, but a repeated event of another type, such
    // as two equal states, is listed each time.
    if (type == last && (type == "answer_delta" || type == "reasoning_delta" || type == "usage")) continue;
    if (type == "state") {
      auto s = json.find("\"state\":\"", start) + 9;
      // A state event is shown with its value, so a state field of idle gives state:idle. The 9
      // skipped characters are the key, the colon and the quotes.
      type = "state:" + json.substr(s, json.find('"', s) - s);
    }
    out += (out.empty() ? "" : " ") + type;
    last = type;
  }
  return out;
}

// Copies out the events of type T in their order and passes over the rest.
template <class T>
std::vector<T> all_of(const std::vector<AgentEvent>& events) {
  std::vector<T> out;
  for (const auto& e : events)
    if (const auto* x = e.as<T>()) out.push_back(*x);
  return out;
}

}  // namespace brindlecrest::app::agent::testing
