#include "core/async/gathered_socket.hpp"

#include "core/async/notify.hpp"
#include "test_runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace brindlecrest::core::async {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

void run(asio::awaitable<void> aw) {
  auto r = test::rt().block_on(std::move(aw));
  EXPECT_TRUE(r.has_value()) << r.error().display();
}

struct Pair {
  std::unique_ptr<GatheredSocket> ours;
  tcp::socket peer;
};

// Two ends of one loopback connection: ours, then the peer's.
asio::awaitable<std::pair<tcp::socket, tcp::socket>> loopback_sockets() {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket ours(ex);
  co_await ours.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  tcp::socket peer = co_await acceptor.async_accept(asio::use_awaitable);
  co_return std::pair{std::move(ours), std::move(peer)};
}

asio::awaitable<Pair> connected_pair() {
  auto [ours, peer] = co_await loopback_sockets();
  co_return Pair{std::make_unique<GatheredSocket>(std::move(ours)), std::move(peer)};
}

asio::awaitable<boost::system::error_code> flushed(GatheredSocket& socket) {
  auto start = [s = &socket](auto handler) {
    s->flush([h = std::move(handler)](boost::system::error_code ec) mutable { std::move(h)(ec); });
  };
  auto [ec] =
      co_await asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>&, void(boost::system::error_code)>(
          start, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

// An observer of the send's steps (the bridge, which stops reading a front end while much waits
// for it) sees every step's progress, down to nothing once the last byte is with the kernel.
TEST(GatheredSocket, EachSendStepShowsWhatIsLeftDownToNothing) {
  run([]() -> asio::awaitable<void> {
    Pair pair = co_await connected_pair();
    auto& ours = pair.ours;
    std::vector<std::size_t> seen;
    ours->on_send_step([&] { seen.push_back(ours->pending_bytes()); });
    const std::string big(8 << 20, 'b');  // more than the kernel takes at once
    ours->write_some(asio::buffer(big));
    EXPECT_EQ(ours->pending_bytes(), big.size());
    auto flush = [&]() -> asio::awaitable<boost::system::error_code> { co_return co_await flushed(*ours); };
    auto reading = [&]() -> asio::awaitable<void> {
      std::string got(big.size(), '\0');
      co_await asio::async_read(pair.peer, asio::buffer(got), asio::use_awaitable);
    };
    using namespace boost::asio::experimental::awaitable_operators;
    co_await (flush() && reading());
    EXPECT_GE(seen.size(), 2u) << "the send took one step";
    if (seen.empty()) co_return;
    EXPECT_LT(seen.front(), big.size());
    EXPECT_EQ(seen.back(), 0u);
    EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend())) << "what is left only shrinks";
  }());
}

TEST(GatheredSocket, WritesReachThePeerInOrderOnceFlushed) {
  run([]() -> asio::awaitable<void> {
    Pair pair = co_await connected_pair();
    auto& ours = pair.ours;
    auto& peer = pair.peer;
    ours->write_some(asio::buffer(std::string_view("one,")));
    const std::string_view second = "two,";
    co_await ours->async_write_some(asio::buffer(second), asio::use_awaitable);
    ours->write_some(asio::buffer(std::string_view("three")));
    EXPECT_FALSE(co_await flushed(*ours));
    EXPECT_EQ(ours->pending_bytes(), 0u);
    std::string got(13, '\0');
    co_await asio::async_read(peer, asio::buffer(got), asio::use_awaitable);
    EXPECT_EQ(got, "one,two,three");
    // Nothing left to send: the flush still answers, later.
    EXPECT_FALSE(co_await flushed(*ours));
  }());
}

