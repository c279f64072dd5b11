// The Anthropic Messages client: its URL and body, the reading of whole answers, and whole and
// streamed exchanges with a loopback server speaking the protocol.
#include <gtest/gtest.h>

#include "app/llm/anthropic.hpp"
#include "app/llm/wire_json.hpp"
#include "llm_fixture.hpp"
#include "support/eventually.hpp"

namespace brindlecrest::app::llm {
namespace {

using namespace testing;
namespace json = core::json;

// The helpers here build a client on the fixture's transport and the JSON events of a stream. A
// test first sets the server's reply, then calls complete or stream, and last checks the result
// against what the server and the sink recorded.
class Anthropic : public LlmFixture {
 protected:
  std::shared_ptr<AnthropicClient> client() {
    auto c = AnthropicClient::create(transport, provider("anthropic", url("/v1")));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    return c ? *c : nullptr;
  }
  static LlmRequest hello() {
    LlmRequest r;
    r.messages = {ChatMessage::system("Be brief."), ChatMessage::user("Hello")};
    return r;
  }
  // A well-formed stream around the given content events.
  static std::string stream_of(const std::string& content, bool stop = true) {
    // Usage arrives in two parts: the input counts here and the output count in message_delta at
    // the end. The client has to merge them, so 10 fresh plus 5 cached input tokens and 7 output
    // tokens read as {15, 7, 5}.
    std::string out = sse(R"({"type":"message_start","message":{"model":"claude-test","usage":{"input_tokens":10,"cache_read_input_tokens":5}}})",
                          "message_start") +
                      sse(R"({"type":"ping"})", "ping") + content +
                      sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7}})", "message_delta");
    if (stop) out += sse(R"({"type":"message_stop"})", "message_stop");
    return out;
  }
  static std::string text_block(int index, const std::vector<std::string>& pieces) {
    std::string out = sse(R"({"type":"content_block_start","index":)" + std::to_string(index) +
                          R"(,"content_block":{"type":"text","text":""}})");
    for (const auto& p : pieces)
      out += sse(R"({"type":"content_block_delta","index":)" + std::to_string(index) + R"(,"delta":{"type":"text_delta","text":")" +
                 p + R"("}})");
    return out + sse(R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
  }
};

TEST(AnthropicUrl, DoesNotDoubleTheVersion) {
  // Trailing slashes are dropped first. An endpoint ending in /v1 then gets /messages, one ending
  // in /v1/messages stays as it is, and the others get /v1/messages. The match is case-sensitive,
  // so /V1 counts as an ordinary path and is followed by /v1/messages.
  struct Case {
    std::string endpoint, url;
  } cases[] = {
      {"https://a.test/v1", "https://a.test/v1/messages"},       {"https://a.test/v1/", "https://a.test/v1/messages"},
      {"https://a.test", "https://a.test/v1/messages"},          {"https://a.test/v1/messages/", "https://a.test/v1/messages"},
      {"https://a.test/v1//", "https://a.test/v1/messages"},     {"https://a.test/proxy", "https://a.test/proxy/v1/messages"},
      {"https://a.test/V1", "https://a.test/V1/v1/messages"},
  };
  for (const auto& c : cases) EXPECT_EQ(anthropic::messages_url(c.endpoint), c.url) << c.endpoint;
}

