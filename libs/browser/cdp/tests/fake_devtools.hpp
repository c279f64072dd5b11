#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brindlecrest::browser::cdp::testing {

// A DevTools peer on 127.0.0.1, port 0, on its own thread. Answers HTTP GETs from a table and
// accepts one WebSocket at a time; tests read what the client sent and script what comes back.
class FakeDevTools {
 public:
  FakeDevTools();
  ~FakeDevTools();

  std::uint16_t port() const;
  std::string ws_url() const;  // ws://127.0.0.1:<port>/devtools/browser/fake

  // Raw HTTP answer (status line, headers and body) for a path; unknown paths get a 404.
  void set_http(const std::string& path, std::string raw_response);
  // Convenience: a 200 answer with a JSON body.
  void set_http_json(const std::string& path, const std::string& body);

  // Next text frame the client sent, waiting at most `wait`.
  std::optional<std::string> next_frame(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Answers every inbound frame through this instead of queueing it (returns frames to send back).
  void set_responder(std::function<std::vector<std::string>(const std::string&)> responder);

  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);
  void send_close();       // a WebSocket close frame
  void drop_connection();  // closes the TCP connection without a close frame
  // Stops reading from the socket, so the client's writes pile up in the kernel buffers.
  void stop_reading();
  // Reads WebSocket upgrade requests but never answers them.
  void stall_handshakes();
  void resume_reading();

  int websocket_connections() const;
  std::string last_ws_target() const;  // request path of the latest WebSocket
  int http_requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A plain TCP peer for one HTTP exchange: reads the request, then writes `chunks` with `gap`
// between them and closes (or stays silent until destroyed when `close_after` is false).
class ScriptedHttpPeer {
 public:
  ScriptedHttpPeer(std::vector<std::string> chunks, std::chrono::milliseconds gap, bool close_after = true);
  ~ScriptedHttpPeer();
  std::uint16_t port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace brindlecrest::browser::cdp::testing
