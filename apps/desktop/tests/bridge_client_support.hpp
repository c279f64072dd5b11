#pragma once

// A blocking client of the headless bridge for tests and the benchmark: the WebSocket with the
// secret and an origin, and plain HTTP requests.

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "browser/cdp/page.hpp"

namespace brindlecrest::desktop::testing {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One GET on 127.0.0.1:port; `host` replaces the Host header when given.
HttpReply http_get(std::uint16_t port, const std::string& target, std::optional<std::string> host = std::nullopt);

class BridgeClient {
 public:
  struct Options {
    std::uint16_t port = 0;
    std::string target;                 // "/bridge?token=..."
    std::optional<std::string> origin;  // none: no Origin header
    std::chrono::milliseconds read_timeout{10000};
  };

  // The connected client, or the HTTP status the server refused the upgrade with (0 when the
  // connection itself failed).
  static core::Result<std::unique_ptr<BridgeClient>, int> connect(const Options& options);
  ~BridgeClient();

  void send(const std::string& text);
  // The next frame, or none when nothing came within the read time-out or the server closed.
  std::optional<std::string> read();
  // Sends an invoke and waits for its reply, passing over events; the reply frame as a value.
  std::optional<core::json::Value> invoke(std::uint64_t id, const std::string& command, const std::string& args_json);
  static std::string invoke_frame(std::uint64_t id, const std::string& command, const std::string& args_json);
  // A WebSocket ping; the pongs are counted as read() passes over them.
  void ping();
  int pongs() const;
  // The connection's socket, for a caller that speaks the frames itself from here on: right after
  // connect nothing is buffered, as the server sends nothing unasked.
  int socket_handle() const;

  struct Impl;

 private:
  explicit BridgeClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The token of an address "http://127.0.0.1:port/#token=..." and its port.
std::string token_of(const std::string& address);
std::uint16_t port_of(const std::string& address);

// The browser a profile runs, found by its data folder in the command line: the browser process
// (no --type) and its debugging port.
std::optional<browser::cdp::CdpTarget> browser_of(const std::filesystem::path& data);

}  // namespace brindlecrest::desktop::testing