TEST(AnthropicBody, BuildsBlocksAndTheForcedToolInstruction) {
  LlmRequest r;
  // System messages are gathered from any position into one "system" text, parted by blank lines.
  // Neighbouring tool results share one user message, and a missing call id is sent as "".
  // Arguments that are not an object, like [1], become {}. Stored provider content replaces the
  // text: "kept" is sent and "ignored" is not, the null is left out, and an empty array drops the
  // whole message. Content that is not an array falls back to the text, which is blank here, so
  // that message goes too.
  r.messages = {ChatMessage::system("A"),
                ChatMessage::user("Hi"),
                {ChatRole::Assistant, "calling", {{"t1", "look", "[1]"}, {"t2", "look", R"({"q":2})"}}, {}, {}},
                {ChatRole::Tool, "r1", {}, "t1", {}},
                {ChatRole::Tool, "r2", {}, {}, {}},
                ChatMessage::system("B"),
                {ChatRole::Assistant, "ignored", {}, {}, R"([{"type":"text","text":"kept"},null])"},
                {ChatRole::Assistant, "dropped", {}, {}, "[]"},
                {ChatRole::Assistant, "  ", {}, {}, R"({"not":"array"})"}};
  r.tools = {{"look", "d", json::Value::object({{"type", "object"}}), true}};
  // A named tool is not sent as a forced choice: tool_choice stays "auto" and a sentence at the
  // end of the system text asks for the tool.
  r.tool_choice = ToolChoice::named("look");
  // 0.5 is exact in binary, so the comparison with the body's text does not depend on how a float
  // is rounded.
  r.temperature = 0.5f;
  // Keys are compared in alphabetical order, even in the replayed block that was written with
  // "type" first. The 4096 is what goes out when the request sets no max_tokens.
  EXPECT_EQ(compact(anthropic::request_body("m", r)),
            R"({"max_tokens":4096,"messages":[{"content":"Hi","role":"user"},{"content":[{"text":"calling","type":"text"},)"
            R"({"id":"t1","input":{},"name":"look","type":"tool_use"},{"id":"t2","input":{"q":2},"name":"look","type":"tool_use"}],"role":"assistant"},)"
            R"({"content":[{"content":"r1","tool_use_id":"t1","type":"tool_result"},{"content":"r2","tool_use_id":"","type":"tool_result"}],"role":"user"},)"
            R"({"content":[{"text":"kept","type":"text"}],"role":"assistant"}],"model":"m",)"
            R"("system":"A\n\nB\n\nYou must respond by calling the tool `look`. Do not answer in plain text.","temperature":0.5,)"
            R"("tool_choice":{"type":"auto"},"tools":[{"description":"d","input_schema":{"type":"object"},"name":"look"}]})");
  // The same request is reused, still holding its temperature and named tool, so the checks below
  // show that reasoning removes them and not that they were never set.
  r.reasoning = true;
  r.max_tokens = 8000;
  const auto thinking = anthropic::request_body("m", r);
  // The API wants max_tokens above the thinking budget. The 8000 asked for is less than the budget
  // of 10000, so it is raised to 12000.
  EXPECT_EQ(compact(thinking["max_tokens"]), "12000");
  EXPECT_EQ(compact(thinking["thinking"]), R"({"budget_tokens":10000,"type":"enabled"})");
  EXPECT_FALSE(thinking.contains("temperature"));
  EXPECT_FALSE(thinking.contains("tool_choice"));
  // The sentence asking for the tool goes away together with tool_choice.
  EXPECT_EQ(thinking["system"].string(), "A\n\nB");
}

TEST(AnthropicReadAnswer, MapsBlocksStopReasonAndUsage) {
  // The first case sums input as 10 + 2 + 5 = 17, with the 5 cache reads also reported on their
  // own. Its empty model name gives way to the configured "cfg", and the unknown block type adds
  // no text but stays in provider_content. In the second, a tool call without a stop_reason still
  // finishes as ToolCalls, and its input keeps b before a. Thinking alone counts as an empty
  // answer.
  struct Case {
    std::string body;
    LlmResult<LlmAnswer> answer;
  } cases[] = {
      {R"({"model":"","content":[{"type":"thinking","thinking":"hm","signature":"s"},{"type":"text","text":"Hi"},{"type":"server_tool"}],)"
       R"("stop_reason":"pause_turn","usage":{"input_tokens":10,"output_tokens":3,"cache_creation_input_tokens":2,"cache_read_input_tokens":5}})",
       LlmAnswer{.text = "Hi", .reasoning = "hm", .finish_reason = FinishReason::other("pause_turn"), .model = "cfg", .usage = {17, 3, 5},
                 .provider_content = R"([{"type":"thinking","thinking":"hm","signature":"s"},{"type":"text","text":"Hi"},{"type":"server_tool"}])"}},
      {R"({"content":[{"type":"tool_use","id":"t","name":"f","input":{"b":1,"a":2}}]})",
       LlmAnswer{.tool_calls = {{"t", "f", R"({"b":1,"a":2})"}}, .finish_reason = {FinishReason::Kind::ToolCalls, {}}, .model = "cfg",
                 .provider_content = R"([{"type":"tool_use","id":"t","name":"f","input":{"b":1,"a":2}}])"}},
      {R"({"content":[{"type":"thinking","thinking":"only"}]})", core::Err(LlmError::empty_answer())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = anthropic::read_answer(c.body, "cfg");
    EXPECT_EQ(got, c.answer) << (got ? got->text : got.error().text);
  }
  // An unknown block type is accepted above, but a block with no type at all is refused, as are a
  // negative token count, a top level that is not an object, text that is not JSON and a repeated
  // key.
  for (std::string bad : {R"({"usage":{"input_tokens":-1}})", R"({"content":[{"text":"no type"}]})", "[1]", "not json",
                          R"({"model":"a","model":"b"})"}) {
    auto got = anthropic::read_answer(bad, "cfg");
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(got.error().text.starts_with("not a Messages API response: ")) << got.error().text;
  }
}

TEST_F(Anthropic, CompletesWithItsHeaders) {
  answer_json(R"({"model":"claude-x","content":[{"type":"text","text":"Hello"}],"stop_reason":"end_turn"})");
  auto a = complete(*client(), hello());
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->text, "Hello");
  EXPECT_EQ(a->model, "claude-x");
  const auto s = seen();
  // Exactly one request: a successful call is not sent twice.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].head.starts_with("POST /v1/messages HTTP/1.1"));
  EXPECT_EQ(Server::header(s[0].head, "x-api-key"), kKey);
  EXPECT_EQ(Server::header(s[0].head, "anthropic-version"), "2023-06-01");
  EXPECT_EQ(Server::header(s[0].head, "Authorization"), "");
  // This helper cuts the x-api-key line out before searching, so it would also pass if the header
  // were absent. The header check above is what proves that the key was sent.
  expect_key_only_in("x-api-key");
}

