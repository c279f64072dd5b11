// The outbound HTTP client against loopback servers: whole and streamed answers, the limits,
// the refusals made before sending, and the ways a transfer ends early.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/http/http_client.hpp"
#include "core/async/runtime.hpp"
#include "support/eventually.hpp"
#include "support/loopback_http.hpp"

namespace brindlecrest::app::http {
namespace {

using namespace std::chrono_literals;
using Server = brindlecrest::testing::LoopbackHttpServer;
using Piece = Server::Response::Piece;

class HttpClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpClient> make(ClientOptions o = {}) {
    auto c = HttpClient::create(std::move(o));
    EXPECT_TRUE(c) << c.error().display();
    return *c;
  }
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    auto r = runtime.block_on(std::move(aw));
    EXPECT_TRUE(r);
    return std::move(r).value();
  }
  // Reads a stream to its end (or error): the bytes and the error, if any.
  std::pair<std::string, std::optional<HttpError>> drain(BodyStream& s) {
    return run([&]() -> boost::asio::awaitable<std::pair<std::string, std::optional<HttpError>>> {
      std::string all;
      for (;;) {
        auto chunk = co_await s.next();
        if (!chunk) co_return std::pair{all, std::optional<HttpError>(chunk.error())};
        if (!*chunk) co_return std::pair{all, std::optional<HttpError>()};
        all += **chunk;
      }
    }());
  }

  core::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
};

TEST_F(HttpClientTest, SendsTheRequestAndReadsTheWholeAnswer) {
  std::string seen_head, seen_body;
  Server server([&](const std::string& head, const std::string& body) {
    seen_head = head;
    seen_body = body;
    Server::Response r;
    r.status = 201;
    r.reason = "Created";
    r.content_type = "application/json";
    r.extra_headers = "X-Trace: abc\r\n";
    r.body = R"({"ok":true})";
    return r;
  });
  auto client = make({.user_agent = "Brindlecrest/test"});
  auto reply = run(client->send({.method = Method::Post,
                                 .url = server.url("/v1/chat"),
                                 .headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}},
                                 .body = std::string(R"({"q":1})")}));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->reason, "Created");
  EXPECT_EQ(reply->body, R"({"ok":true})");
  EXPECT_EQ(reply->header("x-trace"), "abc");
  EXPECT_TRUE(seen_head.starts_with("POST /v1/chat HTTP/1.1"));
  EXPECT_EQ(Server::header(seen_head, "Content-Type"), "application/json");
  EXPECT_EQ(Server::header(seen_head, "User-Agent"), "Brindlecrest/test");
  EXPECT_NE(seen_head.find("\r\nX-Empty:"), std::string::npos);
  EXPECT_EQ(seen_body, R"({"q":1})");
}

TEST_F(HttpClientTest, RefusesBadUrlsAndHeadersBeforeSending) {
  int requests = 0;
  Server server([&](const std::string&) {
    ++requests;
    return Server::Response{};
  });
  auto client = make();
  struct Case {
    Request request;
    std::string text;
  } cases[] = {
      {{.url = "not a url"}, "Invalid URL: "},
      {{.url = "ftp://127.0.0.1/x"}, "Invalid URL: the scheme 'ftp' is not http or https"},
      {{.url = server.url("/"), .headers = {{"Bad Name", "x"}}}, "Invalid header name: Bad Name"},
      {{.url = server.url("/"), .headers = {{"X-Key", "a\r\nInjected: 1"}}}, "Header X-Key has a value that cannot be sent"},
      {{.url = server.url("/"), .headers = {{"X-Key", "a\x7f"}}}, "Header X-Key has a value that cannot be sent"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto reply = run(client->send(c.request));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpError::Kind::InvalidRequest);
    EXPECT_TRUE(reply.error().message.starts_with(c.text)) << reply.error().message;
  }
  EXPECT_EQ(requests, 0);
  EXPECT_TRUE(check_header("X-Tab", "a\tb"));
}

