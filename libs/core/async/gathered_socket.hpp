#pragma once

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace brindlecrest::core::async {

// A TCP socket whose writes are gathered: a write only appends its bytes to a buffer, and flush()
// puts everything appended so far on the wire in one send. A WebSocket stream over it writes a
// burst of queued frames with one system call, and the peer reads them with one. A write made
// through async_write_some (the handshake, a control frame the WebSocket answers) starts a send
// itself. Reads go straight to the socket unless `read_by_frame` was asked for (below). Every
// call on the socket's own serial executor.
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
    auto& st = *state_;
    st.read_any = true;
    if (!st.by_frame) return st.socket.read_some(buffers, ec);
    ec = {};
    // Blocks only when nothing whole is here, which a reader that asked `message_in_hand` never meets.
    while (st.deliverable() == 0 && boost::asio::buffer_size(buffers) > 0) {
      State::to_socket(state_);
      const std::size_t n = st.socket.read_some(st.room(), ec);
      if (ec) return 0;
      st.in_end += n;
    }
    return st.take(buffers);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const auto n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    state_->read_any = true;
    if (state_->by_frame) {
      return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
          FrameRead<Buffers>{state_, buffers}, token, state_->socket);
    }
    State::to_socket(state_);
    return state_->socket.async_read_some(buffers, std::forward<Token>(token));
  }

  // From here on the socket is read in large reads into a buffer of ours, handed to the WebSocket
  // over it a frame at a time and never past the end of the frame being read. After a message,
  // then, the WebSocket holds no byte of the next frame, and `message_in_hand` tells from our
  // buffer alone whether the next message is here whole, for a synchronous read that needs no
  // trip through the queue per frame. Only before the first read (false after it): a server's
  // WebSocket whose opening request was read on the socket before. For the socket's reader.
  bool read_by_frame() {
    if (state_->read_any) return false;
    state_->by_frame = true;
    return true;
  }
  // A whole message of one unfragmented data frame is next in what was read ahead: a synchronous
  // read of the WebSocket takes it without reading the socket. A control frame, a fragment or a
  // frame not all here is left to an asynchronous read.
  bool message_in_hand() const {
    const auto& st = *state_;
    if (!st.by_frame || st.frame_left != 0) return false;
    const std::size_t have = st.in_end - st.in_at;
    if (have < 2) return false;
    const auto first = static_cast<unsigned char>(st.in[st.in_at]);
    const unsigned opcode = first & 0x0fu;
    if ((first & 0x80u) == 0 || (first & 0x70u) != 0 || (opcode != 1 && opcode != 2)) return false;
    const std::uint64_t size = frame_size(st.in.data() + st.in_at, have);
    return size != 0 && size <= have;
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
  void flush(Flushed done) { State::flush(state_, std::move(done)); }

  // Gives up on the peer: the send under way ends, and every later write and flush fails with
  // `operation_aborted` unless a send failed first.
  void abandon() {
    if (!state_->failed) state_->failed = boost::asio::error::operation_aborted;
    boost::system::error_code ec;
    state_->socket.cancel(ec);
  }

  // The WebSocket failed inside a synchronous read, which must not wait. A client's socket: what
  // was gathered (its close frame too) goes in one send that does not wait, and the socket
  // closes. A server's is left to its owner's `async_drain` (`drain_wanted`), which sends the close
  // frame and reads what the peer still sends: closed with those bytes unread, the socket would
  // reset the connection, and the peer would lose the close frame and its code.
  void close_now(boost::beast::role_type role) {
    auto& st = *state_;
    if (role == boost::beast::role_type::server) {
      st.drain_wanted = st.socket.is_open();
      return;
    }
    boost::system::error_code ec;
    if (!st.failed && !st.busy && !st.pending.empty()) {
      st.socket.non_blocking(true, ec);
      if (!ec) (void)st.socket.send(boost::asio::buffer(st.pending), 0, ec);
    }
    st.socket.shutdown(socket_type::shutdown_both, ec);
    st.socket.close(ec);
  }

  // A closing step that could not wait has left the socket to its owner's drain.
  bool drain_wanted() const { return state_->drain_wanted; }
  // A drain is under way: a failed write must not end it by cancelling the socket.
  bool draining() const { return state_->draining; }
  // How long a drain may take in all; past it the socket is closed anyway.
  void set_drain_limit(std::chrono::steady_clock::duration limit) { state_->drain_limit = limit; }

  // Ends the stream without resetting it: sends what was gathered, then reads and drops what the
  // peer still sends until it ends its side (or an error, or the drain limit), then closes the
  // socket. A server ends its own side once its bytes are sent, a client once the peer has ended.
  // Completes with no error when the peer ended its side.
  template <class Token>
  auto async_drain(boost::beast::role_type role, Token&& token) {
    state_->drain_wanted = false;
    state_->draining = true;
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        Drain{state_, role == boost::beast::role_type::server}, token, state_->socket);
  }

  // Bytes appended and not yet taken by the kernel: a send under way counts only what it has not
  // written yet, so that a reader of this after each step sees the peer's progress.
  std::size_t pending_bytes() const { return state_->pending.size() + (state_->sending.size() - state_->sent); }
  // Called on the socket's executor after each step of a send, while the socket lives.
  void on_send_step(std::function<void()> observer) { state_->on_step = std::move(observer); }

 private:
  static constexpr std::size_t kReadAhead = 64 * 1024;

  // The size on the wire (header and payload) of the frame that `p` begins, or 0 while its header
  // is not all here.
  static std::uint64_t frame_size(const char* p, std::size_t have) {
    if (have < 2) return 0;
    const auto second = static_cast<unsigned char>(p[1]);
    std::size_t header = 2 + ((second & 0x80u) != 0 ? 4 : 0);
    std::uint64_t length = second & 0x7fu;
    if (length >= 126) {
      const std::size_t bytes = length == 126 ? 2 : 8;
      header += bytes;
      if (have < 2 + bytes) return 0;
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(p[2 + i]);
    }
    if (have < header) return 0;
    // A length no frame may have: the WebSocket refuses the frame, after as much as it asks for.
    return std::min<std::uint64_t>(length, UINT64_MAX / 2) + header;
  }

  // Shared with the send in flight, which may end after the socket object is gone.
  struct State {
    explicit State(socket_type s) : socket(std::move(s)) {}
    socket_type socket;
    std::string pending;   // appended, not yet handed to the kernel
    std::string sending;   // the send in flight
    std::size_t sent = 0;  // of `sending`
    bool busy = false;
    bool held = false;
    bool read_any = false;
    bool by_frame = false;
    std::vector<char> in;          // read ahead, [in_at, in_end) not yet handed out
    std::size_t in_at = 0, in_end = 0;
    std::uint64_t frame_left = 0;  // of the frame being handed out; 0 at a frame's start
    boost::system::error_code failed;
    Flushed flushed;
    std::function<void()> on_step;
    bool drain_wanted = false;
    bool draining = false;
    // The close handshake's own limit by default.
    std::chrono::steady_clock::duration drain_limit = std::chrono::seconds(30);

    // The reader goes to the socket: what was held goes now, one step later, so that what its
    // last frames wrote is in the same send.
    static void to_socket(const std::shared_ptr<State>& self) {
      if (!self->held) return;
      self->held = false;
      boost::asio::post(self->socket.get_executor(), [self] { State::kick(self); });
    }

    // How much can be handed out now without reading the socket.
    std::size_t deliverable() const {
      const std::size_t have = in_end - in_at;
      if (have == 0) return 0;
      const std::uint64_t left = frame_left != 0 ? frame_left : frame_size(in.data() + in_at, have);
      return static_cast<std::size_t>(std::min<std::uint64_t>(left, have));
    }
    template <class Buffers>
    std::size_t take(const Buffers& buffers) {
      const std::size_t can = deliverable();
      if (can == 0) return 0;
      if (frame_left == 0) frame_left = frame_size(in.data() + in_at, in_end - in_at);
      const std::size_t n = boost::asio::buffer_copy(buffers, boost::asio::buffer(in.data() + in_at, can));
      in_at += n;
      frame_left -= n;
      if (in_at == in_end) in_at = in_end = 0;
      return n;
    }
    // Where the next socket read goes; what is left is moved to the front first.
    boost::asio::mutable_buffer room() {
      if (in.empty()) in.resize(kReadAhead);
      if (in_at == in_end) {
        in_at = in_end = 0;
      } else if (in.size() - in_end < kReadAhead / 4) {
        std::memmove(in.data(), in.data() + in_at, in_end - in_at);
        in_end -= in_at;
        in_at = 0;
      }
      return boost::asio::buffer(in.data() + in_end, in.size() - in_end);
    }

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

    static void flush(const std::shared_ptr<State>& self, Flushed done) {
      auto& st = *self;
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
      if (!st.held) send(self);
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
      self->sent = 0;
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

  // A read of the WebSocket's: from what was read ahead if anything is here to hand out, else
  // from the socket into the buffer, as often as it takes for a frame's header to be whole.
  template <class Buffers>
  struct FrameRead {
    std::shared_ptr<State> st;
    Buffers buffers;
    enum { kStart, kTaking, kReading } step = kStart;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      switch (step) {
        case kStart:
          if (st->deliverable() > 0 || boost::asio::buffer_size(buffers) == 0) {
            // A completion never runs inside the call that starts it.
            step = kTaking;
            return boost::asio::post(std::move(self));
          }
          break;
        case kTaking: return self.complete({}, st->take(buffers));
        case kReading:
          if (ec) return self.complete(ec, 0);
          st->in_end += n;
          if (st->deliverable() > 0) return self.complete({}, st->take(buffers));
          break;
      }
      step = kReading;
      State::to_socket(st);
      st->socket.async_read_some(st->room(), std::move(self));
    }
  };

  // Reads into the read-ahead buffer, which nothing reads once the stream is closing.
  struct Drain {
    std::shared_ptr<State> st;
    bool server;
    enum { kStart, kFlushed, kReading } step = kStart;
    std::shared_ptr<boost::asio::steady_timer> limit;
    // Set by the limit's timer: a step that completes as the limit passes still ends the drain.
    std::shared_ptr<bool> expired;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
      boost::system::error_code ignored;
      switch (step) {
        case kStart:
          step = kFlushed;
          limit = std::make_shared<boost::asio::steady_timer>(st->socket.get_executor(), st->drain_limit);
          expired = std::make_shared<bool>(false);
          // Cancelling ends a send the peer does not take as well as a read.
          limit->async_wait([st = st, expired = expired](boost::system::error_code e) {
            if (e) return;
            *expired = true;
            boost::system::error_code ignored;
            st->socket.cancel(ignored);
          });
          return flush_then(self);
        case kFlushed:
          step = kReading;
          if (*expired) return finish(self, boost::asio::error::operation_aborted);
          if (server) st->socket.shutdown(socket_type::shutdown_send, ignored);
          if (st->in.size() < kReadAhead) st->in.resize(kReadAhead);
          break;
        case kReading:
          if (ec || *expired) return finish(self, ec ? ec : boost::asio::error::operation_aborted);
          break;
      }
      st->socket.async_read_some(boost::asio::buffer(st->in), std::move(self));
    }

    // Nothing read is to be answered any more: what is held goes now. A failed send does not
    // stop the reading, since the peer's bytes may still come.
    template <class Self>
    void flush_then(Self& self) {
      auto state = st;
      state->held = false;
      State::flush(state, [self = std::move(self)](boost::system::error_code) mutable { self(); });
    }

    template <class Self>
    void finish(Self& self, boost::system::error_code ec) {
      boost::system::error_code ignored;
      limit->cancel();
      if (!server) st->socket.shutdown(socket_type::shutdown_send, ignored);
      st->socket.close(ignored);
      st->draining = false;
      self.complete(ec == boost::asio::error::eof ? boost::system::error_code() : ec);
    }
  };

  std::shared_ptr<State> state_;
};

// The WebSocket's closing steps when it fails inside a synchronous read (see `close_now`): they
// never wait for the peer, since they run on a worker that other connections share.
inline void teardown(boost::beast::role_type role, GatheredSocket& socket, boost::system::error_code& ec) {
  socket.close_now(role);
  ec = {};
}

// Once the close frame is on the wire, the peer's bytes are read until it ends its side: Beast's
// own teardown stops reading after its first wait, and a socket closed with the peer's frame
// still coming resets the connection, losing the close frame (and its code) on the way.
template <class Handler>
void async_teardown(boost::beast::role_type role, GatheredSocket& socket, Handler&& handler) {
  socket.async_drain(role, std::forward<Handler>(handler));
}

}  // namespace brindlecrest::core::async