TEST_F(Anthropic, FailedAnswersAreClassified) {
  // The error depends on the body as well as the status: a 400 about the credit balance becomes
  // provider_quota instead of failed(400). A body that is not JSON, like the 502 page, is used as
  // the message unchanged.
  struct Case {
    int status;
    std::string body;
    std::string extra;
    LlmError error;
  } cases[] = {
      {429, R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})", "Retry-After: 30\r\n",
       LlmError::rate_limited("slow down")},
      {500, R"({"type":"error","error":{"type":"api_error","message":"Internal"}})", "", LlmError::failed(500, "Internal")},
      {400, R"({"error":{"message":"Your credit balance is too low"}})", "", LlmError::provider_quota("Your credit balance is too low")},
      {502, "<html>bad gateway</html>", "", LlmError::failed(502, "<html>bad gateway</html>")},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status);
    // The reply stays set until it is replaced, so the whole and the streamed call below get the
    // same answer and must give equal errors.
    answer_json(k.body, k.status, k.extra);
    EXPECT_EQ(complete(*c, hello()).error(), k.error);
    EXPECT_EQ(stream(*c, hello()).error(), k.error);
    // Only the request event reaches the sink. A failed status ends the call before a response
    // event is reported.
    EXPECT_EQ(shape(), "R");
  }
  // The status is 200 here, so the body is read as an answer and fails with the same prefix that
  // read_answer gives.
  answer_json("not json at all");
  auto unreadable = complete(*c, hello());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text.starts_with("not a Messages API response: ")) << unreadable.error().text;
  expect_key_only_in("x-api-key");
}

TEST_F(Anthropic, StreamsTextThinkingAndToolInput) {
  const std::string content =
      sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})") +
      sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Pl\u00e4n"}})") +
      sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"sig"}})") +
      sse(R"({"type":"content_block_stop","index":0})") + text_block(1, {R"(H\u00e9)", "", R"(llo \ud83d\ude00)"}) +
      sse(R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t1","name":"look","input":{}}})") +
      sse(R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"q\":"}})") +
      sse(R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"\"x\"}"}})") +
      sse(R"({"type":"content_block_stop","index":2})") +
      // A tool without arguments: one empty piece.
      sse(R"({"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"t2","name":"now","input":{}}})") +
      sse(R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":""}})") +
      sse(R"({"type":"content_block_stop","index":3})") +
      // A delta for a block that never started, as the next turn must not replay.
      sse(R"({"type":"content_block_delta","index":5,"delta":{"type":"text_delta","text":"!"}})");
  answer_stream(stream_of(content));
  auto c = client();
  auto a = stream(*c, hello());
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->text, "H\xC3\xA9llo \xF0\x9F\x98\x80");
  // The stray "!" for block 5 is passed to the sink as it arrives but is left out of the final
  // text, so the two differ by that one character.
  EXPECT_EQ(answer_text(), a->text + "!");
  EXPECT_EQ(reasoning_text(), "Pl\xC3\xA4n");
  EXPECT_EQ(*a->reasoning, "Pl\xC3\xA4n");
  EXPECT_EQ(shape(), "RSra");
  ASSERT_EQ(a->tool_calls.size(), 2u);
  EXPECT_EQ(a->tool_calls[0], (ToolCall{"t1", "look", R"({"q":"x"})"}));
  // The single empty piece of input becomes {}, which keeps the arguments a valid JSON object.
  EXPECT_EQ(a->tool_calls[1], (ToolCall{"t2", "now", "{}"}));
  EXPECT_EQ(a->usage, (TokenUsage{15, 7, 5}));
  EXPECT_EQ(a->model, "claude-test");
  // A stop reason that was given wins over the presence of tool calls. ToolCalls is inferred only
  // when none is given, as in the read_answer case.
  EXPECT_EQ(a->finish_reason.kind, FinishReason::Kind::Stop);  // the stop reason given, end_turn
  EXPECT_NE(a->provider_content->find(R"("signature":"sig")"), std::string::npos);
  // The delta for block 5 had no started block to go to, which leaves null in the stored content.
  EXPECT_NE(a->provider_content->find("null"), std::string::npos);
  EXPECT_NE(seen().back().body.find(R"("stream":true)"), std::string::npos);

  // The next turn replays the content without the null blocks.
  LlmRequest next = hello();
  next.messages.push_back({ChatRole::Assistant, a->text, a->tool_calls, {}, a->provider_content});
  const auto replay = anthropic::request_body("m", next);
  EXPECT_EQ(compact(replay).find("null"), std::string::npos) << compact(replay);
  expect_key_only_in("x-api-key");
}

