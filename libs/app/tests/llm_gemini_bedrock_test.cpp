// The Gemini and Bedrock Converse clients and the client factory: bodies, answers, and whole
// and streamed exchanges with loopback servers speaking each protocol.
#include <gtest/gtest.h>

#include "app/llm/bedrock.hpp"
#include "app/llm/client_factory.hpp"
#include "app/llm/gemini.hpp"
#include "app/llm/wire_json.hpp"
#include "llm_fixture.hpp"
#include "support/eventually.hpp"

namespace brindlecrest::app::llm {
namespace {

using namespace testing;
namespace json = core::json;

// Checks how chat requests become Gemini and Converse JSON, and how answers, streams and failures
// come back as an LlmAnswer or LlmError. Some tests call build_body, read_answer and
// map_http_error directly. The others set the loopback server's reply first, then run complete or
// stream, then look at the result, the recorded events and the requests the server saw. A reply
// stays in force until the next one is set, so one reply can serve several calls and the order of
// lines within a test matters.
class Gemini : public LlmFixture {
 protected:
  // The endpoint's trailing slashes and the spaces around the model are put in on purpose:
  // UrlModelAndBody expects a URL without them. A failed creation is recorded as a test failure
  // and gives null.
  std::shared_ptr<GeminiClient> client(bool vertex = false, std::string model = "models/gemini-test") {
    auto c = GeminiClient::create(transport, provider(vertex ? "vertex" : "gemini", url("/v1beta//"), " " + model + " "), vertex);
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    return c ? *c : nullptr;
  }
  static LlmRequest hello() {
    LlmRequest r;
    r.messages = {ChatMessage::system("Be brief."), ChatMessage::user("Hello")};
    return r;
  }
  // `parts` is the text of a JSON array. `extra` lands inside the candidate, after its content, so
  // it must begin with a comma: event("[]", R"(,"finishReason":"STOP")") sends
  // {"candidates":[{"content":{"role":"model","parts":[]},"finishReason":"STOP"}]}.
  static std::string event(std::string_view parts, std::string_view extra = {}) {
    return sse(R"({"candidates":[{"content":{"role":"model","parts":)" + std::string(parts) + "}" + std::string(extra) + "}]}");
  }
};

TEST_F(Gemini, UrlModelAndBody) {
  // A model that already starts with models/ or publishers/ goes into the path as given, with no
  // second prefix.
  EXPECT_EQ(client()->url(), url("/v1beta/models/gemini-test:generateContent"));
  EXPECT_EQ(client(true, "publishers/google/models/gemini-x")->url(),
            url("/v1beta/publishers/google/models/gemini-x:generateContent"));
  LlmRequest r;
  // The history holds the edge cases of the conversion. An empty user text stays as an empty part,
  // blank assistant text beside tool calls is dropped, and the last message, with neither text nor
  // calls, leaves no entry. The arguments "[1]" are valid JSON but no object, so they become {}.
  // The two tool results share one user turn: "42" is wrapped as {"result":"42"}, while
  // {"ok":true} goes in as it is.
  r.messages = {ChatMessage::system("A"),
                ChatMessage::user(""),
                {ChatRole::Assistant, "  ", {{"c1", "look", "[1]"}, {"c2", "look", R"({"q":1})"}}, {}, {}},
                {ChatRole::Tool, "42", {}, "c1", {}},
                {ChatRole::Tool, R"({"ok":true})", {}, "c2", {}},
                {ChatRole::Assistant, "", {}, {}, {}}};
  // The schema keywords additionalProperties and $comment must go, but the property named "not"
  // must stay: under `properties` it is a name and not a keyword.
  r.tools = {{"look", "", json::parse(R"({"type":"object","additionalProperties":false,"properties":{"not":{"type":"string","$comment":"x"}}})").value(), true}};
  r.tool_choice = ToolChoice::named("look");
  // Set together with tools, this leaves no trace in the expected body.
  r.json_response = true;
  r.max_tokens = 64;
  auto body = gemini::build_body(r);
  ASSERT_TRUE(body);
  // Keys come out in alphabetical order, so the expected text does not depend on the order in
  // which the body is filled. A named tool choice is written as mode ANY with that one name
  // allowed.
  EXPECT_EQ(compact(*body),
            R"({"contents":[{"parts":[{"text":""}],"role":"user"},{"parts":[{"functionCall":{"args":{},"name":"look"}},)"
            R"({"functionCall":{"args":{"q":1},"name":"look"}}],"role":"model"},{"parts":[{"functionResponse":{"name":"look",)"
            R"("response":{"result":"42"}}},{"functionResponse":{"name":"look","response":{"ok":true}}}],"role":"user"}],)"
            R"("generationConfig":{"maxOutputTokens":64},"systemInstruction":{"parts":[{"text":"A"}]},)"
            R"("toolConfig":{"functionCallingConfig":{"allowedFunctionNames":["look"],"mode":"ANY"}},)"
            R"("tools":[{"functionDeclarations":[{"description":"","name":"look","parameters":{"properties":{"not":{"type":"string"}},"type":"object"}}]}]})");
  // A functionResponse carries the function's name, while the message holds just the call id, so
  // the name has to come from an earlier call. "zz" matches none, and the whole body fails.
  r.messages.push_back({ChatRole::Tool, "orphan", {}, "zz", {}});
  EXPECT_EQ(gemini::build_body(r).error(), LlmError::unreadable_response("tool result 'zz' has no earlier tool call"));
}

TEST(GeminiReadAnswer, ReadsPartsAndCalls) {
  // In the first row the output count is 5 + 7 = 12, as thought tokens are added to the
  // candidate's, and the thought part goes to reasoning instead of text. In the second, the call
  // with an id keeps it, the one without is named after its position (gemini-call-1), missing args
  // read as "null", the finish reason follows from the calls, and the model falls back to "cfg".
  // The last row shows that reasoning without text counts as an empty answer.
  struct Case {
    std::string body;
    LlmResult<LlmAnswer> answer;
  } cases[] = {
      {R"({"candidates":[{"content":{"parts":[{"text":"hm","thought":true},{"text":"Hi"}]},"finishReason":"MAX_TOKENS"}],)"
       R"("usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":5,"thoughtsTokenCount":7},"modelVersion":"g-2"})",
       LlmAnswer{.text = "Hi", .reasoning = "hm", .finish_reason = {FinishReason::Kind::Length, {}}, .model = "g-2", .usage = {10, 12, 0},
                 .provider_content = R"([{"text":"hm","thought":true},{"text":"Hi"}])"}},
      {R"({"candidates":[{"content":{"parts":[{"functionCall":{"id":"own","name":"f","args":{"a":1}}},{"functionCall":{"name":"f"}}]}}]})",
       LlmAnswer{.tool_calls = {{"own", "f", R"({"a":1})"}, {"gemini-call-1", "f", "null"}},
                 .finish_reason = {FinishReason::Kind::ToolCalls, {}}, .model = "cfg",
                 .provider_content = R"([{"functionCall":{"args":{"a":1},"id":"own","name":"f"}},{"functionCall":{"name":"f"}}])"}},
      {R"({"candidates":[],"promptFeedback":{"blockReason":"SAFETY"}})", core::Err(LlmError::unreadable_response("the prompt was blocked: SAFETY"))},
      {R"({})", core::Err(LlmError::unreadable_response("the response has no candidates"))},
      {R"({"candidates":[{"content":{"parts":[{"text":"x","thought":true}]}}]})", core::Err(LlmError::empty_answer())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = gemini::read_answer(c.body, "cfg");
    EXPECT_EQ(got, c.answer) << (got ? *got->provider_content : got.error().text);
  }
  // Valid JSON of the wrong shape: the error has to name the type that was expected.
  auto bad = gemini::read_answer("5", "cfg");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text.find("struct WireResponse"), std::string::npos) << bad.error().text;
  // Status and message decide together: the same words under 404 remain a plain rejection.
  EXPECT_EQ(gemini::map_http_error(400, R"({"error":{"message":"API KEY NOT VALID"}})", ""), LlmError::authentication(400));
  EXPECT_EQ(gemini::map_http_error(404, R"({"error":{"message":"API KEY NOT VALID"}})", ""), LlmError::rejected(404, "API KEY NOT VALID"));
}

TEST_F(Gemini, StreamsAndGathersParts) {
  const std::string body =
      event(R"([{"text":"Pl\u00e4n","thought":true}])") + event(R"([{"text":"H\u00e9"}])") + event(R"([{"text":"llo \ud83d\ude00"}])") +
      // Two parallel calls of one tool: no id, same name; they stay two calls.
      event(R"([{"functionCall":{"name":"look","args":{"q":"a"}}},{"functionCall":{"name":"look","args":{"q":"b"}}}])") +
      // A call continued under its id.
      event(R"([{"functionCall":{"id":"k","name":"get","args":{"x":1}}}])") + event(R"([{"functionCall":{"id":"k","args":{"y":2}}}])") +
      sse(R"({"candidates":[{"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":3},"modelVersion":"g-served"})") +
      sse(R"({"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2}})");
  answer_stream(body);
  auto c = client();
  auto a = stream(*c, hello());
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->text, "H\xC3\xA9llo \xF0\x9F\x98\x80");
  EXPECT_EQ(answer_text(), a->text);
  EXPECT_EQ(*a->reasoning, "Pl\xC3\xA4n");
  // The two text events show as a single `a`, and the tool calls leave no letter.
  EXPECT_EQ(shape(), "RSra");
  ASSERT_EQ(a->tool_calls.size(), 3u);
  // Calls without an id are numbered by their place in the answer. The call "k" came in two
  // events: their argument objects are merged, and the name from the first is kept although the
  // second has none.
  EXPECT_EQ(a->tool_calls[0], (ToolCall{"gemini-call-0", "look", R"({"q":"a"})"}));
  EXPECT_EQ(a->tool_calls[1], (ToolCall{"gemini-call-1", "look", R"({"q":"b"})"}));
  EXPECT_EQ(a->tool_calls[2], (ToolCall{"k", "get", R"({"x":1,"y":2})"}));
  // A later usage report replaces the earlier one: 3 and then 4 prompt tokens give 4, not 7.
  EXPECT_EQ(a->usage, (TokenUsage{4, 2, 0}));
  EXPECT_EQ(a->model, "g-served");
  const auto s = seen();
  // Streaming uses another method name, and alt=sse asks for server-sent events. The query holds
  // nothing else, so the key stays out of the URL.
  EXPECT_TRUE(s.back().head.starts_with("POST /v1beta/models/gemini-test:streamGenerateContent?alt=sse HTTP/1.1")) << s.back().head;
  EXPECT_EQ(Server::header(s.back().head, "x-goog-api-key"), kKey);
  expect_key_only_in("x-goog-api-key");
}

