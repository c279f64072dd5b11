#include "browser/cdp/debug_http.hpp"

#include "fake_devtools.hpp"
#include "run_support.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::browser::cdp {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::ScriptedHttpPeer;

constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";

TEST(HttpGetJson, Answers) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool close_after;
    const char* expected;  // compact JSON, or nullptr for no value
  } cases[] = {
      {"split over reads, peer stays open", {kOk, "{\"a\":", "[1,2]", "}"}, false, R"({"a":[1,2]})"},
      {"headers end with LF LF", {"HTTP/1.1 200 OK\nX: y\n\n{\"ok\":true}"}, true, R"({"ok":true})"},
      {"404 with a JSON body", {"HTTP/1.1 404 Not Found\r\n\r\n{\"e\":1}"}, true, R"({"e":1})"},
      {"array body", {kOk, "[{\"type\":\"page\"}]"}, false, R"([{"type":"page"}])"},
      {"blank after the value", {kOk, "{\"a\":1} \r\n\t"}, true, R"({"a":1})"},
      {"brackets inside strings", {kOk, R"({"a":"}{]\"["})"}, false, R"({"a":"}{]\"["})"},
      {"scalar body judged at the end", {kOk, "42"}, true, "42"},
      {"a second value after the first", {kOk, "{\"a\":1}{\"b\":2}"}, true, nullptr},
      {"headers only", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"}, true, nullptr},
      {"truncated body", {kOk, "{\"a\":[1,"}, true, nullptr},
      {"not JSON", {kOk, "<html>"}, true, nullptr},
      {"chunked coding is not decoded",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n"},
       true,
       nullptr},
  };
  HttpLimits limits;
  limits.total = 30s;  // a case that fails to return early would show as a hung test
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpPeer peer(c.chunks, 20ms, c.close_after);
    auto got = run(http_get_json("127.0.0.1:" + std::to_string(peer.port()), "/json/version", limits));
    if (c.expected) {
      ASSERT_TRUE(got);
      EXPECT_EQ(core::json::write_compact(*got), c.expected);
    } else {
      EXPECT_FALSE(got);
    }
  }
}

TEST(HttpGetJson, SilentPeerGivesNothingAtTheTotalLimit) {
  ScriptedHttpPeer peer({}, 0ms, false);
  HttpLimits limits;
  limits.read = 20ms;
  limits.total = 200ms;
  EXPECT_FALSE(run(http_get_json("127.0.0.1:" + std::to_string(peer.port()), "/json/version", limits)));
}

TEST(HttpGetJson, StreamingPeerIsCutOffAtTheSizeLimit) {
  // A foreign process that streams an endless array must not make us buffer it all.
  std::vector<std::string> chunks{kOk, "["};
  for (int i = 0; i < 64; ++i) chunks.push_back(std::string(4000, ' ') + "1,");
  ScriptedHttpPeer peer(chunks, 1ms, false);
  HttpLimits limits;
  limits.max_response_bytes = 16 * 1024;
  limits.total = 30s;  // without the cap this would run into the total limit instead
  EXPECT_FALSE(run(http_get_json("127.0.0.1:" + std::to_string(peer.port()), "/json/list", limits)));
}

TEST(HttpGetJson, RequestText) {
  testing::FakeDevTools fake;
  // The fake parses the request as HTTP and answers by path, so a well-formed request is seen.
  auto got = run(http_get_json("127.0.0.1:" + std::to_string(fake.port()), "/json/version"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get_string("webSocketDebuggerUrl"), fake.ws_url());
}

TEST(HttpGetJson, NothingListeningOrNotLoopback) {
  std::uint16_t port;
  {
    testing::FakeDevTools fake;
    port = fake.port();
  }
  EXPECT_FALSE(run(http_get_json("127.0.0.1:" + std::to_string(port), "/json/version")));
  EXPECT_FALSE(run(http_get_json("10.1.2.3:9222", "/json/version")));
  EXPECT_FALSE(run(http_get_json("no-port", "/json/version")));
}

}  // namespace
}  // namespace brindlecrest::browser::cdp
