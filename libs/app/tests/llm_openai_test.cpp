// The OpenAI-compatible client: its URL, headers and body per provider kind, the reading of
// whole and streamed answers, and its exchanges with a loopback server speaking the protocol.
#include <gtest/gtest.h>

#include "app/llm/openai_compat.hpp"
#include "app/llm/wire_json.hpp"
#include "core/json/value.hpp"
#include "llm_fixture.hpp"
#include "support/eventually.hpp"

namespace brindlecrest::app::llm {
namespace {

using namespace testing;
namespace json = core::json;

// Checks the OpenAI-compatible client, whose URL, body and credentials depend on the provider type
// it is created with. URL and body tests inspect a client without sending anything, and
// read_answer is fed whole JSON bodies as well as server-sent events. In the exchanges a test sets
// the loopback server's reply, runs complete or stream, and then checks the result, the recorded
// events and the requests seen. A reply stays in force until it is replaced, which is why several
// calls may follow one reply.
class OpenAiCompat : public LlmFixture {
 protected:
  // An empty endpoint stands for the loopback server's /v1. Tests that pass one of their own use
  // the client for its URL and body and send nothing.
  std::shared_ptr<OpenAiCompatClient> client(std::string type = "openai", std::string endpoint = {},
                                             std::shared_ptr<const TokenSource> tokens = nullptr) {
    auto c = OpenAiCompatClient::create(transport, provider(type, endpoint.empty() ? url("/v1") : endpoint), tokens);
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    return c ? *c : nullptr;
  }
  static LlmRequest hello() {
    LlmRequest r;
    r.messages = {ChatMessage::system("Be brief."), ChatMessage::user("Hello")};
    return r;
  }
  // `extra` lands beside `choices`, at the top level of the event, so it suits `usage` but not
  // `finish_reason`, which belongs inside the choice. It must begin with a comma.
  static std::string chunk(std::string_view delta_json, std::string_view extra = {}) {
    return sse(R"({"choices":[{"index":0,"delta":)" + std::string(delta_json) + "}]" + std::string(extra) + "}");
  }
};

// The token can be changed while a client holds the source, so one client can be tried with no
// token, a blank one and a real one. It starts out without a value, as if nobody were signed in.
struct Tokens final : TokenSource {
  std::optional<std::string> token;
  std::optional<std::string> access_token() const override { return token; }
};

TEST_F(OpenAiCompat, BaseUrlFollowsTheKindsRules) {
  // A full chat/completions address is cut back to its base, with or without a slash at the end,
  // and trailing slashes go. An empty endpoint is accepted for ollama, which falls back to its
  // usual local port.
  struct Case {
    std::string type, endpoint, base;
  } cases[] = {
      {"openai", "https://api.example.test/v1/chat/completions", "https://api.example.test/v1"},
      {"openai", "https://api.example.test/v1//", "https://api.example.test/v1"},
      {"ollama", "", "http://127.0.0.1:11434/v1"},
      {"ollama", "http://127.0.0.1:11434/v1/", "http://127.0.0.1:11434/v1"},
      {"custom-type", "https://gw.example.test/chat/completions/", "https://gw.example.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto p = provider(c.type, c.endpoint);
    auto made = OpenAiCompatClient::create(transport, p);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ((*made)->base_url(), c.base);
  }
  // The refusals, in their order.
  auto p = provider("deepseek", "");
  // Key, endpoint and model are all missing at this point, so the message shows which is checked
  // first: the key. Under the type "custom" the same blank key is passed over and the endpoint is
  // reported.
  p.api_key = "  ";
  p.default_model = "";
  EXPECT_EQ(OpenAiCompatClient::create(transport, p).error().display(),
            "AI provider is not ready: AI provider 'Loopback' has no API key");
  p.provider_type = "custom";
  EXPECT_EQ(OpenAiCompatClient::create(transport, p).error().text, "AI provider 'Loopback' has no API endpoint");
  // A key never travels unencrypted to another machine.
  auto plain = provider("openai", "http://api.example.test/v1");
  EXPECT_EQ(OpenAiCompatClient::create(transport, plain).error().kind, LlmError::Kind::NotReady);
  // With the key gone and a type that works without one, the same unencrypted address is accepted.
  plain.api_key.clear();
  plain.provider_type = "ollama";
  EXPECT_TRUE(OpenAiCompatClient::create(transport, plain));
}

TEST_F(OpenAiCompat, BodyFollowsTheKindsRules) {
  // One request sets nearly every option, so that the bodies built from it for two provider types
  // show what each keeps, renames or drops.
  LlmRequest r = hello();
  r.max_tokens = 512;
  r.temperature = 0.7f;
  r.tools = {{"lookup", "", json::Value::object({{"type", "object"}}), true}};
  r.tool_choice = ToolChoice{ToolChoice::Kind::Required};
  r.reasoning = true;
  r.json_response = true;
  r.messages.push_back({ChatRole::Assistant, "", {{"c1", "lookup", R"({"q":1})"}}, {}, "R2"});
  // The result has no call id; it is still sent, with an empty tool_call_id.
  r.messages.push_back({ChatRole::Tool, "found", {}, {}, {}});
  // Goes in right after the system message, ahead of the user's. Its "R1" is missing from the
  // expected body, while "R2", on the message with the tool call after the user's, is sent back as
  // reasoning_content.
  r.messages.insert(r.messages.begin() + 1, ChatMessage{ChatRole::Assistant, "earlier", {}, {}, "R1"});

  auto deepseek = client("deepseek", "https://api.deepseek.test");
  // The path depends on the request: DeepSeek takes strict tools under /beta. An endpoint that
  // already ends in /beta, as below, does not get it twice.
  EXPECT_EQ(deepseek->chat_url(r), "https://api.deepseek.test/beta/chat/completions");
  // With thinking enabled, the temperature and the required tool choice do not appear, although
  // the request sets both. The assistant message that has calls but no text carries a null
  // content.
  EXPECT_EQ(compact(deepseek->build_body(r)),
            R"({"max_tokens":512,"messages":[{"content":"Be brief.","role":"system"},{"content":"earlier","role":"assistant"},)"
            R"({"content":"Hello","role":"user"},{"content":null,"reasoning_content":"R2","role":"assistant","tool_calls":[{"function":)"
            R"({"arguments":"{\"q\":1}","name":"lookup"},"id":"c1","type":"function"}]},{"content":"found","role":"tool","tool_call_id":""}],)"
            R"("model":"test-model","response_format":{"type":"json_object"},"stream":false,"thinking":{"type":"enabled"},)"
            R"("tools":[{"function":{"description":"","name":"lookup","parameters":{"type":"object"},"strict":true},"type":"function"}]})");
  auto beta = client("deepseek", "https://api.deepseek.test/beta");
  EXPECT_EQ(beta->chat_url(r), "https://api.deepseek.test/beta/chat/completions");

  auto openai = client("openai");
  const auto body = openai->build_body(r);
  // The same limit travels under another name than in the deepseek body, where it is max_tokens.
  EXPECT_EQ(compact(body["max_completion_tokens"]), "512");
  EXPECT_EQ(compact(body["temperature"]), "0.699999988079071");
  EXPECT_EQ(compact(body["tool_choice"]), R"("required")");
  EXPECT_FALSE(body.contains("thinking"));
  // Neither "R1" nor "R2" is sent for this type, as reasoning_content is not among its fields.
  EXPECT_EQ(compact(body).find("reasoning_content"), std::string::npos);
  EXPECT_EQ(openai->chat_url(r), url("/v1/chat/completions"));

  // The choice is still Required here, but OpenAI refuses a tool_choice without tools, so it must
  // go along with them.
  r.tools.clear();
  EXPECT_FALSE(openai->build_body(r).contains("tool_choice"));
  r.tools = {{"lookup", "d", json::Value::empty_object(), false}};
  r.tool_choice = ToolChoice::named("lookup");
  EXPECT_EQ(compact(openai->build_body(r)["tool_choice"]), R"({"function":{"name":"lookup"},"type":"function"})");
}

