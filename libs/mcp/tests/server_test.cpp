#include "mcp/server.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "mcp/protocol.hpp"
#include "mcp/wire.hpp"
#include "support/block_on.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::mcp {
namespace {

namespace json = core::json;

class ServerTest : public ::testing::Test {
 protected:
  std::optional<std::string> handle(std::string_view request) {
    auto v = json::parse(request);
    EXPECT_TRUE(v) << request;
    auto reply = brindlecrest::testing::block_on(rt_, server::handle_request(std::move(*v), dir_.path()));
    if (!reply) return std::nullopt;
    return json::write_compact(*reply);
  }
  std::optional<std::string> line(std::string text) {
    return brindlecrest::testing::block_on(rt_, server::handle_line(std::move(text), dir_.path()));
  }
  // The text of a tools/call result and its isError flag.
  std::pair<std::string, bool> call(std::string_view name, std::string_view arguments_json) {
    std::string req = R"({"id":7,"method":"tools/call","params":{"name":")" + std::string(name) + "\"";
    if (!arguments_json.empty()) req += ",\"arguments\":" + std::string(arguments_json);
    req += "}}";
    auto reply = handle(req);
    EXPECT_TRUE(reply);
    auto v = json::parse(*reply);
    const auto& result = (*v)["result"];
    EXPECT_TRUE(result.is_object()) << *reply;
    return {std::string(result["content"].at(0)->get_string("text").value_or("")),
            result.get_bool("isError").value_or(false)};
  }

  core::async::Runtime rt_{core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 4}};
  brindlecrest::testing::TempDir dir_;
};

TEST_F(ServerTest, AnswersEachMethodWithTheRightShapeOrNotAtAll) {
  struct Case {
    const char* request;
    std::optional<std::string> reply;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      // A notification is never answered, a ping among them.
      {R"({"method":"ping"})", std::nullopt},
      {R"({"id":null,"method":"ping","jsonrpc":"1.0"})",
       R"({"error":{"code":-32600,"message":"Invalid request: 'id' must not be null"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":{"b":[1]},"method":"ping"})", R"({"id":{"b":[1]},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"x","method":"Ping"})", R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":"x","jsonrpc":"2.0"})"},
      {R"({"method":"no/such"})", std::nullopt},
      {R"({"method":"notifications/initialized"})", std::nullopt},
      {R"({"id":3,"method":"notifications/initialized"})", std::nullopt},
      {R"({"id":3,"method":"initialized"})", std::nullopt},
      // Responses of the client are matched to nothing.
      {R"({"id":3,"result":{}})", std::nullopt},
      {R"({"id":null,"error":{"code":-32700,"message":"x"}})", std::nullopt},
      {R"({"id":3})", std::nullopt},
      {R"({"id":3,"method":5})", std::nullopt},
      {R"([{"id":1,"method":"ping"}])", std::nullopt},
      {R"("ping")", std::nullopt},
      {R"({"id":4,"method":"tools/call","params":[]})",
       R"({"error":{"code":-32602,"message":"Missing 'name' in tools/call parameters"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"resources/read","params":{"uri":5}})",
       R"({"error":{"code":-32602,"message":"Missing 'uri' in resources/read parameters"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"prompts/get"})",
       R"({"error":{"code":-32602,"message":"Missing 'name' in prompts/get parameters"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"prompts/get","params":{"name":"Brindlecrest_selector_guidelines"}})",
       R"({"error":{"code":-32602,"message":"Unknown prompt: Brindlecrest_selector_guidelines"},"id":4,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(handle(c.request), c.reply) << c.request;
}

// A tools/call without an id or under a null one does nothing: nobody would hear how it went.
TEST_F(ServerTest, NotificationsAndNullIdsAreNotCarriedOut) {
  const std::string params = R"("method":"tools/call","params":{"name":"brindlecrest_profile_create","arguments":{"id":"n1","name":"N"}})";
  for (const std::string& request : {"{" + params + "}", R"({"jsonrpc":"2.0",)" + params + "}"})
    EXPECT_EQ(line(request), std::nullopt) << request;
  auto refused = json::parse(*line(R"({"jsonrpc":"2.0","id":null,)" + params + "}"));
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["error"].get_i64("code"), kInvalidRequest);
  EXPECT_TRUE((*refused)["id"].is_null());
  EXPECT_TRUE(call("brindlecrest_profile_get", R"({"profile_id":"n1"})").second) << "the profile was created";
  // A response the client sends through the framing gets nothing either; the server goes on.
  EXPECT_EQ(line(R"({"jsonrpc":"2.0","id":4,"result":{"content":[]}})"), std::nullopt);
  EXPECT_EQ(line(R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"no"}})"), std::nullopt);
  EXPECT_FALSE(call("brindlecrest_profile_create", R"({"id":"n1","name":"N"})").second);
}

