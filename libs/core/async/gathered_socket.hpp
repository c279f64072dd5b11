#pragma once

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace brindlecrest::core::async {

// A TCP socket whose writes are gathered: a write only appends its bytes to a buffer, and flush()
// puts everything appended so far on the wire in one send. A WebSocket stream over it writes a
// burst of queued frames with one system call, and the peer reads them with one. A write made
// through async_write_some (the handshake, a control frame the WebSocket answers) starts a send
// itself. Reads go straight to the socket. Every call on the socket's own serial executor.
class GatheredSocket {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;
  using next_layer_type = socket_type;
  using Flushed = std::move_only_function<void(boost::system::error_code)>;

  explicit GatheredSocket(const executor_type& ex) : state_(std::make_shared<State>(socket_type(ex))) {}
  explicit GatheredSocket(socket_type socket) : state_(std::make_shared<State>(std::move(socket))) {}
  ~GatheredSocket() {
    state_->on_step = nullptr;
    boost::system::error_code ec;
    state_->socket.close(ec);
  }
  GatheredSocket(const GatheredSocket&) = delete;
  GatheredSocket& operator=(const GatheredSocket&) = delete;

  executor_type get_executor() noexcept { return state_->socket.get_executor(); }
  socket_type& next_layer() { return state_->socket; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    return state_->socket.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return state_->socket.read_some(buffers);
  }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    // The reader is done with what it had: the held flushes go now, one step later, so that
    // what its last frames queued is in the same send.
    if (state_->held) {
      state_->held = false;
      boost::asio::post(state_->socket.get_executor(), [st = state_] { State::kick(st); });
    }
    return state_->socket.async_read_some(buffers, std::forward<Token>(token));
  }

  // The reader has frames in hand: until it next reads from the socket (or `release` is called),
  // a flush only gathers, so that the answers to frames that came in together leave together.
  void hold() { state_->held = true; }
  void release() {
    state_->held = false;
    State::kick(state_);
  }

  // Appends; fails only once an earlier send failed, with that send's error.
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = state_->failed;
    return ec ? 0 : state_->append(buffers);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const auto n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, std::shared_ptr<State> st, const Buffers& bufs) {
          boost::system::error_code ec = st->failed;
          std::size_t n = 0;
          if (!ec) {
            n = st->append(bufs);
            State::send(st);
          }
          const auto ex = boost::asio::get_associated_executor(handler, st->socket.get_executor());
          boost::asio::post(ex, boost::asio::append(std::move(handler), ec, n));
        },
        token, state_, buffers);
  }

  // Sends what was appended and calls `done` once it is all on the wire, or with the error that
  // stopped it. `done` never runs inside this call.
  void flush(Flushed done) {
    auto& st = *state_;
    if (st.failed || (!st.busy && st.pending.empty())) {
      boost::asio::post(st.socket.get_executor(), [done = std::move(done), ec = st.failed]() mutable { done(ec); });
      return;
    }
    if (st.flushed) {
      st.flushed = [first = std::move(st.flushed), then = std::move(done)](boost::system::error_code ec) mutable {
        first(ec);
        then(ec);
      };
    } else {
      st.flushed = std::move(done);
    }
    // Held: the reader's next socket read sends it.
    if (!st.held) State::send(state_);
  }

  // Gives up on the peer: the send under way ends, and every later write and flush fails with
  // `operation_aborted` unless a send failed first.
  void abandon() {
    if (!state_->failed) state_->failed = boost::asio::error::operation_aborted;
    boost::system::error_code ec;
    state_->socket.cancel(ec);
  }

  std::size_t pending_bytes() const { return state_->pending.size() + state_->sending.size(); }
  // Called on the socket's executor after each step of a send, while the socket lives.
  void on_send_step(std::function<void()> observer) { state_->on_step = std::move(observer); }

 private:
  // Shared with the send in flight, which may end after the socket object is gone.
  struct State {
    explicit State(socket_type s) : socket(std::move(s)) {}
    socket_type socket;
    std::string pending;   // appended, not yet handed to the kernel
    std::string sending;   // the send in flight
    std::size_t sent = 0;  // of `sending`
    bool busy = false;
    bool held = false;
    boost::system::error_code failed;
    Flushed flushed;
    std::function<void()> on_step;

    template <class Buffers>
    std::size_t append(const Buffers& buffers) {
      std::size_t n = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
        const boost::asio::const_buffer b(*it);
        pending.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      return n;
    }

    // Sends what is pending, or answers the flushes waiting when nothing is.
    static void kick(const std::shared_ptr<State>& self) {
      if (self->busy) return;
      if (!self->failed && !self->pending.empty()) return send(self);
      answer_flushes(self);
    }

    static void answer_flushes(const std::shared_ptr<State>& self) {
      if (auto done = std::move(self->flushed)) {
        self->flushed = nullptr;
        done(self->failed);
      }
    }

    static void send(const std::shared_ptr<State>& self) {
      if (self->busy || self->pending.empty() || self->failed) return;
      self->sending.swap(self->pending);
      self->pending.clear();
      self->sent = 0;
      self->busy = true;
      send_rest(self);
    }

    // One step of the send at a time, so that an abandon between two steps, which no cancel
    // reaches, still ends it.
    static void send_rest(const std::shared_ptr<State>& self) {
      self->socket.async_write_some(boost::asio::buffer(self->sending) + self->sent,
                                    [self](boost::system::error_code ec, std::size_t n) {
                                      self->sent += n;
                                      if (self->on_step) self->on_step();
                                      if (!ec) ec = self->failed;
                                      if (!ec && self->sent < self->sending.size()) return send_rest(self);
                                      sent_all(self, ec);
                                    });
    }

    static void sent_all(const std::shared_ptr<State>& self, boost::system::error_code ec) {
      self->busy = false;
      self->sending.clear();
      if (ec) {
        if (!self->failed) self->failed = ec;
      } else if (!self->pending.empty()) {
        // Held: what came meanwhile waits for the reader's next socket read, so that a send's
        // end does not split the answers to one batch into a send each.
        if (!self->held) send(self);
        return;
      }
      answer_flushes(self);
    }
  };

  std::shared_ptr<State> state_;
};

// The WebSocket's closing steps, on the socket underneath once what was gathered is sent.
inline void teardown(boost::beast::role_type role, GatheredSocket& socket, boost::system::error_code& ec) {
  boost::beast::websocket::teardown(role, socket.next_layer(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, GatheredSocket& socket, Handler&& handler) {
  socket.flush([role, &socket, h = std::forward<Handler>(handler)](boost::system::error_code) mutable {
    boost::beast::websocket::async_teardown(role, socket.next_layer(), std::move(h));
  });
}

}  // namespace brindlecrest::core::async