TEST(GatheredSocket, AFailedSendFailsTheFlushAndEveryLaterWrite) {
  run([]() -> asio::awaitable<void> {
    Pair pair = co_await connected_pair();
    auto& ours = pair.ours;
    auto& peer = pair.peer;
    // Closing with no linger resets the connection, so a send soon fails.
    peer.set_option(asio::socket_base::linger(true, 0));
    peer.close();
    boost::system::error_code failed;
    for (int i = 0; i < 100 && !failed; ++i) {
      boost::system::error_code ec;
      ours->write_some(asio::buffer(std::string_view("frame")), ec);
      if (ec) break;
      failed = co_await flushed(*ours);
    }
    EXPECT_TRUE(failed);
    if (!failed) co_return;
    boost::system::error_code later;
    EXPECT_EQ(ours->write_some(asio::buffer(std::string_view("x")), later), 0u);
    EXPECT_EQ(later, failed);
    EXPECT_EQ(co_await flushed(*ours), failed);
    auto [async_ec, n] =
        co_await ours->async_write_some(asio::buffer(std::string_view("y")), asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(async_ec, failed);
    EXPECT_EQ(n, 0u);
  }());
}

TEST(GatheredSocket, AHeldFlushLeavesWhenTheReaderIsBackAtTheSocket) {
  run([]() -> asio::awaitable<void> {
    Pair pair = co_await connected_pair();
    auto& ours = pair.ours;
    auto& peer = pair.peer;
    ours->hold();
    ours->write_some(asio::buffer(std::string_view("first,")));
    bool first_done = false;
    ours->flush([&](boost::system::error_code) { first_done = true; });
    ours->write_some(asio::buffer(std::string_view("second")));
    // Held: no send starts, so the flush is still waiting once the queued work has run (an
    // unheld send of this size ends within a step or two).
    for (int i = 0; i < 3; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    EXPECT_FALSE(first_done);
    EXPECT_EQ(ours->pending_bytes(), 12u);
    // The reader asks the socket for more: both writes leave in one send.
    std::string in(1, '\0');
    std::size_t read = 0;
    Notify read_done;
    ours->async_read_some(asio::buffer(in), [&](boost::system::error_code, std::size_t n) {
      read = n;
      read_done.notify_one();
    });
    std::string got(12, '\0');
    co_await asio::async_read(peer, asio::buffer(got), asio::use_awaitable);
    EXPECT_EQ(got, "first,second");
    EXPECT_FALSE(co_await flushed(*ours));
    EXPECT_TRUE(first_done);
    co_await asio::async_write(peer, asio::buffer(std::string_view("x")), asio::use_awaitable);
    co_await read_done.notified();
    EXPECT_EQ(read, 1u);

    // A release sends at once.
    ours->hold();
    ours->write_some(asio::buffer(std::string_view("third")));
    ours->release();
    std::string third(5, '\0');
    co_await asio::async_read(peer, asio::buffer(third), asio::use_awaitable);
    EXPECT_EQ(third, "third");
  }());
}

TEST(GatheredSocket, AbandoningEndsTheSendUnderWayAndFailsEveryLaterWrite) {
  run([]() -> asio::awaitable<void> {
    Pair pair = co_await connected_pair();
    auto& ours = pair.ours;
    // The peer reads nothing: a send this large stays under way until it is given up.
    const std::string big(std::size_t{64} << 20, 'x');
    ours->write_some(asio::buffer(big));
    auto ex = co_await asio::this_coro::executor;
    auto pending = asio::co_spawn(ex, flushed(*ours), asio::use_awaitable);
    asio::post(ex, [&] { ours->abandon(); });
    EXPECT_EQ(co_await std::move(pending), asio::error::operation_aborted);
    boost::system::error_code later;
    EXPECT_EQ(ours->write_some(asio::buffer(std::string_view("x")), later), 0u);
    EXPECT_EQ(later, asio::error::operation_aborted);
    EXPECT_EQ(co_await flushed(*ours), asio::error::operation_aborted);
  }());
}

TEST(GatheredSocket, ASendEndingWhileHeldLeavesWhatCameMeanwhileHeld) {
  run([]() -> asio::awaitable<void> {
    Pair pair = co_await connected_pair();
    auto& ours = pair.ours;
    auto& peer = pair.peer;
    ours->write_some(asio::buffer(std::string_view("before,")));
    bool flushes_done = false;
    ours->flush([](boost::system::error_code) {});  // not held: this send starts at once
    ours->hold();
    ours->write_some(asio::buffer(std::string_view("held")));
    ours->flush([&](boost::system::error_code) { flushes_done = true; });
    std::string before(7, '\0');
    co_await asio::async_read(peer, asio::buffer(before), asio::use_awaitable);
    EXPECT_EQ(before, "before,");
    // The first send has ended by now; the frame written while held waits for the reader.
    for (int i = 0; i < 3; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    EXPECT_EQ(ours->pending_bytes(), 4u);
    EXPECT_FALSE(flushes_done);
    ours->release();
    std::string held(4, '\0');
    co_await asio::async_read(peer, asio::buffer(held), asio::use_awaitable);
    EXPECT_EQ(held, "held");
    EXPECT_FALSE(co_await flushed(*ours));
    EXPECT_TRUE(flushes_done);
  }());
}

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Ws = websocket::stream<GatheredSocket>;

// A front end's frame: masked, `first` the byte of FIN, RSV and opcode.
std::string frame(unsigned char first, std::string_view payload) {
  std::string out(1, static_cast<char>(first));
  if (payload.size() < 126) {
    out += static_cast<char>(0x80 | payload.size());
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((payload.size() >> shift) & 0xff);
  }
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
  return out;
}
std::string text(std::string_view payload) { return frame(0x81, payload); }

// A server's WebSocket over our socket, opened with an upgrade request read elsewhere, reading
// by frame; the peer has read the server's answer to the upgrade.
struct Opened {
  std::unique_ptr<Ws> ws;
  tcp::socket peer;
};
asio::awaitable<Opened> opened_by_frame() {
  auto [ours, peer] = co_await loopback_sockets();
  auto ws = std::make_unique<Ws>(std::move(ours));
  EXPECT_TRUE(ws->next_layer().read_by_frame());
  beast::http::request<beast::http::string_body> req{beast::http::verb::get, "/", 11};
  req.set(beast::http::field::host, "127.0.0.1");
  req.set(beast::http::field::upgrade, "websocket");
  req.set(beast::http::field::connection, "Upgrade");
  req.set(beast::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(beast::http::field::sec_websocket_version, "13");
  co_await ws->async_accept(req, asio::use_awaitable);
  beast::flat_buffer answer;
  beast::http::response<beast::http::empty_body> res;
  co_await beast::http::async_read(peer, answer, res, asio::use_awaitable);
  EXPECT_EQ(res.result(), beast::http::status::switching_protocols);
  co_return Opened{std::move(ws), std::move(peer)};
}

// The next message: synchronously when it is in hand, as a reader by frame does.
struct Message {
  std::string text;
  bool in_hand = false;
};
asio::awaitable<Message> next_message(Ws& ws) {
  beast::flat_buffer buffer;
  Message m;
  m.in_hand = ws.next_layer().message_in_hand();
  if (m.in_hand) ws.read(buffer);
  else co_await ws.async_read(buffer, asio::use_awaitable);
  m.text = beast::buffers_to_string(buffer.data());
  co_return m;
}

TEST(GatheredSocket, ByFrameAMessageReadAheadWholeIsTakenWithoutTheSocket) {
  run([]() -> asio::awaitable<void> {
    auto [ws, peer] = co_await opened_by_frame();
    const std::string big(200 * 1024, 'b');
    // One write: small messages, a large one, a small one, and the first bytes of another.
    const std::string last = text("dddd");
    const std::string burst =
        text("a") + text("bb") + text("ccc") + frame(0x82, big) + text("e") + last.substr(0, 3);
    co_await asio::async_write(peer, asio::buffer(burst), asio::use_awaitable);
    const Message a = co_await next_message(*ws);
    EXPECT_FALSE(a.in_hand);  // nothing was read yet
    EXPECT_EQ(a.text, "a");
    EXPECT_FALSE(ws->next_layer().read_by_frame());  // too late once read
    // Read ahead with the first: taken without the socket.
    for (const char* want : {"bb", "ccc"}) {
      const Message m = co_await next_message(*ws);
      EXPECT_TRUE(m.in_hand);
      EXPECT_EQ(m.text, want);
    }
    EXPECT_EQ((co_await next_message(*ws)).text, big);
    EXPECT_EQ((co_await next_message(*ws)).text, "e");
    EXPECT_FALSE(ws->next_layer().message_in_hand());  // a frame begun, not whole
    co_await asio::async_write(peer, asio::buffer(last.substr(3)), asio::use_awaitable);
    EXPECT_EQ((co_await next_message(*ws)).text, "dddd");

    // A ping, and a message in two fragments: never in hand, left to the asynchronous read,
    // which answers the ping and joins the fragments.
    const std::string more = frame(0x89, "hi") + frame(0x01, "fr") + frame(0x80, "ag") + text("z");
    co_await asio::async_write(peer, asio::buffer(more), asio::use_awaitable);
    const Message joined = co_await next_message(*ws);
    EXPECT_FALSE(joined.in_hand);
    EXPECT_EQ(joined.text, "frag");
    std::string pong(4, '\0');
    co_await asio::async_read(peer, asio::buffer(pong), asio::use_awaitable);
    EXPECT_EQ(pong, std::string("\x8a\x02hi", 4));
    EXPECT_EQ((co_await next_message(*ws)).text, "z");
  }());
}

// The read is on a worker other connections share: it returns at once and leaves the close to
// its owner's drain, which sends the close frame and reads what the peer still sends, since
// closing the socket with those bytes unread would reset the connection and lose the close frame.
TEST(GatheredSocket, ABadFrameReadSynchronouslyLeavesTheCloseToADrainThatReadsThePeerToItsEnd) {
  run([]() -> asio::awaitable<void> {
    auto [ws, peer] = co_await opened_by_frame();
    const std::string burst = text("fine") + text("\xff\xfe");  // not UTF-8
    co_await asio::async_write(peer, asio::buffer(burst), asio::use_awaitable);
    EXPECT_EQ((co_await next_message(*ws)).text, "fine");
    EXPECT_TRUE(ws->next_layer().message_in_hand());
    // The peer keeps its end open: a close that waited for it would never return.
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws->read(buffer, ec);
    EXPECT_TRUE(ec);
    EXPECT_TRUE(ws->next_layer().drain_wanted());

    // The peer sees the close frame (invalid payload), goes on sending more than any socket
    // buffer holds, ends its side, and sees the end of ours.
    const std::string more(std::size_t{16} << 20, 'x');
    auto peer_side = [&]() -> asio::awaitable<std::string> {
      std::string close(4, '\0');
      co_await asio::async_read(peer, asio::buffer(close), asio::use_awaitable);
      auto [wec, written] = co_await asio::async_write(peer, asio::buffer(more), asio::as_tuple(asio::use_awaitable));
      EXPECT_FALSE(wec) << wec.message();
      peer.shutdown(tcp::socket::shutdown_send);
      char rest[1];
      auto [end, n] = co_await peer.async_read_some(asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
      EXPECT_EQ(end, asio::error::eof);
      co_return close;
    };
    using namespace asio::experimental::awaitable_operators;
    auto peering = peer_side();
    auto draining = ws->next_layer().async_drain(beast::role_type::server, asio::as_tuple(asio::use_awaitable));
    auto [close, drained] = co_await (std::move(peering) && std::move(draining));
    EXPECT_EQ(close, std::string("\x88\x02\x03\xef", 4));
    EXPECT_FALSE(std::get<0>(drained)) << std::get<0>(drained).message();
    EXPECT_FALSE(ws->next_layer().next_layer().is_open());
  }());
}

// A peer that never ends its side holds the drain no longer than its limit.
TEST(GatheredSocket, ADrainEndsAtItsLimitWhenThePeerNeverEndsItsSide) {
  run([]() -> asio::awaitable<void> {
    auto [ours, peer] = co_await connected_pair();
    ours->set_drain_limit(std::chrono::milliseconds(50));
    auto [ec] = co_await ours->async_drain(beast::role_type::server, asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(ec, asio::error::operation_aborted);
    EXPECT_FALSE(ours->next_layer().is_open());
    char rest[1];
    auto [end, n] = co_await peer.async_read_some(asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(end, asio::error::eof);
  }());
}

}  // namespace
}  // namespace brindlecrest::core::async