TEST(OpenAiReadAnswer, ReadsWholeAnswers) {
  // In the first row, 10 completion tokens and 25 reasoning tokens give 25, not 35, and the cache
  // count 5 is preferred to the nested 7; the second row has just the nested one and uses it.
  // There, a missing call id stays empty and the finish reason follows from the call. Blank
  // reasoning is not reported as reasoning, yet provider_content keeps it unchanged. In the last
  // row, column 89 lies just behind the repeated key, so any edit to that body moves it.
  struct Case {
    std::string body;
    LlmResult<LlmAnswer> answer;
  } cases[] = {
      {R"({"model":"m","choices":[{"message":{"content":"Hi"},"finish_reason":"stop"}],"usage":{"prompt_tokens":100,)"
       R"("completion_tokens":10,"completion_tokens_details":{"reasoning_tokens":25},"prompt_cache_hit_tokens":5,"prompt_tokens_details":{"cached_tokens":7}}})",
       LlmAnswer{.text = "Hi", .model = "m", .usage = {100, 25, 5}}},
      {R"({"choices":[{"message":{"content":null,"tool_calls":[{"function":{"name":"f","arguments":"{}"}}]}}],"usage":{"prompt_tokens_details":{"cached_tokens":7}}})",
       LlmAnswer{.tool_calls = {{"", "f", "{}"}}, .finish_reason = {FinishReason::Kind::ToolCalls, {}}, .usage = {0, 0, 7}}},
      {R"({"choices":[{"message":{"content":"x","reasoning_content":"  "},"finish_reason":"function_call"}]})",
       LlmAnswer{.text = "x", .finish_reason = FinishReason::other("function_call"), .provider_content = "  "}},
      {R"({"choices":[{"message":{"content":"x","reasoning_content":"T"},"finish_reason":""}]})",
       LlmAnswer{.text = "x", .reasoning = "T", .finish_reason = FinishReason::other(""), .provider_content = "T"}},
      {R"({"choices":[]})", core::Err(LlmError::unreadable_response("the response has no choices"))},
      {R"({"choices":[{"message":{"content":"  "}}]})", core::Err(LlmError::empty_answer())},
      {R"({"choices":[{"message":{"content":"x"}},{"message":{"content":"y"}}],"model":"a","model":"b"})",
       core::Err(LlmError::unreadable_response("not a chat completion: duplicate field `model` at line 1 column 89"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = openai_compat::read_answer(c.body);
    EXPECT_EQ(got, c.answer) << (got ? got->text : got.error().text);
  }
  // The outer object is fine and the element is not, so the error must name the inner type.
  auto bad = openai_compat::read_answer(R"({"choices":[3]})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text.find("struct WireChoice"), std::string::npos) << bad.error().text;
}

TEST(OpenAiReadAnswer, GathersToolCallsFromStreamFragments) {
  // Index 1 arrives before index 0, yet the calls come out in index order. The fourth event has no
  // indexes, so the position in its array counts: "x" is appended to call 0, giving {"a":1}x, and
  // "y" to call 1. Its null usage also wipes out the 3 prompt tokens reported one event earlier.
  const std::string body =
      ": keep-alive\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"B\",\"function\":{\"name\":\"G\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"A\",\"function\":{\"name\":\"F\",\"arguments\":\"{\\\"a\\\"\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\":1}\"}}]}}],\"usage\":{\"prompt_tokens\":3}}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"arguments\":\"x\"}},{\"function\":{\"arguments\":\"y\"}}]}}],\"usage\":null}\n\n"
      "data: [DONE]\n\n";
  auto a = openai_compat::read_answer(body);
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_EQ(a->tool_calls.size(), 2u);
  EXPECT_EQ(a->tool_calls[0], (ToolCall{"A", "F", R"({"a":1}x)"}));
  EXPECT_EQ(a->tool_calls[1], (ToolCall{"B", "G", "y"}));
  EXPECT_EQ(a->finish_reason.kind, FinishReason::Kind::ToolCalls);
  EXPECT_EQ(a->usage, TokenUsage{});
  EXPECT_EQ(openai_compat::read_answer("data: [DONE]\n\n").error().text, "Brindlecrest Cloud returned an empty streaming response");
  // The body ends after a single newline, without the blank line that closes an event, and the
  // error in it must still be found. As it has no code, it counts as an upstream failure.
  EXPECT_EQ(openai_compat::read_answer("data: {\"error\":{\"message\":\"x\"}}\n").error(),
            LlmError::cloud(CloudErrorCode::UpstreamFailure));
}

TEST_F(OpenAiCompat, CompletesAgainstTheServer) {
  answer_json(R"({"model":"served-model","choices":[{"message":{"content":"Hello there"},"finish_reason":"stop"}]})");
  auto c = client();
  auto a = complete(*c, hello());
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->text, "Hello there");
  EXPECT_EQ(a->model, "served-model");
  EXPECT_FALSE(a->provider_content);
  const auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].head.starts_with("POST /v1/chat/completions HTTP/1.1"));
  EXPECT_EQ(Server::header(s[0].head, "Authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(Server::header(s[0].head, "Content-Type"), "application/json");
  EXPECT_EQ(Server::header(s[0].head, "User-Agent"), "Brindlecrest/0.5.0");
  // The whole body is compared, so any field added for an option the request left unset would show
  // up here.
  EXPECT_EQ(s[0].body,
            R"({"messages":[{"content":"Be brief.","role":"system"},{"content":"Hello","role":"user"}],"model":"test-model","stream":false})");
  expect_key_only_in("Authorization");
}

TEST_F(OpenAiCompat, FailedAnswersAreClassified) {
  // The first message repeats the provider's key, which must be masked before the text reaches the
  // caller. A body that is not JSON becomes the error text as it stands, and for 401 the expected
  // error holds the status without the server's words.
  struct Case {
    int status;
    std::string body;
    std::string extra;
    LlmError error;
  } cases[] = {
      {429, R"({"error":{"message":"Rate limit reached for key sk-loopback-7f3a9c2e41"}})", "Retry-After: 20\r\n",
       LlmError::rate_limited("Rate limit reached for key [REDACTED]")},
      {500, "upstream exploded", "", LlmError::failed(500, "upstream exploded")},
      {401, R"({"error":{"message":"bad key"}})", "", LlmError::authentication(401)},
      {404, R"({"error":{"message":"The model `x` does not exist"}})", "", LlmError::rejected(404, "The model `x` does not exist")},
  };
  auto c = client();
  // One client serves all the rows, and each reply is used twice: the whole and the streamed call
  // must give the same error.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status);
    answer_json(k.body, k.status, k.extra);
    EXPECT_EQ(complete(*c, hello()).error(), k.error);
    EXPECT_EQ(stream(*c, hello()).error(), k.error);
    EXPECT_EQ(shape(), "R");  // no ResponseStarted for a failed status
  }
  answer_json("<html>not json</html>");
  auto unreadable = complete(*c, hello());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, LlmError::Kind::UnreadableResponse);
  EXPECT_TRUE(unreadable.error().text.starts_with("not a chat completion: ")) << unreadable.error().text;
  // The HTML reply is still in force, so this call fails as well, and its message is handed over
  // to be searched for the key.
  expect_key_only_in("Authorization", {complete(*c, hello()).error().display()});
}

TEST_F(OpenAiCompat, StreamsPiecesWhereverTheChunksSplit) {
  // Pieces of 1 to 7 bytes split the two-byte and four-byte characters too; a keep-alive comment
  // comes first, as some servers send one before the first event.
  const std::string body = ": keep-alive\n\n" + chunk(R"({"role":"assistant","reasoning_content":"Th\u00e9"})") +
                           chunk(R"({"content":"H\u00e9"})") + chunk(R"({"content":"llo \ud83d\ude00"})") +
                           chunk(R"({"content":""})", R"(,"usage":{"prompt_tokens":9,"completion_tokens":4})") +
                           sse(R"({"choices":[{"delta":{},"finish_reason":"stop"}],"model":"m"})") + "data: [DONE]\n\n";
  answer_stream(body);
  auto c = client();
  auto a = stream(*c, hello());
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->text, "H\xC3\xA9llo \xF0\x9F\x98\x80");
  EXPECT_EQ(answer_text(), a->text);
  EXPECT_EQ(reasoning_text(), "Th\xC3\xA9");
  // The chunk with empty content brings the usage but no further answer text.
  EXPECT_EQ(shape(), "RSra");
  EXPECT_EQ(a->usage, (TokenUsage{9, 4, 0}));
  EXPECT_EQ(a->model, "m");
  // The reasoning was streamed to the caller, but for this provider type it is not kept for
  // sending back.
  EXPECT_FALSE(a->provider_content);
  const auto s = seen();
  // OpenAI reports usage in a stream only when asked to through stream_options.
  EXPECT_NE(s.back().body.find(R"("stream":true,"stream_options":{"include_usage":true})"), std::string::npos);
  expect_key_only_in("Authorization");
}

