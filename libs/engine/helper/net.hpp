#pragma once

// The TLS process's sockets: TCP, the proxy tunnels, and BoringSSL on top with the handshake of a
// named browser. Everything runs on one io_context thread, so nothing here locks.

#include <openssl/ssl.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/wire.hpp"

namespace brindlecrest::engine::helper {

namespace asio = boost::asio;

// A failure of one request, thrown inside the process and sent back as a Failure frame.
struct FetchError : std::runtime_error {
  FetchError(wire::FailureKind k, const std::string& message) : std::runtime_error(message), kind(k) {}
  wire::FailureKind kind;
};

// The TLS and HTTP/2 parameters of one browser version.
struct Fingerprint {
  std::string name;
  std::string tls12_ciphers;                  // BoringSSL cipher list, strict
  std::vector<int> curves;                    // NIDs, in order
  std::vector<std::uint16_t> sigalgs;         // in order, after a GREASE value when grease_sigalgs
  bool grease_sigalgs = false;
  std::vector<std::string> alpn;              // in order
  std::vector<std::pair<std::int32_t, std::uint32_t>> h2_settings;  // in order
  std::uint32_t h2_connection_window_increment = 0;
  std::int32_t h2_weight = 256;
  bool h2_exclusive = true;
  // The priority header the browser adds to a navigation over HTTP/2 (never over HTTP/1.1).
  std::string h2_priority_header;
  bool alps = true;
};

const Fingerprint* find_fingerprint(std::string_view name);

// One SSL_CTX per fingerprint, with the trust anchors; sessions kept per pool and origin so that
// resumption never links two profiles.
class TlsContexts {
 public:
  explicit TlsContexts(std::string ca_file) : ca_file_(std::move(ca_file)) {}
  ~TlsContexts();
  TlsContexts(const TlsContexts&) = delete;
  TlsContexts& operator=(const TlsContexts&) = delete;

  SSL_CTX* context(const Fingerprint& fp);
  SSL_SESSION* session(const std::string& key) const;
  void keep_session(const std::string& key, SSL_SESSION* session);  // takes a reference

 private:
  std::string ca_file_;
  std::map<std::string, SSL_CTX*> contexts_;
  std::map<std::string, SSL_SESSION*> sessions_;
};

// A TCP connection, optionally tunnelled through a proxy, optionally with TLS on top.
class Socket {
 public:
  explicit Socket(asio::any_io_executor ex) : tcp_(ex) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Resolves and connects to `host`:`port` (the proxy's, when there is one).
  asio::awaitable<void> connect(const std::string& host, std::uint16_t port, std::string& stage);
  // Through an HTTP proxy already connected: CONNECT to the destination.
  asio::awaitable<void> http_connect(const wire::Proxy& proxy, const std::string& host, std::uint16_t port,
                                     std::string& stage);
  // Through a SOCKS5 proxy already connected; the proxy resolves host names.
  asio::awaitable<void> socks5_connect(const wire::Proxy& proxy, const std::string& host, std::uint16_t port,
                                       std::string& stage);
  // TLS with `fp`'s ClientHello; verifies the certificate for `host`. Gives the ALPN result.
  asio::awaitable<std::string> tls_handshake(TlsContexts& tls, const Fingerprint& fp, const std::string& host,
                                             const std::string& session_key, std::string& stage);

  // Some bytes; 0 at the end of the stream.
  asio::awaitable<std::size_t> read_some(char* data, std::size_t size);
  asio::awaitable<void> write_all(std::string_view data);
  void close();
  bool is_open() const { return tcp_.is_open(); }
  asio::any_io_executor executor() { return tcp_.get_executor(); }

 private:
  asio::awaitable<void> wait_for(int ssl_error);
  // A new SSL for one handshake attempt, everything set but its transport.
  void new_ssl(TlsContexts& tls, const Fingerprint& fp, const std::string& host, const std::string& session_key);
  void free_ssl();
  asio::awaitable<std::size_t> raw_read(char* data, std::size_t size);
  asio::awaitable<void> raw_write(std::string_view data);
  // Reads exactly `n` bytes of a proxy's answer.
  asio::awaitable<std::string> raw_read_exact(std::size_t n, const char* what);

  asio::ip::tcp::socket tcp_;
  SSL* ssl_ = nullptr;
  std::string pending_;  // bytes read past a proxy's answer, owed to the next reader
};

bool is_ip_literal(const std::string& host);

// Whether a ClientHello record carries the padding extension (21). False for anything that is
// not a whole, well-formed hello.
bool client_hello_is_padded(std::string_view record);

}  // namespace brindlecrest::engine::helper
