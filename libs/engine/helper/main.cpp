// brindlecrest-engine: the HTTP engine's TLS process. It links BoringSSL, whose symbols clash
// with the OpenSSL that the rest of the application links, and speaks to the engine library
// over its standard input and output in the frames of engine/wire.hpp. It ends when its input
// closes or its parent dies.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <deque>
#include <map>
#include <variant>

#include "engine/helper/http.hpp"
#include "engine/helper/pool.hpp"
#include "engine/wire.hpp"

namespace brindlecrest::engine::helper {
namespace {

using asio::use_awaitable;
using wire::FailureKind;

class Server {
 public:
  explicit Server(asio::io_context& io) : io_(io), in_(io, ::dup(0)), out_(io, ::dup(1)), out_ready_(io.get_executor()) {}

  asio::awaitable<void> read_loop() {
    for (;;) {
      unsigned char len[4];
      auto [ec, n] = co_await asio::async_read(in_, asio::buffer(len), asio::as_tuple(use_awaitable));
      if (ec) break;
      const std::uint32_t size = wire::frame_length(len);
      if (size == 0 || size > wire::kMaxFrame) break;
      std::string payload(size, '\0');
      auto [pec, pn] = co_await asio::async_read(in_, asio::buffer(payload), asio::as_tuple(use_awaitable));
      if (pec) break;
      if (!dispatch(payload)) break;
    }
    io_.stop();  // the library went away or spoke nonsense: nothing left to serve
  }

  asio::awaitable<void> write_loop() {
    for (;;) {
      while (out_queue_.empty()) co_await out_ready_.wait();
      std::string frame = std::move(out_queue_.front());
      out_queue_.pop_front();
      auto [ec, n] = co_await asio::async_write(out_, asio::buffer(frame), asio::as_tuple(use_awaitable));
      if (ec) {
        io_.stop();
        co_return;
      }
    }
  }

 private:
  struct Active {
    std::shared_ptr<asio::steady_timer> timer;
    bool cancelled = false;
  };

  bool dispatch(const std::string& payload) {
    wire::Reader r(std::string_view(payload).substr(1));
    switch (static_cast<wire::Type>(static_cast<unsigned char>(payload[0]))) {
      case wire::Type::kConfigure: {
        auto c = wire::decode_configure(r);
        if (!c || pool_) return false;
        pool_ = std::make_unique<Pool>(io_.get_executor(), std::move(*c));
        return true;
      }
      case wire::Type::kFetch: {
        auto f = wire::decode_fetch(r);
        if (!f) return false;
        if (!pool_) pool_ = std::make_unique<Pool>(io_.get_executor(), wire::Configure{});
        asio::co_spawn(io_, run_fetch(std::move(*f)), asio::detached);
        return true;
      }
      case wire::Type::kCancel: {
        auto c = wire::decode_cancel(r);
        if (!c) return false;
        if (auto it = active_.find(c->id); it != active_.end()) {
          it->second.cancelled = true;
          it->second.timer->cancel();
        }
        return true;
      }
      default:
        return false;
    }
  }

  void send(std::string frame) {
    out_queue_.push_back(std::move(frame));
    out_ready_.notify();
  }

  using Outcome = std::variant<wire::Response, wire::Failure>;

  // Never throws: a failure of the request is its outcome.
  asio::awaitable<Outcome> attempt(const wire::Fetch& f, std::string& stage) {
    try {
      co_return co_await pool_->fetch(f, stage);
    } catch (const FetchError& e) {
      co_return wire::Failure{f.id, e.kind, e.what()};
    } catch (const boost::system::system_error& e) {
      co_return wire::Failure{f.id, FailureKind::kClosed, std::string("Connection failed ") + stage + ": " + e.what()};
    } catch (const std::exception& e) {
      co_return wire::Failure{f.id, FailureKind::kProtocol, e.what()};
    }
  }

  asio::awaitable<void> run_fetch(wire::Fetch f) {
    using namespace asio::experimental::awaitable_operators;
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(f.timeout_ms));
    active_[f.id] = Active{timer, false};
    std::string stage = "starting";
    auto done = co_await (attempt(f, stage) || timer->async_wait(asio::as_tuple(use_awaitable)));
    const bool cancelled = active_[f.id].cancelled;
    active_.erase(f.id);
    // The operator flattens the outcome's alternatives into its own: response, failure, timer.
    if (auto* resp = std::get_if<wire::Response>(&done)) {
      send(wire::encode(*resp));
    } else if (auto* failure = std::get_if<wire::Failure>(&done)) {
      send(wire::encode(*failure));
    } else if (cancelled) {
      send(wire::encode(wire::Failure{f.id, FailureKind::kCancelled, "The request was cancelled"}));
    } else {
      send(wire::encode(wire::Failure{f.id, FailureKind::kTimeout,
                                      "Timed out after " + std::to_string(f.timeout_ms) + " ms " + stage}));
    }
  }

  asio::io_context& io_;
  asio::posix::stream_descriptor in_;
  asio::posix::stream_descriptor out_;
  std::deque<std::string> out_queue_;
  Event out_ready_;
  std::unique_ptr<Pool> pool_;
  std::map<std::uint64_t, Active> active_;
};

}  // namespace
}  // namespace brindlecrest::engine::helper

int main() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) return 1;  // the parent died before the line above
  ::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io(1);
  brindlecrest::engine::helper::Server server(io);
  boost::asio::co_spawn(io, server.read_loop(), boost::asio::detached);
  boost::asio::co_spawn(io, server.write_loop(), boost::asio::detached);
  io.run();
  return 0;
}
