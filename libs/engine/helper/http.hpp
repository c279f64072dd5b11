#pragma once

// HTTP/1.1 and HTTP/2 exchanges over one Socket, and the content decodings a browser accepts.

#include <nghttp2/nghttp2.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "engine/helper/net.hpp"
#include "engine/wire.hpp"

namespace brindlecrest::engine::helper {

// A wake-up for coroutines on one thread. wait() ends at the next notify(); a cancellation of the
// waiter (its deadline, its request's cancel) ends it with operation_aborted instead.
class Event {
 public:
  explicit Event(asio::any_io_executor ex) : timer_(ex, std::chrono::steady_clock::time_point::max()) {}
  asio::awaitable<void> wait();
  void notify() {
    ++generation_;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  std::uint64_t generation_ = 0;
};

// Undoes the response's Content-Encoding (gzip, deflate, br, zstd, in the listed order reversed).
// Fails when a decoder reports broken data or the result passes `limit`.
std::string decode_content(const wire::Headers& headers, std::string body, std::uint64_t limit);

class Connection {
 public:
  virtual ~Connection() = default;
  virtual bool is_h2() const = 0;
  // Whether a new request may start on it now, with at most `streams_cap` at once (0: no cap).
  virtual bool has_room(std::uint32_t streams_cap) const = 0;
  virtual bool is_dead() const = 0;
  virtual asio::awaitable<wire::Response> exchange(const wire::Fetch& f, std::string& stage) = 0;

  std::chrono::steady_clock::time_point last_used = std::chrono::steady_clock::now();
  std::uint64_t exchanges = 0;
};

// One request at a time; the pool marks it busy while one runs.
class H1Connection final : public Connection {
 public:
  // `absolute_form`: the request goes to an HTTP proxy as a full address, without a tunnel.
  H1Connection(std::unique_ptr<Socket> socket, bool absolute_form, std::string proxy_authorization)
      : socket_(std::move(socket)), absolute_form_(absolute_form), proxy_authorization_(std::move(proxy_authorization)) {}
  bool is_h2() const override { return false; }
  bool has_room(std::uint32_t) const override { return !busy && !dead_; }
  bool is_dead() const override { return dead_; }
  asio::awaitable<wire::Response> exchange(const wire::Fetch& f, std::string& stage) override;

  bool busy = false;

 private:
  asio::awaitable<bool> fill();
  asio::awaitable<std::string> read_line(std::size_t limit);
  asio::awaitable<std::string> read_exact(std::uint64_t n);

  std::unique_ptr<Socket> socket_;
  bool absolute_form_;
  std::string proxy_authorization_;
  std::string buf_;
  bool dead_ = false;
};

// Many streams on one connection; a reader task per connection feeds nghttp2.
class H2Connection final : public Connection, public std::enable_shared_from_this<H2Connection> {
 public:
  static std::shared_ptr<H2Connection> start(std::unique_ptr<Socket> socket, const Fingerprint& fp);
  ~H2Connection() override;
  bool is_h2() const override { return true; }
  bool has_room(std::uint32_t streams_cap) const override;  // abandoned streams count until closed
  bool is_dead() const override { return dead_ || goaway_; }
  asio::awaitable<wire::Response> exchange(const wire::Fetch& f, std::string& stage) override;

  struct Stream;

 private:
  H2Connection(std::unique_ptr<Socket> socket, const Fingerprint& fp);
  void kick();
  static asio::awaitable<void> write_loop(std::shared_ptr<H2Connection> self);
  static asio::awaitable<void> read_loop(std::shared_ptr<H2Connection> self);
  void fail_all(wire::FailureKind kind, const std::string& message);

  static int on_header(nghttp2_session*, const nghttp2_frame*, const std::uint8_t*, std::size_t, const std::uint8_t*,
                       std::size_t, std::uint8_t, void*);
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t, const std::uint8_t*, std::size_t, void*);
  static int on_close(nghttp2_session*, std::int32_t, std::uint32_t, void*);
  static int on_frame(nghttp2_session*, const nghttp2_frame*, void*);
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t, std::uint32_t*,
                           nghttp2_data_source*, void*);

  std::unique_ptr<Socket> socket_;
  const Fingerprint& fp_;
  nghttp2_session* session_ = nullptr;
  // Held until nghttp2 closes the stream, even when its request gave up: the upload and the
  // callbacks may still reach it until then.
  std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
  bool writing_ = false;
  bool dead_ = false;
  bool goaway_ = false;
};

}  // namespace brindlecrest::engine::helper