TEST_F(HttpClientTest, FailedStatusIsDeliveredOrFailsByPolicy) {
  Server server([](const std::string&) {
    Server::Response r;
    r.status = 429;
    r.reason = "Too Many Requests";
    r.extra_headers = "Retry-After: 7\r\n";
    r.body = "slow down";
    return r;
  });
  auto client = make();
  auto delivered = run(client->send({.url = server.url("/")}));
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->status, 429);
  EXPECT_EQ(delivered->header("Retry-After"), "7");
  EXPECT_EQ(delivered->body, "slow down");

  auto failed = run(client->send({.url = server.url("/"), .status_policy = StatusPolicy::Fail}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HttpError::Kind::Status);
  EXPECT_EQ(failed.error().status, 429);
  EXPECT_EQ(failed.error().body, "slow down");

  // A stream of a failed status holds the whole body, once.
  auto stream = run(client->open({.url = server.url("/")}));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status(), 429);
  auto [bytes, error] = drain(*stream);
  EXPECT_EQ(bytes, "slow down");
  EXPECT_FALSE(error);
}

TEST_F(HttpClientTest, LimitsEndTheExchange) {
  Server big([](const std::string&) { return Server::Response{.body = std::string(5000, 'x')}; });
  Server slow([](const std::string&) {
    std::this_thread::sleep_for(600ms);
    return Server::Response{.body = "late"};
  });
  auto client = make({.max_body_bytes = 4096});
  auto too_large = run(client->send({.url = big.url("/")}));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, HttpError::Kind::TooLarge);
  EXPECT_EQ(too_large.error().message, "the response is larger than 4096 bytes");
  EXPECT_TRUE(too_large.error().during_body);
  EXPECT_EQ(too_large.error().status, 200);  // the head had come
  EXPECT_TRUE(run(client->send({.url = big.url("/"), .max_body_bytes = 5000})));

  auto timed_out = run(client->send({.url = slow.url("/"), .timeout = 200ms}));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, HttpError::Kind::TimedOut);
  EXPECT_FALSE(timed_out.error().during_body);

  // A port nobody listens on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int port = ntohs(a.sin_port);
  ::close(fd);
  auto refused = run(client->send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect);
}

TEST_F(HttpClientTest, ABlockingCallerWaitsForTheSameExchange) {
  Server server([](const std::string& head, const std::string& body) {
    return Server::Response{.status = 202, .body = head.substr(0, 4) + body, .reason = "Accepted"};
  });
  auto client = make({.max_body_bytes = 4096});
  auto reply = send_and_wait(*client, {.method = Method::Post, .url = server.url("/"), .body = std::string("x")});
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, 202);
  EXPECT_EQ(reply->reason, "Accepted");
  EXPECT_EQ(reply->body, "POSTx");
  // Also from a job of the blocking pool, where the callers of this live.
  auto from_pool = runtime.spawn_blocking([&] { return send_and_wait(*client, {.url = server.url("/")}); }).join_blocking();
  ASSERT_TRUE(from_pool);
  ASSERT_TRUE(*from_pool);
  EXPECT_EQ((*from_pool)->body, "GET ");

  client->stop();
  auto stopped = send_and_wait(*client, {.url = server.url("/")});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpError::Kind::Cancelled);
}

TEST_F(HttpClientTest, StreamsPiecesAsTheyArrive) {
  Server server([](const std::string&) {
    Server::Response r;
    r.content_type = "text/event-stream";
    for (int i = 0; i < 5; ++i) r.pieces.push_back({"piece" + std::to_string(i) + ";", 5ms});
    return r;
  });
  auto client = make();
  auto stream = run(client->open({.method = Method::Post, .url = server.url("/"), .body = std::string("{}")}));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status(), 200);
  auto [bytes, error] = drain(*stream);
  EXPECT_EQ(bytes, "piece0;piece1;piece2;piece3;piece4;");
  EXPECT_FALSE(error);
  EXPECT_TRUE(brindlecrest::testing::eventually([&] { return client->active_transfers() == 0; }));
}

