#pragma once

// A loopback TLS server (OpenSSL) that speaks HTTP/2 and HTTP/1.1, for the HTTP engine's tests
// and benchmark: it records what each client sent in its ClientHello and its first HTTP/2
// frames, and answers requests with the caller's function. It makes its own certificate
// authority at start; clients trust `ca_file()`. Each connection runs on a thread of its own.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace brindlecrest::testing {

class LoopbackServer;

// What a client showed of itself before and just after the handshake.
struct ClientHelloCapture {
  std::vector<std::uint16_t> cipher_suites;
  std::vector<std::uint16_t> extensions;       // in the order sent
  std::vector<std::uint16_t> supported_groups;
  std::vector<std::uint16_t> key_share_groups;
  std::vector<std::uint16_t> signature_algorithms;
  std::vector<std::uint16_t> supported_versions;
  std::vector<std::string> alpn;
  std::vector<std::uint16_t> cert_compression;
  std::string server_name;
  std::vector<std::pair<std::string, std::string>> alps_protocols;  // extension type as text, protocol
};

struct Http2Capture {
  std::vector<std::pair<std::uint16_t, std::uint32_t>> settings;  // the client's first SETTINGS, in order
  std::optional<std::uint32_t> connection_window_increment;       // its WINDOW_UPDATE on stream 0
  bool headers_priority = false;                                  // priority in the first HEADERS
  std::int32_t priority_weight = 0;
  bool priority_exclusive = false;
  std::int32_t priority_depends_on = -1;
  std::vector<std::string> header_order;  // names of the first request, pseudo-headers included
};

struct TlsServerRequest {
  std::string protocol;  // "h2" or "http/1.1"
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, in order
  std::string body;
  std::size_t connection = 0;  // which accepted connection it came on, from 1

  std::string header(std::string_view name) const;
};

struct TlsServerResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body = "ok";
  bool hang = false;  // never answer (the client's time-out is under test)
  // HTTP/1.1 only: these bytes are sent as they are in place of the response, and the
  // connection is closed after them when `close_after_raw`.
  std::optional<std::string> raw;
  bool close_after_raw = false;
};

class TlsTestServer {
 public:
  using Handler = std::function<TlsServerResponse(const TlsServerRequest&)>;
  struct Options {
    std::vector<std::string> alpn = {"h2", "http/1.1"};  // what the server accepts, preferred first
    Handler handler;                                      // none: 200 "ok"
  };

  explicit TlsTestServer(Options options);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::uint16_t port() const;
  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port()) + path;
  }
  const std::filesystem::path& ca_file() const { return ca_file_; }

  std::size_t connections() const { return accepted_.load(); }
  std::size_t requests() const { return requests_.load(); }
  std::vector<ClientHelloCapture> hellos() const;
  std::vector<Http2Capture> http2() const;
  // Waits up to `wait` for `n` ClientHellos.
  bool wait_for_hellos(std::size_t n, std::chrono::milliseconds wait) const;

 private:
  void serve(int fd, std::size_t connection);

  Options options_;
  TempDir dir_;
  std::filesystem::path ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> requests_{0};
  mutable std::mutex mu_;
  std::vector<ClientHelloCapture> hellos_;
  std::vector<Http2Capture> http2_;
  std::unique_ptr<LoopbackServer> server_;  // last: its threads use the members above
};

}  // namespace brindlecrest::testing
