#pragma once

// A blocking client of the headless bridge for tests and the benchmark: the WebSocket with the
// secret and an origin, and plain HTTP requests.

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // The code of the server's close frame once read() has met it; none while no close frame came
  // (the connection dropped without one, or is still open).
  std::optional<int> close_code() const;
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

// The front end's side of the bridge for end-to-end tests: calls, and every frame and event that
// arrives meanwhile, kept in order.
class FrontEndSession {
 public:
  explicit FrontEndSession(const std::string& address, std::chrono::seconds wait = std::chrono::seconds(90));
  virtual ~FrontEndSession();
  bool connected() const { return client_ != nullptr; }

  // The reply frame, or null when none came within the wait.
  core::json::Value call(const std::string& command, const std::string& args);
  // Sends every call at once; the replies in call order (null for one that never came).
  std::vector<core::json::Value> call_all(const std::vector<std::pair<std::string, std::string>>& calls);
  // Sends a call without waiting for its reply; its id, for reply_to.
  std::uint64_t send(const std::string& command, const std::string& args);
  // The reply to a call sent earlier, once it has come; none when the wait is over first.
  std::optional<core::json::Value> reply_to(std::uint64_t id);
  // The reply to the call, if it has come already.
  std::optional<core::json::Value> received_reply(std::uint64_t id) const;
  // Reads frames until `done` holds or `bound` (the session's wait when none) is over; whether it
  // holds.
  bool until(const std::function<bool()>& done, std::optional<std::chrono::steady_clock::duration> bound = {});
  // The payloads of the events named `name` so far, in order.
  std::vector<core::json::Value> payloads(std::string_view name) const;
  // Every frame the bridge sent so far, as sent.
  const std::vector<std::string>& frames() const { return frames_; }

 protected:
  // Called for each event as it arrives, for a test's own view of the events it watches.
  virtual void on_event(const std::string& name, const core::json::Value& payload) {
    (void)name;
    (void)payload;
  }

  std::chrono::seconds wait_;

 private:
  // Reads one frame and keeps it; false when none came within the read time-out.
  bool next_frame();

  std::unique_ptr<BridgeClient> client_;
  std::uint64_t next_id_ = 1;
  std::vector<std::string> frames_;
  std::vector<std::pair<std::string, core::json::Value>> events_;
  std::map<std::uint64_t, core::json::Value> replies_;
};

// The token of an address "http://127.0.0.1:port/#token=..." and its port.
std::string token_of(const std::string& address);
std::uint16_t port_of(const std::string& address);

// The browser a profile runs, found by its data folder in the command line: the browser process
// (no --type) and its debugging port.
std::optional<browser::cdp::CdpTarget> browser_of(const std::filesystem::path& data);

}  // namespace brindlecrest::desktop::testing