TEST_F(HttpClientTest, SlowReaderPausesTheTransferWithoutLosingBytes) {
  std::string expected;
  Server server([&](const std::string&) {
    Server::Response r;
    for (int i = 0; i < 64; ++i) r.pieces.push_back({std::string(4096, static_cast<char>('a' + i % 26)), 0ms});
    return r;
  });
  for (int i = 0; i < 64; ++i) expected += std::string(4096, static_cast<char>('a' + i % 26));
  auto client = make({.stream_buffer_bytes = 8192});
  auto stream = run(client->open({.url = server.url("/")}));
  ASSERT_TRUE(stream);
  std::string got;
  std::size_t reads = 0;
  for (;;) {
    std::this_thread::sleep_for(1ms);  // the reader is slower than the network
    auto chunk = run(stream->next());
    ASSERT_TRUE(chunk) << chunk.error().display();
    if (!*chunk) break;
    EXPECT_LE((*chunk)->size(), 8192u + 64 * 1024);
    got += **chunk;
    ++reads;
  }
  EXPECT_EQ(got, expected);
  EXPECT_GT(reads, 4u);
}

TEST_F(HttpClientTest, StreamEndsEarlyOnStallCutCancelAndDrop) {
  // Each case ends the stream after one piece in its own way; the server sees the client close.
  enum class End { Stall, Cut, Cancel, Drop, Stop };
  for (End end : {End::Stall, End::Cut, End::Cancel, End::Drop, End::Stop}) {
    SCOPED_TRACE(static_cast<int>(end));
    Server server([&](const std::string&) {
      Server::Response r;
      r.pieces.push_back({"first", 0ms});
      if (end == End::Stall) r.pieces.push_back({"never", 10'000ms});
      if (end == End::Cut) r.cut = true;
      if (end == End::Cancel || end == End::Drop || end == End::Stop) r.hold_open = true;
      return r;
    });
    auto client = make({.idle_timeout = 200ms});
    core::async::CancellationToken token;
    auto stream = run(client->open({.url = server.url("/"), .cancel = token}));
    ASSERT_TRUE(stream);
    auto first = run(stream->next());
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "first");
    if (end == End::Drop) {
      { BodyStream gone = std::move(*stream); }
      EXPECT_TRUE(brindlecrest::testing::eventually([&] { return server.peer_closes() >= 1; }));
      continue;
    }
    if (end == End::Cancel) token.cancel();
    if (end == End::Stop) client->stop();
    auto [rest, error] = drain(*stream);
    EXPECT_EQ(rest, "");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->during_body);
    switch (end) {
      case End::Stall:
        EXPECT_EQ(error->kind, HttpError::Kind::TimedOut);
        EXPECT_EQ(error->message, "no data received for 200 ms (timed out)");
        break;
      case End::Cut: EXPECT_EQ(error->kind, HttpError::Kind::Transfer); break;
      case End::Cancel: EXPECT_EQ(error->kind, HttpError::Kind::Cancelled); break;
      case End::Stop:
        EXPECT_EQ(error->kind, HttpError::Kind::Cancelled);
        EXPECT_EQ(error->message, "the HTTP client stopped");
        break;
      case End::Drop: break;
    }
    if (end != End::Cut) EXPECT_TRUE(brindlecrest::testing::eventually([&] { return server.peer_closes() == 1; }));
    EXPECT_TRUE(brindlecrest::testing::eventually([&] { return client->active_transfers() == 0; }));
  }
}

// A stream whose bytes are always waiting still sees its token: the reader gets the
// cancellation, not more bytes.
TEST_F(HttpClientTest, CancellingAStreamThatNeverPausesEndsIt) {
  Server server([](const std::string&) {
    Server::Response r;
    r.endless = [](std::uint64_t) { return std::string(64 * 1024, 'z'); };
    return r;
  });
  auto client = make();
  core::async::CancellationToken token;
  auto stream = run(client->open({.url = server.url("/"), .cancel = token}));
  ASSERT_TRUE(stream);
  auto first = run(stream->next());
  ASSERT_TRUE(first && *first);
  const std::uint64_t read = (*first)->size();
  // More has come than was read: the client holds bytes for the next read.
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return server.endless_bytes_sent() > read + (1u << 20); }));
  token.cancel();
  auto next = run(stream->next());
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind, HttpError::Kind::Cancelled);
  EXPECT_TRUE(brindlecrest::testing::eventually([&] { return client->active_transfers() == 0; }));
  EXPECT_TRUE(brindlecrest::testing::eventually([&] { return server.peer_closes() == 1; }));
}

}  // namespace
}  // namespace brindlecrest::app::http
