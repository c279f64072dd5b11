#pragma once

// What the language-model protocol tests share: a loopback provider that records each request
// and answers with the test's script (whole or streamed in pieces), the real transport over
// the real HTTP client with a short idle limit, and a sink that keeps every event.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/llm/api_client.hpp"
#include "app/llm/chat.hpp"
#include "app/llm/provider.hpp"
#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "support/eventually.hpp"
#include "support/loopback_http.hpp"

namespace brindlecrest::app::llm::testing {

using Server = brindlecrest::testing::LoopbackHttpServer;
using brindlecrest::testing::eventually;
using namespace std::chrono_literals;

inline constexpr std::string_view kKey = "sk-loopback-7f3a9c2e41";

struct Seen {
  std::string head;
  std::string body;
};

// A server-sent event: "event: name" when named, one "data:" line per line of data.
inline std::string sse(std::string_view data, std::string_view event = {}) {
  std::string out;
  if (!event.empty()) out += "event: " + std::string(event) + "\n";
  std::size_t at = 0;
  for (;;) {
    auto lf = data.find('\n', at);
    out += "data: " + std::string(data.substr(at, lf == std::string_view::npos ? lf : lf - at)) + "\n";
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return out + "\n";
}

// The body cut into pieces of 1 to 7 bytes (through characters too), each sent after a pause.
inline std::vector<Server::Response::Piece> pieces_of(std::string_view body) {
  std::vector<Server::Response::Piece> out;
  std::size_t at = 0, n = 0;
  while (at < body.size()) {
    const std::size_t len = std::min<std::size_t>(1 + (n++ % 7), body.size() - at);
    out.push_back({std::string(body.substr(at, len)), 1ms});
    at += len;
  }
  return out;
}

class LlmFixture : public ::testing::Test {
 protected:
  LlmFixture()
      : server_([this](const std::string& head, const std::string& body) {
          std::lock_guard lock(mu_);
          seen_.push_back({head, body});
          return reply_ ? reply_(head, body) : Server::Response{};
        }) {
    auto t = ApiClient::create({.idle_timeout = 300ms});
    EXPECT_TRUE(t) << t.error();
    transport = *t;
  }

  void answer(Server::Response r) {
    std::lock_guard lock(mu_);
    reply_ = [r](const std::string&, const std::string&) { return r; };
  }
  void set_reply(std::function<Server::Response(const std::string&, const std::string&)> reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  void answer_json(std::string body, int status = 200, std::string extra = {}) {
    answer({.status = status, .extra_headers = std::move(extra), .body = std::move(body), .content_type = "application/json"});
  }
  void answer_stream(std::string body, bool split = true) {
    Server::Response r{.content_type = "text/event-stream"};
    r.pieces = split ? pieces_of(body) : std::vector<Server::Response::Piece>{{std::move(body), 0ms}};
    answer(std::move(r));
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::string url(const std::string& path = {}) const { return server_.url(path); }
  int peer_closes() const { return server_.peer_closes(); }

  AiProvider provider(std::string type, std::string endpoint, std::string model = "test-model") const {
    AiProvider p;
    p.id = "p1";
    p.name = "Loopback";
    p.provider_type = std::move(type);
    p.api_endpoint = std::move(endpoint);
    p.api_key = std::string(kKey);
    p.default_model = std::move(model);
    p.is_enabled = true;
    return p;
  }

  LlmResult<LlmAnswer> complete(const LlmClient& client, const LlmRequest& request) {
    auto r = runtime.block_on(client.complete(request));
    EXPECT_TRUE(r);
    return r ? std::move(*r) : core::Err(LlmError::other("task failed"));
  }
  LlmResult<LlmAnswer> stream(const LlmClient& client, const LlmRequest& request) {
    events.clear();
    StreamSink sink = [this](LlmStreamEvent e) { events.push_back(std::move(e)); };
    auto r = runtime.block_on(client.complete_streaming(request, sink));
    EXPECT_TRUE(r);
    return r ? std::move(*r) : core::Err(LlmError::other("task failed"));
  }

  // The answer deltas the sink got, joined; and the kinds in order as letters (R request, S
  // response, r reasoning, a answer), consecutive deltas of one kind shown once.
  std::string answer_text() const {
    std::string out;
    for (const auto& e : events)
      if (e.kind == LlmStreamEvent::Kind::AnswerDelta) out += e.text;
    return out;
  }
  std::string reasoning_text() const {
    std::string out;
    for (const auto& e : events)
      if (e.kind == LlmStreamEvent::Kind::ReasoningDelta) out += e.text;
    return out;
  }
  std::string shape() const {
    std::string out;
    for (const auto& e : events) {
      const char c = "RSra"[static_cast<int>(e.kind)];
      if (out.empty() || out.back() != c || c == 'R' || c == 'S') out += c;
    }
    return out;
  }

  // A stream that sends the piece "partial" and then fails its way: the error's kind and the
  // start of its text, the piece already delivered.
  struct StreamFailure {
    std::string name;
    Server::Response response;
    LlmError::Kind kind;
    std::string text;
  };
  void expect_stream_failures(const LlmClient& client, const LlmRequest& request, const std::vector<StreamFailure>& cases) {
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      answer(k.response);
      auto a = stream(client, request);
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().kind, k.kind);
      EXPECT_TRUE(a.error().text.starts_with(k.text)) << a.error().text;
      EXPECT_EQ(shape(), "RSa");
      EXPECT_EQ(answer_text(), "partial");
    }
  }

  // Streams `first_events` and holds the connection open; the call is cancelled at its first
  // answer piece: it fails as a network error and the server sees the connection closed.
  void expect_cancel_closes_connection(const LlmClient& client, std::string first_events) {
    Server::Response r{.content_type = "text/event-stream"};
    r.pieces = {{std::move(first_events), 0ms}};
    r.hold_open = true;
    answer(r);
    LlmRequest request;
    request.messages = {ChatMessage::user("Hello")};
    core::async::CancellationToken token;
    request.cancel = token;
    StreamSink sink = [&](LlmStreamEvent e) {
      if (e.kind == LlmStreamEvent::Kind::AnswerDelta) token.cancel();
    };
    auto a = runtime.block_on(client.complete_streaming(request, sink));
    ASSERT_TRUE(a && !*a);
    EXPECT_EQ(a->error().kind, LlmError::Kind::Network);
    EXPECT_NE(a->error().text.find("cancelled"), std::string::npos) << a->error().text;
    EXPECT_TRUE(eventually([&] { return peer_closes() == 1; }));
    EXPECT_TRUE(eventually([&] { return transport->http()->active_transfers() == 0; }));
  }

  // The key may be in its own header line and nowhere else of any request, in no error text
  // and in no log line.
  void expect_key_only_in(std::string_view header, const std::vector<std::string>& texts = {}) {
    for (const auto& s : seen()) {
      std::string head = s.head;
      const std::string line = "\r\n" + std::string(header) + ": ";
      if (auto at = head.find(line); at != std::string::npos) head.erase(at, head.find("\r\n", at + 2) - at);
      EXPECT_EQ(head.find(kKey), std::string::npos) << head;
      EXPECT_EQ(s.body.find(kKey), std::string::npos) << s.body;
    }
    for (const auto& t : texts) EXPECT_EQ(t.find(kKey), std::string::npos) << t;
    for (const auto& e : logs.events()) {
      EXPECT_EQ(e.message.find(kKey), std::string::npos) << e.message;
      for (const auto& [k, v] : e.fields) {
        if (const auto* text = std::get_if<std::string>(&v)) {
          EXPECT_EQ(text->find(kKey), std::string::npos) << k;
        }
      }
    }
  }

  core::log::ScopedCapture logs{core::log::Level::kTrace};
  core::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<ApiClient> transport;
  std::vector<LlmStreamEvent> events;

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::function<Server::Response(const std::string&, const std::string&)> reply_;
  Server server_;
};

}  // namespace brindlecrest::app::llm::testing