TEST_F(ServerTest, HandshakeAnswersASupportedRequestedVersionElseTheCurrentOne) {
  const std::string expected_tail =
      R"(,"serverInfo":{"name":"brindlecrest-mcp","version":"0.5.0"}}})";
  const std::string head = R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"protocolVersion":)";
  EXPECT_EQ(handle(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"),
            head + R"("2025-06-18")" + expected_tail);
  EXPECT_EQ(handle(R"({"id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})"),
            head + R"("2026-07-28")" + expected_tail);
  EXPECT_EQ(handle(R"({"id":1,"method":"initialize"})"), head + R"("2026-07-28")" + expected_tail);
}

TEST_F(ServerTest, LineFramingAnswersMalformedInputAndKeepsServing) {
  const auto code = [&](std::string text) -> std::optional<std::int64_t> {
    auto r = line(std::move(text));
    if (!r) return std::nullopt;
    return json::parse(*r)->operator[]("error").get_i64("code");
  };
  EXPECT_EQ(code("not json"), kParseError);
  EXPECT_EQ(code(R"([{"id":1,"method":"ping"}])"), kInvalidRequest);
  EXPECT_EQ(code("42"), kInvalidRequest);
  EXPECT_EQ(code(std::string(kMaxMessageBytes + 1, ' ')), kInvalidRequest);
  EXPECT_EQ(line("   "), std::nullopt);
  EXPECT_EQ(line(R"({"method":"notifications/initialized"})"), std::nullopt);
  EXPECT_EQ(line(R"({"id":2,"method":"ping"})"), R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

TEST_F(ServerTest, EveryRequestIsAnsweredUnderItsIdAsSent) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "{\"a\":";
  nested += "1" + std::string(100000, '}');
  struct Case {
    std::string request;
    // The reply's id as written, and its error code (none: a result).
    std::string id;
    std::optional<int> code;
  } cases[] = {
      // What JSON.stringify writes for a string cut inside a surrogate pair.
      {R"({"id":1,"method":"tools/call","params":{"name":"x","arguments":{"q":"a\ud800b"}}})", "1", kParseError},
      {"{\"id\":\"utf8\",\"method\":\"ping\",\"params\":{\"q\":\"\xff\xfe\"}}", R"("utf8")", kParseError},
      {R"({"id":"range","method":"ping","params":{"n":1e400}})", R"("range")", kParseError},
      {R"({"params":{"n":)" + deep + R"(},"id":"deep","method":"ping"})", R"("deep")", kParseError},
      {R"({"id":7,"method":"ping",)", "7", kParseError},
      // An id the strict reader refuses goes back as sent; the client's own reader takes it.
      {R"({"id":"a\ud800","method":"ping"})", R"("a\ud800")", kParseError},
      {R"({"id":9})", "9", kInvalidRequest},
      // Numbers a double cannot hold digit for digit come back digit for digit.
      {R"({"id":123456789012345678901234567890,"method":"ping"})", "123456789012345678901234567890", std::nullopt},
      {R"({"id":1.50,"method":"ping"})", "1.50", std::nullopt},
      // JSON-RPC's ids are strings, numbers and null: another is no id to answer under.
      {R"({"id":[1e2, 0.1],"method":"Ping"})", "null", kInvalidRequest},
      {R"({"id":[1],"method":"ping"})", "null", kInvalidRequest},
      {R"({"id":true,"method":"ping"})", "null", kInvalidRequest},
      {R"({"id":[1],"method":"ping",)", "null", kParseError},
      // A leading byte-order mark is no part of the message.
      {"\xEF\xBB\xBF{\"id\":\"bom\",\"method\":\"ping\"}", R"("bom")", std::nullopt},
      // Nesting past the reader's limit, without an id and without a method: no notification.
      {nested, "null", kParseError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    const auto reply = line(c.request);
    ASSERT_TRUE(reply);
    const std::string member = "\"id\":" + c.id + ",\"jsonrpc\":\"2.0\"";
    const auto at = reply->find(member);
    ASSERT_NE(at, std::string::npos) << *reply;
    // The rest of the reply reads as JSON-RPC.
    std::string readable = *reply;
    readable.replace(at, member.size(), "\"id\":0,\"jsonrpc\":\"2.0\"");
    auto v = json::parse(readable);
    ASSERT_TRUE(v) << *reply;
    EXPECT_EQ((*v)["error"].get_i64("code"), c.code);
  }
  // A notification that does not decode waits on nobody.
  EXPECT_EQ(line(R"({"method":"notifications/progress","params":{"n":1e400}})"), std::nullopt);
}

TEST(OversizedLine, ItsIdIsFoundWhereverItStandsAndFedInPieces) {
  const std::string pad(std::size_t{5} << 20, 'x');
  struct Case {
    std::string line;
    std::optional<std::string> id;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7016,"method":"ping","params":{"pad":")" + pad + R"("}})", "7016"},
      {R"({"jsonrpc":"2.0","method":"ping","params":{"pad":")" + pad + R"(","id":1},"list":[{"id":2}],"id":"last"})",
       R"("last")"},
      {"\xEF\xBB\xBF" R"( { "id" : -1.5e3 , "pad":")" + pad + R"(\"}"})", "-1.5e3"},
      {R"({"pad":")" + pad + R"(\"id\":3"})", std::nullopt},
      {R"({"id":[1],"pad":")" + pad + R"("})", std::nullopt},
      {R"({"idx":4,"pad":")" + pad + R"("})", std::nullopt},
      {R"([{"id":5,"pad":")" + pad + R"("}])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    wire::IdFinder finder;
    // Pieces as a pipe delivers them, cut anywhere, also inside an escape.
    for (std::size_t at = 0; at < c.line.size(); at += 4093) finder.feed(std::string_view(c.line).substr(at, 4093));
    EXPECT_EQ(finder.id(), c.id);
    const auto reply = wire::read_line(c.line).reply;
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("\"id\":" + c.id.value_or("null") + ","), std::string::npos) << *reply;
    EXPECT_NE(reply->find("-32600"), std::string::npos) << *reply;
  }
}