TEST_F(OpenAiCompat, StreamFailuresAreReported) {
  auto c = client();
  const std::string first = chunk(R"({"content":"partial"})");
  // Each case begins with a good chunk, so the failure comes after text was received. The marker
  // is [DONE]: a clean end without it is an error, even though the text may look whole. In the
  // stall it comes after 5000 ms, well past the 300 ms idle limit. An empty data line still makes
  // an event, and its empty text is not JSON.
  expect_stream_failures(*c, hello(), {
      {"cut mid-event", {.pieces = {{first + "data: {\"choi", 0ms}}, .cut = true}, LlmError::Kind::Network,
       "HTTP request error: Failed to read response body: "},
      {"no completion marker", {.pieces = {{first, 0ms}}}, LlmError::Kind::UnreadableResponse,
       "The AI provider stream ended before its completion marker"},
      {"stalls past the idle limit", {.pieces = {{first, 0ms}, {"data: [DONE]\n\n", 5000ms}}}, LlmError::Kind::Network,
       "HTTP request error: Failed to read response body: no data received for 300 ms (timed out)"},
      {"error event", {.pieces = {{first + sse(R"({"error":{"code":"rate_limit_exceeded","message":"slow"}})"), 0ms}}},
       LlmError::Kind::RateLimited, "slow"},
      {"event not JSON", {.pieces = {{first + "data:\n\n", 0ms}}}, LlmError::Kind::UnreadableResponse,
       "The AI provider returned an invalid streaming response"},
  });
}

