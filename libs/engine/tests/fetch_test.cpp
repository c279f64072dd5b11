#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "engine/http_engine.hpp"
#include "engine/tests/engine_fixture.hpp"
#include "support/tls_server.hpp"

namespace brindlecrest::engine {
namespace {

using namespace testing;
using brindlecrest::testing::TlsServerRequest;
using brindlecrest::testing::TlsServerResponse;
using brindlecrest::testing::TlsTestServer;

TEST(EngineFetch, GetsAPageOverHttp2AndHttp11) {
  for (const std::vector<std::string>& alpn : {std::vector<std::string>{"h2", "http/1.1"}, {"http/1.1"}}) {
    SCOPED_TRACE(alpn.front());
    TlsTestServer server({.alpn = alpn, .handler = [](const TlsServerRequest& r) {
                            return TlsServerResponse{200, {{"x-path", r.path}}, "hello " + r.method};
                          }});
    auto engine = make_engine(server.ca_file());
    auto resp = run(engine->fetch(profile(), get(server.url("127.0.0.1", "/a?b=1"))));
    ASSERT_TRUE(resp) << resp.error().display();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->protocol, alpn.front());
    EXPECT_EQ(resp->body, "hello GET");
    ASSERT_NE(resp->header("X-Path"), nullptr);
    EXPECT_EQ(*resp->header("X-Path"), "/a?b=1");
  }
}

}  // namespace
}  // namespace brindlecrest::engine