// What a host counts for a request against the in-flight bound: a call that builds a large reply
// from a short line counts past the bound, so that no other large call runs beside it.
TEST(WorkingSize, CountsTheReplyACallBuildsNotOnlyItsLine) {
  std::string actions;
  for (int i = 0; i < 10000; ++i) actions += std::string(i ? "," : "") + R"({"action_type":1})";
  const std::string convert =
      R"({"id":1,"method":"tools/call","params":{"name":"brindlecrest_macro_to_workflow","arguments":{"sequence":{"id":"m","actions":[)" +
      actions + "]}}}}";
  ASSERT_LT(convert.size(), kMaxBytesInFlight / 64);
  EXPECT_GT(server::working_size(*json::parse(convert)), kMaxBytesInFlight);
  // Decoded, many small members take many times their text.
  const std::string members = R"({"id":1,"method":"ping","params":{"list":[)" + actions + "]}}";
  EXPECT_GT(wire::decoded_size(*json::parse(members)), 5 * members.size());
  EXPECT_LT(server::working_size(*json::parse(R"({"id":1,"method":"tools/call","params":{"name":"brindlecrest_profile_list"}})")),
            std::size_t{4096});
}

TEST(ReplyBound, LongTextsAreCutToWhatAClientReadsAndStayOneMessage) {
  // Control characters take six bytes each once written: the worst case for the bound.
  const std::string text = std::string(kMaxReplyBytes / 4, '\x01') + "end";
  const json::Value reply = json::Value::object(
      {{"id", 3},
       {"jsonrpc", "2.0"},
       {"result", json::Value::object({{"content", json::Value::array({json::Value::object({{"text", text}, {"type", "text"}})})},
                                       {"isError", false}})}});
  for (std::string_view raw_id : {std::string_view(), std::string_view("123456789012345678901234567890")}) {
    const std::string line = wire::write_reply(reply, raw_id);
    EXPECT_LE(line.size(), kMaxReplyBytes);
    EXPECT_GT(line.size(), kMaxReplyBytes - 64);
    if (!raw_id.empty()) EXPECT_NE(line.find("\"id\":123456789012345678901234567890,"), std::string::npos);
    auto v = json::parse(raw_id.empty() ? line : std::string("{\"id\":3") + line.substr(line.find(',')));
    ASSERT_TRUE(v);
    const std::string cut(*(*v)["result"]["content"].at(0)->get_string("text"));
    EXPECT_TRUE(cut.starts_with("\x01\x01"));
    EXPECT_NE(cut.find("[Cut here: this text is " + std::to_string(text.size()) + " bytes long"), std::string::npos);
  }
  // A reply within the bound is left as it is.
  EXPECT_EQ(wire::write_reply(json::Value::object({{"id", 1}, {"jsonrpc", "2.0"}, {"result", "\x01"}})),
            R"({"id":1,"jsonrpc":"2.0","result":"\u0001"})");
}

