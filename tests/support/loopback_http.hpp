#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for browser tests and benchmarks: one request per
// connection, answered by the caller's function, on a port the system picks. Each connection is
// read on a thread of its own, so one a browser opens ahead and leaves unused holds no other
// request back; the function is called for one request at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brindlecrest::testing {

class LoopbackHttpServer {
 public:
  struct Response {
    int status = 200;
    std::string extra_headers;  // whole header lines, each ending in "\r\n"
    std::string body;
    std::string content_type = "text/html";
    std::string reason;  // the status line's phrase; empty: "OK" for 200, else "Not Found"
    // A streamed body: when set, `body` is ignored and each piece goes out as one chunk of a
    // chunked body, after its pause (cut short when the client closes the connection).
    struct Piece {
      std::string bytes;
      std::chrono::milliseconds pause_before{0};
    };
    std::vector<Piece> pieces;
    bool cut = false;        // close after the pieces, without the chunked body's end
    bool hold_open = false;  // after the pieces, wait for the client to close the connection
    // After the pieces, the chunks this makes (called with 0, 1, 2, ...), each sent as soon as
    // the client takes it, until it makes an empty one, the client closes or the server stops:
    // a body without end.
    std::function<std::string(std::uint64_t)> endless;
  };
  // Gets the request's head (request line and headers).
  using Handler = std::function<Response(const std::string& request)>;

  // Also gets the request's body, read up to its Content-Length.
  using BodyHandler = std::function<Response(const std::string& request, const std::string& body)>;

  explicit LoopbackHttpServer(Handler handler);
  explicit LoopbackHttpServer(BodyHandler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The value of one header of a request head ("" when absent); the name is matched exactly.
  static std::string header(const std::string& request, const std::string& name);
  // Whether the request line is "GET <path> ...".
  static bool is_get(const std::string& request, const std::string& path);

  // Connections the client closed while a streamed answer was still going out or held open.
  int peer_closes() const { return peer_closes_.load(); }
  // When the last streamed piece went out (system clock, microseconds since the epoch).
  std::int64_t last_piece_sent_us() const { return last_piece_us_.load(); }
  // Bytes of endless bodies sent so far, over all connections.
  std::uint64_t endless_bytes_sent() const { return endless_bytes_.load(); }

 private:
  void serve();
  void answer(int connection);
  // Sends the pieces; false once the client has closed the connection.
  bool stream(int connection, const Response& r);

  BodyHandler handler_;
  std::mutex handler_mu_;
  std::mutex connections_mu_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> peer_closes_{0};
  std::atomic<std::int64_t> last_piece_us_{0};
  std::atomic<std::uint64_t> endless_bytes_{0};
  std::thread thread_;
};

}  // namespace brindlecrest::testing
