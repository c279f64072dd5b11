// Streaming clients against hostile providers on loopback: streams without end, a line without
// end, tool-call arguments without end. Each must fail its call with a clear error once the
// answer passes its bound, hand over the pieces before that as they come, and close the
// connection; a cancelled call ends at once even while the bytes keep coming.
#include <gtest/gtest.h>

#include <atomic>

#include "app/llm/anthropic.hpp"
#include "app/llm/openai_compat.hpp"
#include "app/llm/sse.hpp"
#include "app/llm/stream_read.hpp"
#include "llm_fixture.hpp"

namespace brindlecrest::app::llm {
namespace {

using namespace testing;

constexpr std::size_t kDelta = 64 * 1024;
// Where the hostile server gives up on its own: well past every bound, far below what would hurt
// the machine when a bound is missing (the call then fails some other way).
constexpr std::uint64_t kGiveUpBytes = std::uint64_t{96} << 20;

enum class Wire { OpenAi, Anthropic };

std::string big(char c) { return std::string(kDelta, c); }

std::string openai_event(const std::string& delta_json) {
  return "data: {\"choices\":[{\"index\":0,\"delta\":" + delta_json + "}]}\n\n";
}
std::string anthropic_event(std::string_view type, const std::string& json) {
  return "event: " + std::string(type) + "\ndata: " + json + "\n\n";
}
std::string anthropic_head(std::string_view block) {
  return anthropic_event("message_start", R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":1}}})") +
         anthropic_event("content_block_start",
                         R"({"type":"content_block_start","index":0,"content_block":)" + std::string(block) + "}");
}

struct Hostile {
  std::string name;
  Wire wire;
  std::string head;                          // sent first
  std::function<std::string()> each;         // then this, again and again
  std::string error;                         // the start of the call's error text
  bool deltas_first;                         // answer pieces reach the caller before the failure
};

std::vector<Hostile> hostile_cases() {
  return {
      {"endless text deltas (OpenAI)", Wire::OpenAi, "", [] { return openai_event(R"({"content":")" + big('a') + "\"}"); },
       "the streamed answer passed 1 MB", true},
      {"endless text deltas (Anthropic)", Wire::Anthropic, anthropic_head(R"({"type":"text","text":""})"),
       [] {
         return anthropic_event("content_block_delta",
                                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + big('a') + "\"}}");
       },
       "the streamed answer passed 1 MB", true},
      {"endless reasoning deltas (OpenAI)", Wire::OpenAi, "",
       [] { return openai_event(R"({"reasoning_content":")" + big('r') + "\"}"); }, "the streamed answer passed 1 MB", false},
      {"one line without end (OpenAI)", Wire::OpenAi, R"(data: {"choices":[{"delta":{"content":")", [] { return big('x'); },
       "a streamed line passed 4 MB", false},
      {"one line without end (Anthropic)", Wire::Anthropic, "event: content_block_delta\ndata: {\"text\":\"",
       [] { return big('x'); }, "a streamed line passed 4 MB", false},
      {"one event of endless data lines", Wire::OpenAi, "", [] { return "data: " + big('d') + "\n"; },
       "a streamed line passed 4 MB", false},
      {"tool-call arguments without end (OpenAI)", Wire::OpenAi,
       openai_event(R"({"tool_calls":[{"index":0,"id":"c1","function":{"name":"navigate","arguments":""}}]})"),
       [] { return openai_event(R"({"tool_calls":[{"index":0,"function":{"arguments":")" + big('q') + "\"}}]}"); },
       "the arguments of one tool call passed 4 MB", false},
      {"tool-call arguments without end (Anthropic)", Wire::Anthropic,
       anthropic_head(R"({"type":"tool_use","id":"c1","name":"navigate","input":{}})"),
       [] {
         return anthropic_event("content_block_delta",
                                R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":")" +
                                    big('q') + "\"}}");
       },
       "the arguments of one tool call passed 4 MB", false},
      {"tool calls without end (OpenAI)", Wire::OpenAi, "",
       [n = std::make_shared<std::uint64_t>(0)] {
         std::string out;
         for (int i = 0; i < 64; ++i)
           out += openai_event(R"({"tool_calls":[{"index":)" + std::to_string((*n)++) + R"(,"id":"c","function":{"name":"x"}}]})");
         return out;
       },
       "the answer holds more than 256 tool calls", false},
      {"a content block far out (Anthropic)", Wire::Anthropic, anthropic_head(R"({"type":"text","text":""})"),
       [] {
         return anthropic_event("content_block_delta",
                                R"({"type":"content_block_delta","index":4000000000,"delta":{"type":"text_delta","text":"x"}})");
       },
       "the answer holds more than 256 content blocks", false},
  };
}

