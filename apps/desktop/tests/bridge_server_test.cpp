#include "desktop/shell/bridge_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "bridge_client_support.hpp"
#include "desktop/embedded/embedded_files.hpp"
#include "core/json/value.hpp"
#include "core/log/logging.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

using brindlecrest::testing::eventually;
using testing::BridgeClient;
using testing::http_get;
using core::async::StopReport;

class BridgeServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override {
    {
      std::lock_guard lock(mu);
      answerers.clear();
    }
    if (server) (void)runtime.block_on(server->stop(core::async::Clock::now() + std::chrono::seconds(5)));
  }

  void start(BridgeOptions options) {
    options.secret = "s3cr3t";
    options.assets = embedded::embedded_files();
    auto s = BridgeServer::start(
        runtime, std::move(options),
        [this](ipc::Call&& call) {
          ++invoked;
          if (call.command == "echo_args") {
            call.responder.resolve(call.payload.data);
            return true;
          }
          if (call.command == "echo_later") {
            // Answered from another thread once the reader has gone back to the socket.
            std::lock_guard lock(mu);
            answerers.emplace_back([responder = std::move(call.responder), data = call.payload.data]() mutable {
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
              responder.resolve(data);
            });
            return true;
          }
          if (call.command == "always_fails") {
            call.responder.reject(dto::AppErrorDto::conflict("busy"));
            return true;
          }
          call.responder.disarm();
          return false;
        },
        [this] {
          std::lock_guard lock(mu);
          exit_requested = true;
          cv.notify_all();
        });
    ASSERT_TRUE(s) << s.error().text;
    server = *s;
  }

  BridgeClient::Options good() const {
    return {server->port(), "/bridge?token=s3cr3t", server->origin(), std::chrono::milliseconds(10000)};
  }
  std::unique_ptr<BridgeClient> connect() {
    auto c = BridgeClient::connect(good());
    EXPECT_TRUE(c) << "refused with status " << (c ? 0 : c.error());
    return c ? std::move(c).value() : nullptr;
  }

  core::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
  std::shared_ptr<BridgeServer> server;
  std::atomic<int> invoked{0};
  std::mutex mu;
  std::condition_variable cv;
  bool exit_requested = false;
  std::vector<std::jthread> answerers;
};

TEST_F(BridgeServerTest, ServesTheFrontEndToItsOwnHostOnly) {
  auto page = http_get(server->port(), "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers["x-content-type-options"], "nosniff");
  EXPECT_NE(page.headers["content-security-policy"].find("ws://127.0.0.1:" + std::to_string(server->port())),
            std::string::npos);
  EXPECT_NE(page.body.find("Brindlecrest"), std::string::npos);
  EXPECT_EQ(http_get(server->port(), "/app.js").status, 200);
  // Any other path of our own origin shows the entry page: the front end routes by path.
  auto other = http_get(server->port(), "/nothing-here");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, page.body);
  // A name of another site that resolves to this machine.
  EXPECT_EQ(http_get(server->port(), "/", "attacker.example.test:" + std::to_string(server->port())).status, 403);
  EXPECT_EQ(server->address(), server->origin() + "/#token=s3cr3t");
}

TEST_F(BridgeServerTest, RefusesEveryConnectionThatIsNotItsFrontEnd) {
  const std::string port = std::to_string(server->port());
  struct Case {
    std::string what;
    std::string target;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"no secret", "/bridge", server->origin()},
      {"wrong secret", "/bridge?token=s3cr3x", server->origin()},
      {"longer secret", "/bridge?token=s3cr3tt", server->origin()},
      {"empty secret", "/bridge?token=", server->origin()},
      {"no origin", "/bridge?token=s3cr3t", std::nullopt},
      {"foreign origin", "/bridge?token=s3cr3t", "http://attacker.example.test"},
      {"other port", "/bridge?token=s3cr3t", "http://127.0.0.1:1"},
      {"https origin", "/bridge?token=s3cr3t", "https://127.0.0.1:" + port},
      {"other path", "/socket?token=s3cr3t", server->origin()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = BridgeClient::connect({server->port(), c.target, c.origin, std::chrono::milliseconds(5000)});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), 403);
  }
  EXPECT_EQ(invoked.load(), 0);
  EXPECT_TRUE(connect());
  auto localhost = BridgeClient::connect({server->port(), "/bridge?token=s3cr3t", "http://localhost:" + port});
  EXPECT_TRUE(localhost);
}

