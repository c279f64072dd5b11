// The rules every language-model client shares: the event-stream reader, the error detail, the
// key's removal, the classification of failed statuses and in-stream errors, the default
// streaming form.
#include <gtest/gtest.h>

#include "app/llm/chat.hpp"
#include "app/llm/sse.hpp"
#include "app/llm/transport.hpp"
#include "core/async/runtime.hpp"

namespace brindlecrest::app::llm {
namespace {

using K = LlmError::Kind;

std::vector<SseEvent> read_all(std::string_view body, std::size_t split_at) {
  SseParser p;
  auto out = p.feed(body.substr(0, split_at));
  auto more = p.feed(body.substr(split_at));
  out.insert(out.end(), more.begin(), more.end());
  auto last = p.finish();
  out.insert(out.end(), last.begin(), last.end());
  return out;
}

TEST(SseParser, ReadsTheSameEventsWhereverTheChunksSplit) {
  const std::string body =
      ": keep-alive\r\n\r\nevent: delta\r\ndata: {\"t\":\"h\xC3\xA9llo \xF0\x9F\x98\x80\"}\r\n\r\n"
      "id: 7\nretry: 10\ndata:a\ndata: b\n\nevent: lonely\n\ndata: last";
  const std::vector<SseEvent> expected = {
      {"delta", "{\"t\":\"h\xC3\xA9llo \xF0\x9F\x98\x80\"}"}, {"", "a\nb"}, {"", "last"}};
  for (std::size_t at = 0; at <= body.size(); ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(read_all(body, at), expected);
  }
}

TEST(SseParser, EventsCompleteOnlyWithTheirBlankLine) {
  SseParser p;
  EXPECT_TRUE(p.feed("data: hel").empty());
  EXPECT_TRUE(p.feed("lo\n").empty());
  EXPECT_EQ(p.feed("\n"), (std::vector<SseEvent>{{"", "hello"}}));
  // A name without data leaves nothing behind for the next event.
  EXPECT_TRUE(p.feed("event: gone\n\n").empty());
  EXPECT_EQ(p.feed("data: x\n\n"), (std::vector<SseEvent>{{"", "x"}}));
  // A carriage return alone does not end a line; invalid bytes become U+FFFD.
  EXPECT_EQ(p.feed("data: a\rb\xFF\n\n"), (std::vector<SseEvent>{{"", "a\rb\xEF\xBF\xBD"}}));
  EXPECT_TRUE(p.finish().empty());
}

TEST(ErrorDetail, ReadsTheProvidersMessageOrTheTrimmedBody) {
  struct Case {
    std::string body;
    std::string detail;
  } cases[] = {
      {R"({"error":{"message":"Invalid model"}})", "Invalid model"},
      {R"({"message":"top level"})", "top level"},
      {R"({"message":""})", "no details given"},
      {R"({"error":{"message":{"nested":1}}})", R"({"error":{"message":{"nested":1}}})"},
      {"  <html>busy</html>\n", "<html>busy</html>"},
      {"   ", "no details given"},
      {std::string(400, 'x'), std::string(400, 'x')},
      {std::string(1000, 'y'), std::string(400, 'y') + "\u2026"},
      {std::string(399, 'z') + "\xC3\xA9\xC3\xA9", std::string(399, 'z') + "\xC3\xA9\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    EXPECT_EQ(error_detail(c.body), c.detail);
  }
}

TEST(ErrorDetail, RemovesTheKeyBeforeCuttingTheText) {
  // The key straddles the 400th character: cutting first would leave its first half behind.
  const std::string key = "sk-0123456789abcdef";
  const std::string body = std::string(390, '.') + key + " tail";
  const std::string detail = error_detail(body, key);
  EXPECT_EQ(detail.find("sk-0123456"), std::string::npos) << detail;
  EXPECT_EQ(detail, std::string(390, '.') + "[REDACTED]\u2026");
  // Short keys are removed as well.
  EXPECT_EQ(redact_secret("key abc at abcabc", "abc"), "key [REDACTED] at [REDACTED][REDACTED]");
  EXPECT_EQ(redact_secret("twice K1 and K1", "K1"), "twice [REDACTED] and [REDACTED]");
  EXPECT_EQ(redact_secret("unchanged", ""), "unchanged");
}

TEST(ClassifyHttpError, FollowsTheStatusTable) {
  struct Case {
    std::uint16_t status;
    std::string detail;
    LlmError error;
  } cases[] = {
      {401, "bad", LlmError::authentication(401)},
      {403, "bad", LlmError::authentication(403)},
      {402, "pay", LlmError::provider_quota("pay")},
      {429, "slow", LlmError::rate_limited("slow")},
      {400, "Your Credit Balance is too low", LlmError::provider_quota("Your Credit Balance is too low")},
      {404, "Invalid model", LlmError::rejected(404, "Invalid model")},
      {400, "bad", LlmError::rejected(400, "bad")},
      {500, "oops", LlmError::failed(500, "oops")},
      {302, "moved", LlmError::failed(302, "moved")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(classify_http_error(c.status, c.detail), c.error);
  }
  EXPECT_EQ(LlmError::rejected(400, "bad").display(), "The AI provider rejected the request (HTTP 400): bad");
  EXPECT_EQ(LlmError::authentication(401).display(), "The AI provider rejected the API key (HTTP 401)");
}

TEST(ClassifyStreamError, ReadsTheCodeOrStatus) {
  struct Case {
    std::string payload;
    LlmError error;
  } cases[] = {
      {R"({"error":{"code":429}})", LlmError::rate_limited("d")},
      {R"({"error":{"status":"RESOURCE_EXHAUSTED"}})", LlmError::rate_limited("d")},
      {R"({"error":{"code":"rate_limit_exceeded"}})", LlmError::rate_limited("d")},
      {R"({"code":"INTERNAL"})", LlmError::failed(500, "d")},
      {R"({"status":"unavailable"})", LlmError::failed(503, "d")},
      {R"({"error":{"code":"overloaded"}})", LlmError::rejected(400, "d")},
      {R"({"error":{"code":"+401"}})", LlmError::authentication(401)},
      {"not json", LlmError::rejected(400, "d")},
      {R"({"error":{"code":"70000"}})", LlmError::rejected(400, "d")},
      {R"({"error":{"code":-5}})", LlmError::rejected(400, "d")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(classify_stream_error(c.payload, "d"), c.error);
  }
}

TEST(ByteStream, PreReadBodyComesOnceThenTheEnd) {
  core::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  auto s = ByteStream::pre_read("whole body");
  auto first = runtime.block_on(s.next_chunk());
  auto second = runtime.block_on(s.next_chunk());
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ(**first, "whole body");
  EXPECT_FALSE(**second);
}

// A client whose complete() answers what the test says.
class Canned final : public LlmClient {
 public:
  explicit Canned(LlmResult<LlmAnswer> r) : r_(std::move(r)) {}
  boost::asio::awaitable<LlmResult<LlmAnswer>> complete(const LlmRequest&) const override { co_return r_; }

 private:
  LlmResult<LlmAnswer> r_;
};

TEST(DefaultStreaming, SendsTheWholeAnswerAsOneDeltaEach) {
  core::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  using E = LlmStreamEvent::Kind;
  struct Case {
    LlmResult<LlmAnswer> outcome;
    std::vector<LlmStreamEvent> events;
  } cases[] = {
      {LlmAnswer{.text = "Hi", .reasoning = std::string()}, {{E::RequestStarted, {}}, {E::ResponseStarted, {}}, {E::AnswerDelta, "Hi"}}},
      {LlmAnswer{.text = "Hi", .reasoning = std::string("think")},
       {{E::RequestStarted, {}}, {E::ResponseStarted, {}}, {E::ReasoningDelta, "think"}, {E::AnswerDelta, "Hi"}}},
      {LlmAnswer{.tool_calls = {{"c1", "t", "{}"}}}, {{E::RequestStarted, {}}, {E::ResponseStarted, {}}}},
      {core::Err(LlmError::rate_limited("slow")), {{E::RequestStarted, {}}}},
  };
  for (auto& c : cases) {
    Canned client(c.outcome);
    std::vector<LlmStreamEvent> got;
    StreamSink sink = [&](LlmStreamEvent e) { got.push_back(std::move(e)); };
    auto r = runtime.block_on(client.complete_streaming(LlmRequest{}, sink));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.outcome);
    EXPECT_EQ(got, c.events);
  }
}

}  // namespace
}  // namespace brindlecrest::app::llm