class HostileStream : public LlmFixture {
 protected:
  std::shared_ptr<LlmClient> client(Wire wire) {
    if (wire == Wire::OpenAi) return *OpenAiCompatClient::create(transport, provider("openai", url("/v1")));
    return *AnthropicClient::create(transport, provider("anthropic", url("/v1")));
  }
  void serve_endless(std::string head, std::function<std::string()> each) {
    auto sent = generated_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    Server::Response r{.content_type = "text/event-stream"};
    if (!head.empty()) r.pieces = {{std::move(head), 0ms}};
    r.endless = [sent, each = std::move(each)](std::uint64_t) {
      if (*sent > kGiveUpBytes) return std::string();
      std::string bytes = each();
      *sent += bytes.size();
      return bytes;
    };
    answer(std::move(r));
  }
  // What the server made of its endless body before the client went (read after the call).
  std::uint64_t generated() const { return generated_->load(); }
  static LlmRequest agent_like() {
    LlmRequest r;
    r.messages = {ChatMessage::user("Hello")};
    r.max_tokens = 2'000;  // as the agent asks: its answer may hold 1 MB
    return r;
  }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> generated_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(HostileStream, EachBoundFailsTheCallAndClosesTheConnection) {
  for (const auto& k : hostile_cases()) {
    SCOPED_TRACE(k.name);
    serve_endless(k.head, k.each);
    auto c = client(k.wire);
    auto a = stream(*c, agent_like());
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind, LlmError::Kind::UnreadableResponse);
    EXPECT_TRUE(a.error().text.starts_with(k.error)) << a.error().display();
    EXPECT_EQ(a.error().display().find(kKey), std::string::npos);
    if (k.deltas_first) {
      // What came before the bound was shown, and nothing past it.
      EXPECT_GT(answer_text().size(), 0u);
      EXPECT_LE(answer_text().size(), kMinAnswerBytes);
    }
    EXPECT_TRUE(eventually([&] { return transport->http()->active_transfers() == 0; }));
    // The bound, the stream's buffer and the sockets' own: the client went long before the
    // server would have given up.
    EXPECT_LT(generated(), std::uint64_t{32} << 20);
  }
}

// The bound follows the request's token limit, between 1 and 4 MB.
TEST(AnswerBounds, FollowTheTokenLimit) {
  struct Case {
    std::optional<std::uint32_t> max_tokens;
    std::size_t limit;
  } cases[] = {{std::nullopt, kMaxAnswerBytes}, {2'000, kMinAnswerBytes}, {128'000, 128'000 * kAnswerBytesPerToken},
               {4'000'000, kMaxAnswerBytes}};
  for (const auto& k : cases) {
    LlmRequest r;
    r.max_tokens = k.max_tokens;
    AnswerBounds b(r);
    EXPECT_EQ(b.text_limit(), k.limit);
    EXPECT_FALSE(b.add_text(k.limit));
    EXPECT_TRUE(b.add_text(1));
  }
}

TEST(SseParser, RefusesALineOrAnEventPastItsBound) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    bool refused;
  } cases[] = {
      {"line within one chunk", {"data: 0123456789abcdef\n\n"}, true},
      {"line over chunks", {"data: 0123", "456789", "abcdef"}, true},
      {"tail of a chunk", {"data: 1\n\ndata: 0123456789abcdef"}, true},
      {"data lines of one event", {"data: 012345\ndata: 012345\ndata: 012345\n"}, true},
      {"lines at the bound", {"data: 012345678\n\ndata: 012345678\n\n"}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SseParser p(16);
    std::size_t events = 0;
    const SseParser::Handler count = [&](const SseEvent&) { return ++events, true; };
    bool go_on = true;
    for (const auto& c : k.chunks) go_on = go_on && p.feed(c, count);
    EXPECT_EQ(p.too_long(), k.refused);
    EXPECT_EQ(go_on, !k.refused);
    if (!k.refused) EXPECT_EQ(events, 2u);
  }
}

// A caller that cancels while the provider keeps sending gets its call back at once, not at
// the end of the answer: the transfer is ended even though bytes are always waiting.
TEST_F(HostileStream, CancellingWhileBytesKeepComingEndsTheCallAtOnce) {
  for (Wire wire : {Wire::OpenAi, Wire::Anthropic}) {
    SCOPED_TRACE(wire == Wire::OpenAi ? "OpenAI" : "Anthropic");
    const std::string small(256, 's');
    if (wire == Wire::OpenAi)
      serve_endless("", [small] { return openai_event(R"({"content":")" + small + "\"}"); });
    else
      serve_endless(anthropic_head(R"({"type":"text","text":""})"), [small] {
        return anthropic_event("content_block_delta",
                               R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + small + "\"}}");
      });
    auto c = client(wire);
    LlmRequest request = agent_like();
    request.max_tokens = 128'000;  // the bound far away
    core::async::CancellationToken token;
    request.cancel = token;
    std::size_t deltas = 0;
    StreamSink sink = [&](LlmStreamEvent e) {
      if (e.kind == LlmStreamEvent::Kind::AnswerDelta && ++deltas == 3) token.cancel();
    };
    auto a = runtime.block_on(c->complete_streaming(request, sink));
    ASSERT_TRUE(a && !*a);
    EXPECT_EQ(a->error().kind, LlmError::Kind::Network) << a->error().display();
    EXPECT_NE(a->error().text.find("cancelled"), std::string::npos) << a->error().text;
    // Not even the rest of the chunk in hand is handed over.
    EXPECT_EQ(deltas, 3u);
    EXPECT_TRUE(eventually([&] { return transport->http()->active_transfers() == 0; }));
  }
}

}  // namespace
}  // namespace brindlecrest::app::llm