TEST_F(Gemini, FailuresAreClassified) {
  auto c = client();
  answer_json(R"({"error":{"code":429,"message":"Resource has been exhausted","status":"RESOURCE_EXHAUSTED"}})", 429, "Retry-After: 5\r\n");
  EXPECT_EQ(complete(*c, hello()).error(), LlmError::rate_limited("Resource has been exhausted"));
  EXPECT_EQ(stream(*c, hello()).error(), LlmError::rate_limited("Resource has been exhausted"));
  // A failed status ends the call before the event that marks a started response.
  EXPECT_EQ(shape(), "R");
  answer_json(R"({"error":{"code":500,"message":"Internal error"}})", 500);
  EXPECT_EQ(complete(*c, hello()).error(), LlmError::failed(500, "Internal error"));
  answer_json("<html>nope</html>");
  EXPECT_TRUE(complete(*c, hello()).error().text.starts_with("not a generateContent response: "));

  const std::string first = event(R"([{"text":"partial"}])");
  // Text has already arrived in each case before things go wrong. A broken connection is a network
  // error, while a clean end without a finish reason is an unreadable response. In the stall, the
  // finish comes after 5000 ms, far past the 300 ms idle limit. An error event is classified by
  // its own code, here 429, although the stream itself had started normally.
  expect_stream_failures(*c, hello(), {
      {"cut", {.pieces = {{first + "data: {\"cand", 0ms}}, .cut = true}, LlmError::Kind::Network,
       "HTTP request error: Failed to read response body: "},
      {"no finish reason", {.pieces = {{first, 0ms}}}, LlmError::Kind::UnreadableResponse, "Gemini stream ended before a finish reason"},
      {"stalls", {.pieces = {{first, 0ms}, {event("[]", R"(,"finishReason":"STOP")"), 5000ms}}}, LlmError::Kind::Network,
       "HTTP request error: Failed to read response body: no data received for 300 ms (timed out)"},
      {"error event", {.pieces = {{first + sse(R"({"error":{"code":429,"message":"quota"}})"), 0ms}}}, LlmError::Kind::RateLimited, "quota"},
      {"not JSON", {.pieces = {{first + "data: nope\n\n", 0ms}}}, LlmError::Kind::UnreadableResponse,
       "Gemini returned an invalid streaming event"},
  });
  expect_key_only_in("x-goog-api-key");
}