TEST_F(OpenAiCompat, CancellingMidStreamClosesTheConnection) {
  expect_cancel_closes_connection(*client(), chunk(R"({"content":"first"})"));
}

TEST_F(OpenAiCompat, CloudCallsCarryTheSessionToken) {
  auto tokens = std::make_shared<Tokens>();
  auto p = provider("brindlecrest_cloud", url("/api/ai"));
  // Without a provider key, the session token is the one credential left.
  p.api_key.clear();
  auto c = *OpenAiCompatClient::create(transport, p, tokens);
  EXPECT_EQ(complete(*c, hello()).error(), LlmError::cloud(CloudErrorCode::Unauthorized));
  tokens->token = "   ";
  EXPECT_EQ(stream(*c, hello()).error(), LlmError::cloud(CloudErrorCode::Unauthorized));
  // Both calls, with no token and with a blank one, end before anything is sent: there is no event
  // and the server has seen no request.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(seen().empty());

  tokens->token = " session-token ";
  // The cloud is asked for a stream even by complete(), so the reply to this whole call has to be
  // server-sent events.
  answer_stream(chunk(R"({"content":"ok"})") + "data: [DONE]\n\n", false);
  auto a = complete(*c, hello());
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->text, "ok");
  auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  // Spaces count when testing for a blank token but are not trimmed from what is sent, hence the
  // double space after Bearer and the one at the end.
  EXPECT_EQ(Server::header(s[0].head, "Authorization"), "Bearer  session-token ");
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(Server::header(s[0].head, "Idempotency-Key").size(), 36u);
  EXPECT_NE(s[0].body.find(R"("stream":true,"stream_options":{"include_usage":true})"), std::string::npos);

  // A known code in the body picks the exact cloud error, where the status 429 alone would say
  // less.
  answer_json(R"({"error":{"code":"daily_limit_exceeded"}})", 429);
  EXPECT_EQ(complete(*c, hello()).error(), LlmError::cloud(CloudErrorCode::DailyLimitExceeded));
  // The error arrives after some text and has a message but no code, so the call fails as an
  // upstream failure and the partial answer is not returned.
  answer_stream(chunk(R"({"content":"x"})") + sse(R"({"error":{"message":"boom"}})"), false);
  EXPECT_EQ(stream(*c, hello()).error(), LlmError::cloud(CloudErrorCode::UpstreamFailure));
}

}  // namespace
}  // namespace brindlecrest::app::llm
