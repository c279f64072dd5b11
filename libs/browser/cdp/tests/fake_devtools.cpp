#include "browser/cdp/tests/fake_devtools.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace brindlecrest::browser::cdp::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

struct FakeDevTools::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> frames;
  std::map<std::string, std::string> http;
  std::function<std::vector<std::string>(const std::string&)> responder;
  int ws_count = 0;
  std::string ws_target;
  int http_count = 0;

  // Touched only on the io thread.
  std::shared_ptr<websocket::stream<tcp::socket>> ws;
  std::deque<std::pair<bool, std::string>> outq;  // (binary, payload)
  bool writing = false;
  bool reading_paused = false;
  std::atomic<bool> stall{false};
  std::function<void()> resume_reading;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(sock)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket sock) {
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(sock, buf, req, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
    if (websocket::is_upgrade(req)) {
      if (stall) {
        asio::steady_timer t(io, std::chrono::seconds(30));
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      {
        // Counted before the handshake answer goes out, so a connected client always sees it.
        std::lock_guard lock(mu);
        ++ws_count;
        ws_target = std::string(req.target());
      }
      auto stream = std::make_shared<websocket::stream<tcp::socket>>(std::move(sock));
      auto [aec] = co_await stream->async_accept(req, asio::as_tuple(asio::use_awaitable));
      if (aec) co_return;
      ws = stream;
      // Frames queued before the handshake finished go out now.
      if (!outq.empty() && !writing) {
        writing = true;
        asio::co_spawn(io, write_loop(), asio::detached);
      }
      co_await read_loop(stream);
      co_return;
    }
    std::string raw;
    {
      std::lock_guard lock(mu);
      ++http_count;
      auto it = http.find(std::string(req.target()));
      raw = it != http.end() ? it->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    if (raw.empty()) {  // a silent peer: hold the connection open without answering
      asio::steady_timer t(io, std::chrono::seconds(30));
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    co_await asio::async_write(sock, asio::buffer(raw), asio::as_tuple(asio::use_awaitable));
    sock.shutdown(tcp::socket::shutdown_send);
  }

  asio::awaitable<void> read_loop(std::shared_ptr<websocket::stream<tcp::socket>> stream) {
    beast::flat_buffer buf;
    for (;;) {
      if (reading_paused) {
        asio::steady_timer gate(io, asio::steady_timer::time_point::max());
        resume_reading = [&gate] { gate.cancel(); };
        co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
        resume_reading = nullptr;
        continue;
      }
      auto [ec, n] = co_await stream->async_read(buf, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) co_return;
      std::string text = beast::buffers_to_string(buf.data());
      buf.consume(buf.size());
      std::function<std::vector<std::string>(const std::string&)> r;
      {
        std::lock_guard lock(mu);
        r = responder;
        if (!r) frames.push_back(text);
      }
      cv.notify_all();
      if (r) {
        for (auto& out : r(text)) queue_write(false, std::move(out));
      }
    }
  }

  void queue_write(bool binary, std::string payload) {
    outq.emplace_back(binary, std::move(payload));
    // Marked before the loop starts, so frames queued back to back never get a second writer.
    if (!writing && ws) {
      writing = true;
      asio::co_spawn(io, write_loop(), asio::detached);
    }
  }

  asio::awaitable<void> write_loop() {
    while (!outq.empty() && ws) {
      auto [binary, payload] = std::move(outq.front());
      outq.pop_front();
      auto stream = ws;
      stream->binary(binary);
      co_await stream->async_write(asio::buffer(payload), asio::as_tuple(asio::use_awaitable));
    }
    writing = false;
  }
};

FakeDevTools::FakeDevTools() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  set_http_json("/json/version", "{\"Browser\":\"Fake/1.0\",\"webSocketDebuggerUrl\":\"" + ws_url() + "\"}");
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeDevTools::~FakeDevTools() {
  asio::post(impl_->io, [this] {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    if (impl_->ws) impl_->ws->next_layer().close(ec);
    impl_->io.stop();
  });
  impl_->thread.join();
}

std::uint16_t FakeDevTools::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeDevTools::ws_url() const {
  return "ws://127.0.0.1:" + std::to_string(port()) + "/devtools/browser/fake";
}

void FakeDevTools::set_http(const std::string& path, std::string raw_response) {
  std::lock_guard lock(impl_->mu);
  impl_->http[path] = std::move(raw_response);
}

void FakeDevTools::set_http_json(const std::string& path, const std::string& body) {
  set_http(path, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body);
}

std::optional<std::string> FakeDevTools::next_frame(std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mu);
  if (!impl_->cv.wait_for(lock, wait, [this] { return !impl_->frames.empty(); })) return std::nullopt;
  auto f = std::move(impl_->frames.front());
  impl_->frames.pop_front();
  return f;
}

void FakeDevTools::set_responder(std::function<std::vector<std::string>(const std::string&)> responder) {
  std::lock_guard lock(impl_->mu);
  impl_->responder = std::move(responder);
}

void FakeDevTools::send_text(const std::string& text) {
  asio::post(impl_->io, [this, text] { impl_->queue_write(false, text); });
}

void FakeDevTools::send_binary(const std::string& bytes) {
  asio::post(impl_->io, [this, bytes] { impl_->queue_write(true, bytes); });
}

void FakeDevTools::send_close() {
  asio::post(impl_->io, [this] {
    if (!impl_->ws) return;
    auto stream = impl_->ws;
    stream->async_close(websocket::close_code::normal, [stream](boost::system::error_code) {});
  });
}

void FakeDevTools::drop_connection() {
  asio::post(impl_->io, [this] {
    boost::system::error_code ec;
    if (impl_->ws) impl_->ws->next_layer().close(ec);
  });
}

void FakeDevTools::stop_reading() {
  asio::post(impl_->io, [this] { impl_->reading_paused = true; });
}

void FakeDevTools::stall_handshakes() { impl_->stall = true; }

void FakeDevTools::resume_reading() {
  asio::post(impl_->io, [this] {
    impl_->reading_paused = false;
    if (impl_->resume_reading) impl_->resume_reading();
  });
}

int FakeDevTools::websocket_connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ws_count;
}

std::string FakeDevTools::last_ws_target() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ws_target;
}

int FakeDevTools::http_requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->http_count;
}

struct ScriptedHttpPeer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
};

ScriptedHttpPeer::ScriptedHttpPeer(std::vector<std::string> chunks, std::chrono::milliseconds gap, bool close_after)
    : impl_(std::make_unique<Impl>()) {
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([this, chunks = std::move(chunks), gap, close_after] {
    boost::system::error_code ec;
    tcp::socket sock(impl_->io);
    impl_->acceptor.accept(sock, ec);
    if (ec) return;
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      auto n = sock.read_some(asio::buffer(buf), ec);
      if (ec) return;
      request.append(buf, n);
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (i > 0) {
        std::unique_lock lock(impl_->mu);
        if (impl_->cv.wait_for(lock, gap, [this] { return impl_->stopping; })) return;
      }
      asio::write(sock, asio::buffer(chunks[i]), ec);
      if (ec) return;
    }
    if (close_after) {
      sock.close(ec);
      return;
    }
    std::unique_lock lock(impl_->mu);
    impl_->cv.wait(lock, [this] { return impl_->stopping; });
  });
}

ScriptedHttpPeer::~ScriptedHttpPeer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  {
    // Wakes a thread still blocked in accept: closing the acceptor does not.
    asio::io_context io;
    tcp::socket poke(io);
    boost::system::error_code ec;
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    poke.close(ec);
  }
  impl_->thread.join();
}

}  // namespace brindlecrest::browser::cdp::testing