TEST_F(Gemini, CancellingMidStreamClosesTheConnection) {
  expect_cancel_closes_connection(*client(), event(R"([{"text":"first"}])"));
}

class Bedrock : public LlmFixture {};

TEST_F(Bedrock, ConverseBodyUrlAndAnswer) {
  // The model id fills a single path segment, so its colon and slash must be percent-encoded; a
  // bare slash would split the path.
  auto made = BedrockClient::create(transport, provider("bedrock", url("//"), "anthropic.claude:v2/x"));
  ASSERT_TRUE(made);
  auto c = *made;
  EXPECT_EQ(c->url(), url("/model/anthropic.claude%3Av2%2Fx/converse"));
  LlmRequest r;
  // The two system texts are joined by a blank line. Both tool results and the user text after
  // them merge into one user turn, since Converse expects user and assistant turns to alternate. A
  // result that is a JSON object is sent as json; the array "[1,2]" goes as text.
  r.messages = {ChatMessage::system("A"),
                ChatMessage::system("B"),
                ChatMessage::user("u1"),
                {ChatRole::Assistant, "", {{"t1", "f", "[1]"}, {"t2", "f", R"({"a":1})"}}, {}, {}},
                {ChatRole::Tool, "[1,2]", {}, "t1", {}},
                {ChatRole::Tool, R"({"ok":1})", {}, "t2", {}},
                ChatMessage::user("u2")};
  // The float nearest to 0.7 widens to the double 0.699999988079071, which is what the body shows.
  r.temperature = 0.7f;
  r.max_tokens = 1024;
  r.tools = {{"f", "d", json::Value::empty_object(), false}};
  auto body = bedrock::build_converse_body(r);
  ASSERT_TRUE(body);
  EXPECT_EQ(compact(*body),
            R"({"inferenceConfig":{"maxTokens":1024,"temperature":0.699999988079071},"messages":[{"content":[{"text":"u1"}],"role":"user"},)"
            R"({"content":[{"toolUse":{"input":{},"name":"f","toolUseId":"t1"}},{"toolUse":{"input":{"a":1},"name":"f","toolUseId":"t2"}}],"role":"assistant"},)"
            R"({"content":[{"toolResult":{"content":[{"text":"[1,2]"}],"toolUseId":"t1"}},{"toolResult":{"content":[{"json":{"ok":1}}],"toolUseId":"t2"}},)"
            R"({"text":"u2"}],"role":"user"}],"system":[{"text":"A\n\nB"}],"toolConfig":{"tools":[{"toolSpec":{"description":"d","inputSchema":{"json":{}},"name":"f"}}]}})");
  // With choice None the tools are left out altogether, although the request still lists them.
  r.tool_choice = ToolChoice{ToolChoice::Kind::None};
  EXPECT_FALSE(bedrock::build_converse_body(r)->contains("toolConfig"));

  answer_json(R"({"output":{"message":{"role":"assistant","content":[{"reasoningContent":{"reasoningText":{"text":"  "}}},{"text":"Hi"}]}},)"
              R"("stopReason":"guardrail_intervened","usage":{"inputTokens":5,"outputTokens":2}})");
  // The streaming call gets one whole JSON body here, and its text still reaches the sink as an
  // answer event. The blank reasoning text in the reply counts as no reasoning.
  auto a = stream(*c, LlmRequest{.messages = {ChatMessage::user("x")}});
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->text, "Hi");
  EXPECT_FALSE(a->reasoning);
  EXPECT_EQ(a->finish_reason.kind, FinishReason::Kind::ContentFilter);
  EXPECT_EQ(a->usage, (TokenUsage{5, 2, 0}));
  EXPECT_EQ(shape(), "RSa");
  EXPECT_EQ(Server::header(seen().back().head, "Authorization"), "Bearer " + std::string(kKey));

  answer_json(R"({"output":{"message":{"content":[{"text":"  "}]}}})");
  EXPECT_EQ(complete(*c, r).error(), LlmError::empty_answer());
  answer_json(R"({"message":"Too many requests"})", 429, "Retry-After: 3\r\n");
  EXPECT_EQ(complete(*c, r).error(), LlmError::rate_limited("Too many requests"));
  // A body that is not JSON serves as the error text itself; the 429 before it took its text from
  // the JSON `message`.
  answer_json("gateway down", 503);
  EXPECT_EQ(complete(*c, r).error(), LlmError::failed(503, "gateway down"));
  answer_json("not json");
  EXPECT_TRUE(complete(*c, r).error().text.starts_with("not a Converse response: "));
  expect_key_only_in("Authorization");
}