// The usual text piece is read by a short road; escapes, other spellings and broken forms
// come out as the full reading has them.
TEST_F(Anthropic, TextPiecesReadTheSameWhateverTheirSpelling) {
  // After the escaped pieces come one event with spaces after its colons and one with an
  // additional key. Each must add its letter, so the text ends in "de".
  const std::string content =
      text_block(0, {R"(a\"b\\c)", R"(\u00e9\n)"}) +
      sse(R"({"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "d"}})") +
      sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"e"},"extra":1})");
  answer_stream(stream_of(content));
  auto c = client();
  auto a = stream(*c, hello());
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->text, "a\"b\\c\xC3\xA9\nde");
  EXPECT_EQ(answer_text(), a->text);

  // JSON allows no leading zero, so the index 01 makes the whole event invalid. The short road
  // must refuse it too and not deliver the "x".
  answer_stream(stream_of(sse(R"({"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"x"}})")));
  auto broken = stream(*c, hello());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text, "Anthropic returned an invalid streaming event");
}

TEST_F(Anthropic, StreamFailuresAreReported) {
  auto c = client();
  // The helper expects every case to deliver exactly "partial" before it fails, so this shared
  // start holds that one text piece and the cases add no other.
  const std::string start = sse(R"({"type":"message_start","message":{"model":"m"}})") + text_block(0, {"partial"});
  // A connection cut in the middle is a network error, while a clean end without message_stop is
  // an unreadable response. The stall waits 5000 ms against the transport's idle limit of 300 ms,
  // so its message_stop comes too late. The tool input ends as {"a" and is reported as such,
  // although that stream lacks message_stop as well: the arguments are judged first.
  expect_stream_failures(*c, hello(), {
      {"cut mid-event", {.pieces = {{start + "data: {\"type\":\"mess", 0ms}}, .cut = true}, LlmError::Kind::Network,
       "HTTP request error: Failed to read response body: "},
      {"no message_stop", {.pieces = {{start, 0ms}}}, LlmError::Kind::UnreadableResponse, "Anthropic stream ended before message_stop"},
      {"stalls", {.pieces = {{start, 0ms}, {sse(R"({"type":"message_stop"})"), 5000ms}}}, LlmError::Kind::Network,
       "HTTP request error: Failed to read response body: no data received for 300 ms (timed out)"},
      {"overloaded", {.pieces = {{start + sse(R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})", "error"), 0ms}}},
       LlmError::Kind::Failed, "busy"},
      {"not JSON", {.pieces = {{start + "data: {oops\n\n", 0ms}}}, LlmError::Kind::UnreadableResponse,
       "Anthropic returned an invalid streaming event"},
      {"bad tool input",
       {.pieces = {{start + sse(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t","name":"n"}})") +
                        sse(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\""}})") +
                        sse(R"({"type":"content_block_stop","index":1})"),
                    0ms}}},
       LlmError::Kind::UnreadableResponse, "Anthropic returned invalid streamed tool arguments"},
  });
}

TEST_F(Anthropic, CancellingMidStreamClosesTheConnection) {
  // The text piece is needed because the helper cancels on the first answer delta. The server then
  // holds the connection open, so the stream has no end of its own, and the error text must say
  // "cancelled", which tells it from an idle timeout.
  expect_cancel_closes_connection(*client(), sse(R"({"type":"message_start","message":{}})") + text_block(0, {"first"}));
}

}  // namespace
}  // namespace brindlecrest::app::llm