TEST_F(ServerTest, ListsAndPromptsComeThroughTheHandler) {
  auto tools = json::parse(*handle(R"({"id":1,"method":"tools/list"})"));
  EXPECT_EQ((*tools)["result"]["tools"].size(), 23u);
  // Documents are named by templates only: a template listed as a resource reads as nothing.
  auto a = json::parse(*handle(R"({"id":1,"method":"resources/list"})"));
  EXPECT_EQ((*a)["result"]["resources"], json::Value::empty_array());
  auto b = json::parse(*handle(R"({"id":1,"method":"resources/templates/list"})"));
  const auto& templates = (*b)["result"]["resourceTemplates"];
  ASSERT_EQ(templates.size(), 6u);
  for (const auto& t : templates.array_items()) {
    EXPECT_FALSE(t.contains("uri"));
    EXPECT_TRUE(t.get_string("uriTemplate")->ends_with("}"));
    // The type a read sends: fenced text.
    EXPECT_EQ(t.get_string("mimeType"), "text/plain");
  }
  auto p = json::parse(*handle(R"({"id":1,"method":"prompts/get","params":{"name":"brindlecrest_automation_planner","arguments":{"target_site":"https://shop.test"}}})"));
  const auto text = (*p)["result"]["messages"].at(0)->operator[]("content").get_string("text");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nTarget: https://shop.test\n"), std::string_view::npos);
}

TEST_F(ServerTest, ToolFailuresAreResultsNotErrors) {
  EXPECT_EQ(call("brindlecrest_profile_list", "null"),
            (std::pair<std::string, bool>{"Invalid arguments: expected a JSON object", true}));
  EXPECT_EQ(call("no_such_tool", "[]"),
            (std::pair<std::string, bool>{"Invalid arguments: expected a JSON object", true}));
  EXPECT_EQ(call("Brindlecrest_profile_list", ""),
            (std::pair<std::string, bool>{"Unknown tool: Brindlecrest_profile_list", true}));
  EXPECT_EQ(call("brindlecrest_profile_create", "{}"),
            (std::pair<std::string, bool>{"Missing required parameter: id", true}));
  // Values are written indented with sorted keys.
  EXPECT_EQ(call("brindlecrest_profile_create", R"({"name":"N","id":"p1"})"),
            (std::pair<std::string, bool>{"{\n  \"profile_id\": \"p1\",\n  \"status\": \"created\"\n}", false}));
}

TEST_F(ServerTest, PageToolsTellAProfileTheDesktopHasNotPublished) {
  EXPECT_EQ(call("inspect_page", R"({"profile_id":"p9"})").first,
            "Profile 'p9' is not running in Brindlecrest Desktop. Start the profile in the desktop app first.");
  EXPECT_EQ(call("brindlecrest_navigate", R"({"profile_id":"a:b"})").first,
            "Artifact sandbox violation: Invalid profile_id 'a:b': path traversal detected");
  // A dotted form of navigate is not a page tool.
  EXPECT_EQ(call("brindlecrest.navigate", R"({"profile_id":"p9"})").first, "Unknown tool: brindlecrest.navigate");
}

TEST_F(ServerTest, ReadingAResourceFailsAsAJsonRpcError) {
  const auto message = [&](std::string_view uri) {
    auto r = handle(R"({"id":1,"method":"resources/read","params":{"uri":")" + std::string(uri) + "\"}}");
    auto v = json::parse(*r);
    return std::string((*v)["error"].get_string("message").value_or("<no error>"));
  };
  EXPECT_EQ(message("profile://nobody"), "Profile 'nobody' not found: Profile not found: nobody");
  EXPECT_EQ(message("profile://"), "Artifact sandbox violation: Invalid profile_id '': path traversal detected");
  EXPECT_EQ(message("workflow-run://a\\\\b"),
            "Artifact sandbox violation: Invalid run_id 'a\\b': path traversal detected");
  EXPECT_EQ(message("macro://.."), "Artifact sandbox violation: Invalid macro_id '..': path traversal detected");
  EXPECT_EQ(message("Profile://x"), "Unknown or unsupported resource URI: Profile://x");
  EXPECT_EQ(message("profile:/x"), "Unknown or unsupported resource URI: profile:/x");
  EXPECT_EQ(message(""), "Unknown or unsupported resource URI: ");
}

}  // namespace
}  // namespace brindlecrest::mcp