TEST_F(Bedrock, FactoryPicksTheProtocolByType) {
  struct Tokens final : TokenSource {
    std::optional<std::string> access_token() const override { return "t"; }
  };
  auto tokens = std::make_shared<Tokens>();
  // The upper-case type shows that letter case does not matter when the protocol is picked.
  auto gem = client_for(transport, provider("VERTEX", "https://v.test/v1"), tokens);
  ASSERT_TRUE(gem);
  auto* g = dynamic_cast<GeminiClient*>(gem->get());
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->vertex());
  // A type the factory has no special client for gets the OpenAI-compatible one, and then the
  // endpoint must be given.
  EXPECT_NE(dynamic_cast<OpenAiCompatClient*>(client_for(transport, provider("my-gateway", "https://g.test"), tokens)->get()), nullptr);
  EXPECT_EQ(client_for(transport, provider("my-gateway", ""), tokens).error().text, "AI provider 'Loopback' has no API endpoint");
  // Endpoint and model are both empty, and the missing model is what gets reported.
  EXPECT_EQ(client_for_test(transport, provider("bedrock", "", "")).error().text, "AI provider 'Loopback' has no default model");
  // The cloud client gets the token source and uses it.
  answer_stream(sse(R"({"choices":[{"delta":{"content":"ok"}}]})") + "data: [DONE]\n\n", false);
  auto cloud = provider("brindlecrest_cloud", url("/api/ai"));
  // With no key left, the Authorization header checked below can come from nowhere but the token
  // source.
  cloud.api_key.clear();
  auto cc = client_for(transport, cloud, tokens);
  ASSERT_TRUE(cc);
  EXPECT_TRUE(complete(**cc, LlmRequest{.messages = {ChatMessage::user("x")}}));
  EXPECT_EQ(Server::header(seen().back().head, "Authorization"), "Bearer t");
}

}  // namespace
}  // namespace brindlecrest::app::llm