TEST_F(BridgeServerTest, EachInvokeGetsOneReplyUnderItsId) {
  auto client = connect();
  ASSERT_TRUE(client);
  auto ok = client->invoke(7, "echo_args", R"({"a":[1,2]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(core::json::write_compact(*ok), R"({"data":{"a":[1,2]},"id":7,"kind":"reply","ok":true})");

  auto failed = client->invoke(8, "always_fails", "{}");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->get_bool("ok"), false);
  EXPECT_EQ(core::json::write_compact((*failed)["error"]), R"({"code":"Conflict","details":"busy"})");

  auto unknown = client->invoke(9, "Echo_args", "{}");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(core::json::write_compact((*unknown)["error"]),
            R"({"code":"NotFound","details":"Command Echo_args not found"})");

  client->send(R"({"kind":"invoke","id":10,"cmd":"echo_args"})");
  auto no_args = client->read();
  ASSERT_TRUE(no_args);
  EXPECT_EQ(*no_args, R"({"kind":"reply","id":10,"ok":true,"data":{}})");
}

TEST_F(BridgeServerTest, LargeCallsAndRepliesArriveWhole) {
  auto client = connect();
  ASSERT_TRUE(client);
  for (std::size_t size : {1000u, 70'000u, 100'000u, 300'000u}) {
    SCOPED_TRACE(size);
    const std::string args = R"({"s":")" + std::string(size, 'a') + R"("})";
    auto now = client->invoke(1, "echo_args", args);
    ASSERT_TRUE(now) << "no reply";
    EXPECT_EQ(core::json::write_compact((*now)["data"]), args);
    auto later = client->invoke(2, "echo_later", args);
    ASSERT_TRUE(later) << "no reply from another thread";
    EXPECT_EQ(core::json::write_compact((*later)["data"]), args);
  }
}

// An invoke of `command` whose one text argument makes the frame `bytes` long.
std::string invoke_of_length(const std::string& command, std::size_t bytes) {
  std::string out = BridgeClient::invoke_frame(1, command, R"({"s":""})");
  out.insert(out.size() - 3, std::string(bytes - out.size(), 'a'));
  return out;
}

// The largest call a front end makes (a workbook) fits; anything longer is refused before it is
// read, its connection closed, and the bridge goes on serving others.
TEST_F(BridgeServerTest, AFrameAsLongAsTheLargestCallIsReadAndALongerOneRefused) {
  const auto frame_of = [](std::size_t bytes) { return invoke_of_length("always_fails", bytes); };
  auto client = connect();
  ASSERT_TRUE(client);
  client->send(frame_of(dto::kMaxCallBytes));
  auto reply = client->read();
  ASSERT_TRUE(reply);
  auto v = core::json::parse(*reply);
  ASSERT_TRUE(v);
  EXPECT_EQ(core::json::write_compact((*v)["error"]), R"({"code":"Conflict","details":"busy"})");

  client->send(frame_of(dto::kMaxCallBytes + 1));
  EXPECT_EQ(client->read(), std::nullopt);
  EXPECT_EQ(client->close_code(), 1009) << "the sender is told why";
  EXPECT_EQ(invoked.load(), 1);
  auto other = connect();
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->invoke(2, "always_fails", "{}"));
}

// A masked client frame (its key all zeros), as a front end puts it on the wire.
std::string client_frame(unsigned char first, std::string_view payload) {
  std::string out(1, static_cast<char>(first));
  const std::size_t n = payload.size();
  const int length_bytes = n < 126 ? 0 : n <= 0xffff ? 2 : 8;
  out += static_cast<char>(0x80 | (length_bytes == 0 ? n : length_bytes == 2 ? 126 : 127));
  for (int shift = (length_bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  out.append(4, '\0');
  out += payload;
  return out;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The close frame that says why a connection ends must reach its front end, however much it is
// still sending: a socket closed with the rest unread resets the connection and loses it. Refused
// as its header comes (a frame over the bound), or read ahead whole and refused as it is taken
// (text that is not UTF-8, more of the front end's bytes behind it).
TEST_F(BridgeServerTest, AFrontEndStillSendingIsToldWhyItsConnectionCloses) {
  const auto over = [](std::size_t bytes) { return client_frame(0x81, invoke_of_length("echo_args", bytes)); };
  struct Case {
    std::string what;
    std::string bytes;
    bool replied_first;
    int code;
  };
  const Case cases[] = {
      {"one byte over the bound", over(dto::kMaxCallBytes + 1), false, 1009},
      {"100 MB", over(std::size_t{100} << 20), false, 1009},
      {"not UTF-8",
       client_frame(0x81, BridgeClient::invoke_frame(1, "echo_args", "{}")) + client_frame(0x81, "\xff\xfe") +
           client_frame(0x81, std::string(std::size_t{8} << 20, 'a')),
       true, 1007},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = connect();
    ASSERT_TRUE(client);
    EXPECT_TRUE(send_all(client->socket_handle(), c.bytes)) << "the connection was reset while sending";
    if (c.replied_first) {
      EXPECT_TRUE(client->read());
    }
    EXPECT_EQ(client->read(), std::nullopt);
    EXPECT_EQ(client->close_code(), c.code);
  }
  EXPECT_EQ(invoked.load(), 1);
}

TEST_F(BridgeServerTest, AFrameThatDoesNotReadIsAnsweredAndTheConnectionStays) {
  auto client = connect();
  ASSERT_TRUE(client);
  for (const char* bad : {"not json", R"({"kind":"invoke","cmd":"echo_args"})",
                          R"({"kind":"invoke","id":-1,"cmd":"x"})", R"({"kind":"dance"})", "[1,2]"}) {
    SCOPED_TRACE(bad);
    client->send(bad);
    auto frame = client->read();
    ASSERT_TRUE(frame);
    auto v = core::json::parse(*frame);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get_string("kind"), "error");
  }
  EXPECT_EQ(invoked.load(), 0);
  EXPECT_TRUE(client->invoke(1, "echo_args", "{}"));
}

TEST_F(BridgeServerTest, EventsReachEveryConnectionInOrder) {
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(eventually([&] { return server->connection_count() == 2; }));
  constexpr int kEvents = 2000;
  std::thread emitter([&] {
    for (int i = 0; i < kEvents; ++i) server->emit("test:tick", "{\"n\":" + std::to_string(i) + "}");
  });
  for (auto* client : {a.get(), b.get()}) {
    for (int i = 0; i < kEvents; ++i) {
      auto frame = client->read();
      ASSERT_TRUE(frame) << "event " << i;
      ASSERT_EQ(*frame, R"({"kind":"event","event":"test:tick","payload":{"n":)" + std::to_string(i) + "}}");
    }
  }
  emitter.join();
}

// Replies that leave together share socket writes with events and with the WebSocket's own
// pongs: every frame must still arrive whole, once, and events in order.
TEST_F(BridgeServerTest, ABurstOfCallsPingsAndEventsArrivesWholeAndOnce) {
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
  constexpr int kCalls = 300, kEvents = 300, kPingEvery = 50;
  const std::string pad(1500, 'x');  // replies span several segments, so writes can be partial
  std::thread emitter([&] {
    for (int i = 0; i < kEvents; ++i) server->emit("test:tick", "{\"n\":" + std::to_string(i) + "}");
  });
  for (int i = 0; i < kCalls; ++i) {
    client->send(
        BridgeClient::invoke_frame(i, "echo_args", "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + pad + "\"}"));
    if (i % kPingEvery == 0) client->ping();
  }
  std::vector<int> replies(kCalls, 0);
  int events = 0, replied = 0;
  while (replied < kCalls || events < kEvents) {
    auto frame = client->read();
    ASSERT_TRUE(frame) << replied << " replies and " << events << " events so far";
    auto v = core::json::parse(*frame);
    ASSERT_TRUE(v) << frame->substr(0, 80);
    if (v->get_string("kind") == "event") {
      ASSERT_EQ(v->find("payload")->get_u64("n"), static_cast<std::uint64_t>(events));
      ++events;
      continue;
    }
    const auto id = v->get_u64("id").value_or(kCalls);
    ASSERT_LT(id, static_cast<std::uint64_t>(kCalls));
    EXPECT_EQ(v->find("data")->get_u64("n"), id);
    EXPECT_EQ(v->find("data")->get_string("pad"), pad);
    ++replies[id];
    ++replied;
  }
  emitter.join();
  EXPECT_EQ(std::count(replies.begin(), replies.end(), 1), kCalls);
  EXPECT_TRUE(eventually([&] {
    // The last pongs may trail the last reply: one more round trip brings them in.
    if (client->pongs() == kCalls / kPingEvery) return true;
    return client->invoke(kCalls, "echo_args", "{}").has_value() && client->pongs() == kCalls / kPingEvery;
  }));
}

TEST_F(BridgeServerTest, TheFrontEndCanAskTheApplicationToExit) {
  auto client = connect();
  ASSERT_TRUE(client);
  client->send(R"({"kind":"exit"})");
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return exit_requested; }));
}

TEST_F(BridgeServerTest, StopClosesTheConnectionsAndASecondStopIsHarmless) {
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
  // A page load that keeps its connection for the next request, idle when the stop comes.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket idle(io);
  idle.connect({boost::asio::ip::address_v4::loopback(), server->port()});
  boost::asio::write(
      idle, boost::asio::buffer("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n\r\n"));
  boost::asio::streambuf head;
  boost::asio::read_until(idle, head, "\r\n\r\n");

  // The front end answers the close as a browser would, while the stop waits for it.
  std::optional<std::string> last = "unread";
  std::thread reader([&] { last = client->read(); });
  auto first = runtime.block_on(server->stop(core::async::Clock::now() + std::chrono::seconds(30)));
  reader.join();
  ASSERT_TRUE(first);
  // Neither connection had to be forced: both ended when asked.
  EXPECT_EQ(*first, (StopReport{StopReport::Outcome::kDrained, 0}));
  EXPECT_EQ(last, std::nullopt);
  EXPECT_EQ(server->connection_count(), 0u);
  auto again = runtime.block_on(server->stop(core::async::Clock::now() - std::chrono::seconds(1)));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_FALSE(BridgeClient::connect(good()));
}

TEST_F(BridgeServerTest, AFrontEndThatIgnoresTheCloseIsForcedAtTheDeadline) {
  // A client that never reads, so it never answers the close.
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
  auto report = runtime.block_on(server->stop(core::async::Clock::now() + std::chrono::milliseconds(200)));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->outcome, StopReport::Outcome::kForced);
  EXPECT_EQ(server->connection_count(), 0u);
}

TEST_F(BridgeServerTest, DroppedWithoutAStopItStillClosesItsConnections) {
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
  const auto port = server->port();
  server.reset();
  // The close reaches the front end, and nothing listens any more.
  EXPECT_EQ(client->read(), std::nullopt);
  EXPECT_FALSE(BridgeClient::connect({port, "/bridge?token=s3cr3t", "http://127.0.0.1:" + std::to_string(port)}));
}

TEST_F(BridgeServerTest, AFrontEndThatFallsSilentIsDroppedOnceItsIdleTimeHasPassed) {
  (void)runtime.block_on(server->stop(core::async::Clock::now() + std::chrono::seconds(5)));
  const auto idle = std::chrono::seconds(1);
  start({.idle_timeout = idle});
  auto client = connect();
  ASSERT_TRUE(client);
  // Calling keeps the connection past its idle time...
  const auto began = core::async::Clock::now();
  for (std::uint64_t id = 1; core::async::Clock::now() - began < idle * 3 / 2; ++id) {
    auto reply = client->invoke(id, "echo_args", "{}");
    ASSERT_TRUE(reply) << "dropped while calling, after call " << id;
  }
  // ...and silence ends it.
  EXPECT_EQ(client->read(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return server->connection_count() == 0; }));
}

// A bridge of its own for a test of limits, with no command behind it.
core::Result<std::shared_ptr<BridgeServer>, BridgeStartError> start_knowing_no_command(
    core::async::Runtime& runtime, const BridgeOptions& options) {
  return BridgeServer::start(
      runtime, options,
      [](ipc::Call&& call) {
        call.responder.disarm();
        return false;
      },
      [] {});
}

// Past the bound of connected front ends one more is refused with a text that says why; the
// places of those that closed are free again.
TEST(BridgeServerLimits, FrontEndsPastTheBoundAreRefusedUntilOneCloses) {
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  BridgeOptions options;
  options.secret = "k";
  options.max_connections = 3;
  auto started = start_knowing_no_command(runtime, options);
  ASSERT_TRUE(started);
  auto server = *started;
  const BridgeClient::Options good{server->port(), "/bridge?token=k", server->origin()};
  std::vector<std::unique_ptr<BridgeClient>> open;
  for (int i = 0; i < 3; ++i) {
    auto c = BridgeClient::connect(good);
    ASSERT_TRUE(c) << "status " << c.error();
    open.push_back(std::move(c).value());
  }
  auto refused = BridgeClient::connect(good);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), 503);
  // The refusal as an HTTP client reads it.
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), server->port()});
    const std::string upgrade = "GET /bridge?token=k HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                                "\r\nOrigin: " + server->origin() +
                                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(upgrade));
    std::string answer;
    boost::system::error_code ec;
    for (char chunk[4096]; !ec;) {
      const std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
      answer.append(chunk, n);
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
    EXPECT_NE(answer.find("\r\n\r\nToo many front ends are connected: at most 3 at once. Close one and try again.\n"),
              std::string::npos)
        << answer;
  }
  // Those let in are served; once one closes, its place is taken by the next.
  EXPECT_TRUE(open[0]->invoke(1, "nothing", "{}"));
  open.pop_back();
  EXPECT_TRUE(eventually([&] {
    auto again = BridgeClient::connect(good);
    if (!again) return false;
    open.push_back(std::move(again).value());
    return true;
  }));
  EXPECT_TRUE(eventually([&] { return server->connection_count() == 3; }));
  open.clear();
  (void)runtime.block_on(server->stop(core::async::Clock::now() + std::chrono::seconds(5)));
}

TEST(BridgeServerLimits, AFrontEndThatStopsReadingIsClosedRatherThanFedPartially) {
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  BridgeOptions options;
  options.secret = "k";
  options.max_queued_bytes = std::size_t{4} << 20;
  auto server = start_knowing_no_command(runtime, options);
  ASSERT_TRUE(server);
  auto client = BridgeClient::connect({(*server)->port(), "/bridge?token=k", (*server)->origin()});
  ASSERT_TRUE(client);
  ASSERT_TRUE(eventually([&] { return (*server)->connection_count() == 1; }));
  const std::string big = "\"" + std::string(std::size_t{1} << 20, 'x') + "\"";
  // Nobody reads: the socket's buffers fill, then the queue, then the connection is dropped.
  EXPECT_TRUE(eventually([&] {
    (*server)->emit("test:big", big);
    return (*server)->connection_count() == 0;
  }));
  (void)runtime.block_on((*server)->stop(core::async::Clock::now() + std::chrono::seconds(5)));
}

// Several connections that read nothing cannot each hold their own bound: what waits for all of
// them together stays under the total (the laggards are closed), and a front end that reads
// keeps its connection and every event.
TEST(BridgeServerLimits, ConnectionsThatReadNothingShareOneBoundAndAReaderKeepsEveryEvent) {
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  BridgeOptions options;
  options.secret = "k";
  options.max_queued_bytes = std::size_t{8} << 20;
  options.max_total_queued_bytes = std::size_t{12} << 20;
  options.stall_grace = std::chrono::milliseconds(0);  // the laggards go as soon as the bound is passed
  auto started = start_knowing_no_command(runtime, options);
  ASSERT_TRUE(started);
  auto server = *started;
  const BridgeClient::Options good{server->port(), "/bridge?token=k", server->origin()};
  std::vector<std::unique_ptr<BridgeClient>> silent;
  for (int i = 0; i < 3; ++i) {
    auto c = BridgeClient::connect(good);
    ASSERT_TRUE(c);
    silent.push_back(std::move(c).value());
  }
  auto reader = BridgeClient::connect(good);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(eventually([&] { return server->connection_count() == 4; }));

  constexpr int kEvents = 40;
  std::atomic<int> received{0};
  std::thread reading([&] {
    while (received < kEvents) {
      auto frame = (*reader)->read();
      if (!frame) return;
      if (frame->find("test:big") != std::string::npos) ++received;
    }
  });
  const std::string big = "\"" + std::string(std::size_t{1} << 20, 'x') + "\"";
  std::size_t most = 0;
  for (int i = 0; i < kEvents; ++i) {
    // A reader that keeps up: the next event waits until it has taken every one before, however
    // slow the machine is (the laggards still never read).
    if (!eventually([&] { return received >= i; })) break;
    server->emit("test:big", big);
    most = std::max(most, server->queued_bytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reading.join();
  EXPECT_LE(most, options.max_total_queued_bytes + big.size() + 64);
  EXPECT_EQ(received.load(), kEvents);
  EXPECT_TRUE(eventually([&] { return server->connection_count() < 4; })) << "a laggard stays";
  EXPECT_TRUE((*reader)->invoke(1, "nothing", "{}")) << "the reader was closed";
  silent.clear();
  reader.value().reset();
  (void)runtime.block_on(server->stop(core::async::Clock::now() + std::chrono::seconds(5)));
}

// A front end that sends a flood of calls and reads nothing: the calls the bridge has handed on
// and not seen answered never pass the bound, and as each is answered the next is read; none is
// lost on the way.
TEST(BridgeServerLimits, CallsInFlightOfOneConnectionStayWithinTheBound) {
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  BridgeOptions options;
  options.secret = "k";
  options.max_calls_in_flight = 8;
  std::mutex mu;
  std::vector<ipc::Responder> held;
  int started = 0, answered = 0, most = 0;
  auto started_server = BridgeServer::start(
      runtime, options,
      [&](ipc::Call&& call) {
        std::lock_guard lock(mu);
        ++started;
        most = std::max(most, started - answered);
        held.push_back(std::move(call.responder));
        return true;
      },
      [] {});
  ASSERT_TRUE(started_server);
  auto server = *started_server;
  auto client = BridgeClient::connect({server->port(), "/bridge?token=k", server->origin()});
  ASSERT_TRUE(client);
  constexpr int kCalls = 200;
  for (int i = 1; i <= kCalls; ++i) (*client)->send(BridgeClient::invoke_frame(i, "work", "{}"));
  // Answers the held calls each time the bound is reached, until every call was handed on.
  ASSERT_TRUE(eventually([&] {
    std::vector<ipc::Responder> now;
    {
      std::lock_guard lock(mu);
      if (held.size() < options.max_calls_in_flight && started < kCalls) return false;
      now.swap(held);
      answered += static_cast<int>(now.size());
    }
    for (auto& r : now) r.resolve("null");
    std::lock_guard lock(mu);
    return answered == kCalls;
  }));
  int replies = 0;
  while (replies < kCalls) {
    auto frame = (*client)->read();
    ASSERT_TRUE(frame) << "after " << replies << " replies";
    ++replies;
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(most, 8) << "calls in flight at most";
  client.value().reset();
  (void)runtime.block_on(server->stop(core::async::Clock::now() + std::chrono::seconds(5)));
}

// A front end that sends calls whose replies are large and reads nothing: once its replies wait,
// its next frames are not read, so what waits for it stays near the bound instead of growing to
// the connection's limit; when it reads again, every reply comes, on the connection it had.
TEST(BridgeServerLimits, AFrontEndThatReadsNothingIsNotReadWhileItsRepliesWait) {
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  BridgeOptions options;
  options.secret = "k";
  options.max_calls_in_flight = 4;
  options.max_waiting_bytes_to_read = 256 * 1024;
  options.max_queued_bytes = std::size_t{32} << 20;
  const std::string reply = "\"" + std::string(64 * 1024, 'r') + "\"";
  std::atomic<BridgeServer*> bridge{nullptr};
  std::atomic<int> started{0};
  std::atomic<std::size_t> most{0};
  auto started_server = BridgeServer::start(
      runtime, options,
      [&](ipc::Call&& call) {
        ++started;
        BridgeServer* b = bridge.load();
        const std::size_t seen = b ? b->queued_bytes() : 0;
        for (std::size_t m = most.load(); seen > m && !most.compare_exchange_weak(m, seen);) {
        }
        call.responder.resolve(reply);
        return true;
      },
      [] {});
  ASSERT_TRUE(started_server);
  auto server = *started_server;
  bridge = server.get();
  auto client = BridgeClient::connect({server->port(), "/bridge?token=k", server->origin()});
  ASSERT_TRUE(client);
  constexpr int kCalls = 1000;  // 64 MB of replies, twice the connection's limit
  for (int i = 1; i <= kCalls; ++i) (*client)->send(BridgeClient::invoke_frame(i, "big", "{}"));
  ASSERT_TRUE(eventually([&] { return server->queued_bytes() > options.max_waiting_bytes_to_read; }));
  int replies = 0;
  while (replies < kCalls) {
    auto frame = (*client)->read();
    ASSERT_TRUE(frame) << "closed after " << replies << " replies";
    ++replies;
  }
  EXPECT_EQ(started.load(), kCalls);
  EXPECT_LE(most.load(), options.max_waiting_bytes_to_read + options.max_calls_in_flight * (reply.size() + 64))
      << "what waited for the front end when a call was handed on";
  EXPECT_EQ(server->connection_count(), 1u);
  client.value().reset();
  (void)runtime.block_on(server->stop(core::async::Clock::now() + std::chrono::seconds(5)));
}

// Connections that send calls with large replies and never read, beside a front end that reads
// everything but was busy a moment while a large reply of its own arrived: the shared bound is
// passed, yet the reader, which goes on taking its bytes, keeps its connection and every reply;
// the connections that read nothing are the ones closed.
TEST(BridgeServerLimits, AReaderBesideConnectionsThatReadNothingKeepsItsConnectionAndEveryReply) {
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  BridgeOptions options;
  options.secret = "k";
  options.max_unread_bytes = std::size_t{2} << 20;
  options.max_total_queued_bytes = std::size_t{3} << 20;
  options.max_queued_bytes = std::size_t{64} << 20;
  const std::string one_mb = "\"" + std::string(std::size_t{1} << 20, 'f') + "\"";
  const std::string eight_mb = "\"" + std::string(std::size_t{8} << 20, 'r') + "\"";
  auto started = BridgeServer::start(
      runtime, options,
      [&](ipc::Call&& call) {
        call.responder.resolve(call.command == "small" ? std::string("1")
                                                       : call.command == "large" ? eight_mb : one_mb);
        return true;
      },
      [] {});
  ASSERT_TRUE(started);
  auto server = *started;
  const BridgeClient::Options good{server->port(), "/bridge?token=k", server->origin(), std::chrono::seconds(20)};
  auto reader = BridgeClient::connect(good);
  ASSERT_TRUE(reader);
  ASSERT_TRUE((*reader)->invoke(1, "small", "{}"));
  // Its large reply waits for it a moment, more than the socket takes.
  (*reader)->send(BridgeClient::invoke_frame(2, "large", "{}"));
  ASSERT_TRUE(eventually([&] { return server->queued_bytes() > (std::size_t{1} << 20); }));
  std::vector<std::unique_ptr<BridgeClient>> silent;
  for (int i = 0; i < 4; ++i) {
    auto c = BridgeClient::connect(good);
    ASSERT_TRUE(c);
    for (int id = 1; id <= 50; ++id) (*c)->send(BridgeClient::invoke_frame(id, "flood", "{}"));
    silent.push_back(std::move(c).value());
  }
  // The reader is busy a moment longer (well within the grace), while replies pile up for the
  // others.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::optional<core::json::Value> large;
  for (auto frame = (*reader)->read(); frame; frame = (*reader)->read()) {
    auto v = core::json::parse(*frame);
    if (v && v->get_u64("id") == 2) {
      large = std::move(v).value();
      break;
    }
  }
  ASSERT_TRUE(large) << "the reader was closed before its reply came";
  EXPECT_EQ(large->get_bool("ok"), true);
  for (std::uint64_t id = 3; id < 13; ++id) {
    auto reply = (*reader)->invoke(id, id % 2 ? "small" : "flood", "{}");
    ASSERT_TRUE(reply) << "call " << id << " of the reader was not answered";
    EXPECT_EQ(reply->get_bool("ok"), true);
  }
  // A silent connection is closed at once, not by a close handshake it would never answer (the
  // stream's handshake limit is 30 s).
  EXPECT_TRUE(eventually([&] { return server->connection_count() < 5; }, std::chrono::seconds(10)))
      << "no silent connection was closed";
  EXPECT_TRUE((*reader)->invoke(20, "small", "{}")) << "the reader was closed";
  silent.clear();
  reader.value().reset();
  (void)runtime.block_on(server->stop(core::async::Clock::now() + std::chrono::seconds(5)));
}

// A front end that sends calls whose replies are large and reads nothing, the replies made on
// other threads: the calls started for it are bounded by the bytes their replies take (the shared
// bound before the first reply, its own once their size is known), not by their number, so what
// waits for it stays near the bound.
TEST(BridgeServerLimits, CallsOfAFrontEndThatReadsNothingAreBoundedByTheBytesOfTheirReplies) {
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  BridgeOptions options;
  options.secret = "k";
  options.max_unread_bytes = std::size_t{2} << 20;
  options.max_total_queued_bytes = std::size_t{8} << 20;
  const std::string reply = "\"" + std::string(std::size_t{1} << 20, 'b') + "\"";
  std::mutex mu;
  std::vector<ipc::Responder> held;
  std::atomic<int> started_calls{0};
  auto started = BridgeServer::start(
      runtime, options,
      [&](ipc::Call&& call) {
        ++started_calls;
        std::lock_guard lock(mu);
        held.push_back(std::move(call.responder));
        return true;
      },
      [] {});
  ASSERT_TRUE(started);
  auto server = *started;
  auto client = BridgeClient::connect({server->port(), "/bridge?token=k", server->origin()});
  ASSERT_TRUE(client);
  for (int id = 1; id <= 200; ++id) (*client)->send(BridgeClient::invoke_frame(id, "big", "{}"));
  std::atomic<bool> done{false};
  std::atomic<std::size_t> most{0};
  // Answers whatever was handed on, as commands on the blocking pool do.
  std::thread answering([&] {
    while (!done) {
      std::vector<ipc::Responder> now;
      {
        std::lock_guard lock(mu);
        now.swap(held);
      }
      for (auto& r : now) r.resolve(reply);
      most = std::max(most.load(), server->queued_bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Once its replies wait, no further call starts however long it is left.
  int before = -1;
  EXPECT_TRUE(eventually([&] {
    const int now = started_calls.load();
    const bool still = now == before;
    before = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return still;
  }));
  done = true;
  answering.join();
  EXPECT_LE(most.load(), options.max_total_queued_bytes + 2 * (reply.size() + 64)) << "what waited for the front end";
  EXPECT_LT(started_calls.load(), 20) << "calls started for a front end that reads nothing";
  client.value().reset();
  (void)runtime.block_on(server->stop(core::async::Clock::now() + std::chrono::seconds(5)));
}

// Connections held open from outside, in a process that may hold few descriptors.
int open_connections(std::uint16_t port, int count, std::vector<int>& out, const std::string& send = {}) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int opened = 0;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      break;
    }
    if (!send.empty()) (void)!::send(fd, send.data(), send.size(), MSG_NOSIGNAL);
    out.push_back(fd);
    ++opened;
  }
  return opened;
}

// The sanitizers check memory through a pipe of their own, which a process out of descriptors
// cannot make (they then report valid objects as broken): under them the flood stays below the
// limit and shows the bound on connections that have not shown the secret alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr rlim_t kHeadroom = 4096;
#else
constexpr rlim_t kHeadroom = 24;
#endif

// The bridge runs in a child process whose descriptor limit is a few dozen above what it uses,
// and this process holds hundreds of idle and refused connections to it for a while: the bridge
// does not spin on the failing accept, keeps answering the front end it has, lets a new one in,
// and writes a few log lines rather than one per failure.
TEST(BridgeServerFlood, MoreIdleConnectionsThanDescriptorsLeaveItAnsweringAndItsLogSmall) {
  brindlecrest::testing::TempDir logs;
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    core::log::LoggerOptions lo;
    lo.logs_dir = logs.path();
    lo.console = nullptr;
    auto [logger, guards] = core::log::Logger::create(std::move(lo));
    if (!core::log::install(logger.get())) ::_exit(2);
    int code = 0;
    {
      core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
      BridgeOptions options;
      options.secret = "k";
      auto server = BridgeServer::start(
          runtime, options,
          [](ipc::Call&& call) {
            call.responder.resolve("\"pong\"");
            return true;
          },
          [] {});
      if (!server) ::_exit(3);
      // The log's files are open before the descriptors run out, as in a running application.
      core::log::warn("brindlecrest::test", "The flood begins");
      const auto has_two_files = [&] {
        return std::distance(std::filesystem::directory_iterator(logs.path()), std::filesystem::directory_iterator()) >=
               2;
      };
      for (int i = 0; i < 500 && !has_two_files(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // New descriptors take the lowest free numbers: this leaves about two dozen of them.
      rlim_t open = 0;
      for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) open += e.path().empty() ? 0 : 1;
      rlimit limit{open + kHeadroom, open + kHeadroom};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(4);
      const std::uint16_t port = (*server)->port();
      if (::write(to_parent[1], &port, sizeof port) != sizeof port) ::_exit(5);
      char done;
      if (::read(to_child[0], &done, 1) != 1) code = 6;
      (void)runtime.block_on((*server)->stop(core::async::Clock::now() + std::chrono::seconds(5)));
    }
    guards = {};
    ::_exit(code);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  std::uint16_t port = 0;
  ASSERT_EQ(::read(to_parent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  const BridgeClient::Options good{port, "/bridge?token=k", "http://127.0.0.1:" + std::to_string(port),
                                   std::chrono::milliseconds(15000)};
  auto first = BridgeClient::connect(good);
  ASSERT_TRUE(first) << "status " << first.error();
  ASSERT_TRUE((*first)->invoke(1, "ping", "{}"));

  std::vector<int> flood;
  EXPECT_EQ(open_connections(port, 300, flood), 300);
  const std::string wrong = "GET /bridge?token=guess HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  EXPECT_EQ(open_connections(port, 100, flood, wrong), 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The clients block in their reads: each step gets a bound of its own, past which the bridge
  // is ended so that they return.
  bool given_up = false;
  const auto within = [&](auto step) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      given_up = true;
      ::kill(child, SIGKILL);
    }
    return done.get();
  };
  EXPECT_TRUE(within([&] { return (*first)->invoke(2, "ping", "{}").has_value(); }))
      << "the open front end got no answer during the flood";
  EXPECT_TRUE(within([&] {
    auto second = BridgeClient::connect(good);
    return second && (*second)->invoke(3, "ping", "{}").has_value();
  })) << "a new front end was not let in during the flood";
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  for (int fd : flood) ::close(fd);
  first.value().reset();
  if (given_up) {
    ::waitpid(child, nullptr, 0);
    FAIL() << "the bridge did not answer in time";
  }
  ASSERT_EQ(::write(to_child[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::uintmax_t bytes = 0;
  int failed_accepts = 0, refusals = 0;
  for (const auto& e : std::filesystem::directory_iterator(logs.path())) {
    bytes += std::filesystem::file_size(e.path());
    if (e.path().filename().string().rfind("app.log", 0) != 0) continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      failed_accepts += line.find("Accepting a bridge connection failed") != std::string::npos;
      refusals += line.find("Refused a bridge connection") != std::string::npos;
    }
  }
  EXPECT_LT(bytes, 64u * 1024) << "the log grew with the flood";
  if (kHeadroom < 300) EXPECT_GE(failed_accepts, 1) << "the flood never reached the descriptor limit";
  EXPECT_LE(failed_accepts, 3);
  EXPECT_GE(refusals, 1);
  EXPECT_LE(refusals, 10);
}

}  // namespace
}  // namespace brindlecrest::desktop
