#include "engine/helper/net.hpp"

#include <brotli/decode.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pool.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <array>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

namespace brindlecrest::engine::helper {

using asio::use_awaitable;
using asio::ip::tcp;
using wire::FailureKind;

namespace {

// The version of the browser installed beside the application; what it sends is what the
// fingerprint test compares against.
const Fingerprint kChrome156{
    .name = "chrome_156",
    .tls12_ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                     "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:"
                     "AES128-SHA:AES256-SHA",
    .curves = {NID_X25519, NID_X9_62_prime256v1, NID_secp384r1},
    // ML-DSA-44, -65 and -87 first. Offered, not verified: this BoringSSL has no ML-DSA, so a
    // server that signs with one fails the handshake (none of the public ones does yet).
    .sigalgs = {0x0904, 0x0905, 0x0906, 0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601},
    .grease_sigalgs = true,
    .alpn = {"h2", "http/1.1"},
    .h2_settings = {{1, 65536}, {2, 0}, {4, 6291456}, {6, 262144}},
    .h2_connection_window_increment = 15663105,
    .h2_weight = 256,
    .h2_exclusive = true,
    .h2_priority_header = "u=0, i",
    .alps = true,
};

std::string ssl_error_text() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

int decompress_brotli(SSL*, CRYPTO_BUFFER** out, std::size_t uncompressed_len, const std::uint8_t* in,
                      std::size_t in_len) {
  std::uint8_t* data = nullptr;
  CRYPTO_BUFFER* buf = CRYPTO_BUFFER_alloc(&data, uncompressed_len);
  if (buf == nullptr) return 0;
  std::size_t out_len = uncompressed_len;
  if (BrotliDecoderDecompress(in_len, in, &out_len, data) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_len != uncompressed_len) {
    CRYPTO_BUFFER_free(buf);
    return 0;
  }
  *out = buf;
  return 1;
}

// Where a new session for a connection goes, reached from BoringSSL's callback.
struct SessionTag {
  TlsContexts* owner;
  std::string key;
};

int on_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* tag = static_cast<SessionTag*>(SSL_get_app_data(ssl));
  if (tag == nullptr) return 0;
  tag->owner->keep_session(tag->key, session);
  return 1;  // we took the reference
}

std::string alpn_wire(const std::vector<std::string>& protocols) {
  std::string out;
  for (const auto& p : protocols) {
    out.push_back(static_cast<char>(p.size()));
    out += p;
  }
  return out;
}

// The client's HTTP/2 SETTINGS as an ALPS payload: identifier and value, six bytes each.
std::string alps_settings(const Fingerprint& fp) {
  std::string out;
  for (const auto& [id, value] : fp.h2_settings) {
    out.push_back(static_cast<char>((id >> 8) & 0xFF));
    out.push_back(static_cast<char>(id & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  return out;
}

std::string socks5_reply_text(std::uint8_t code) {
  switch (code) {
    case 1: return "general failure";
    case 2: return "connection not allowed by the proxy's rules";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "reply code " + std::to_string(code);
  }
}

// A GREASE code point (RFC 8701), a fresh one per connection as the browser draws them.
std::uint16_t random_grease() {
  std::uint8_t r = 0;
  RAND_bytes(&r, 1);
  const auto b = static_cast<std::uint16_t>((r & 0xF0) | 0x0A);
  return static_cast<std::uint16_t>(b << 8 | b);
}

// How many times a padded hello is made again before it goes out as it is.
constexpr int kHelloAttempts = 16;

}  // namespace

bool client_hello_is_padded(std::string_view rec) {
  auto u8 = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<unsigned char>(rec[at])); };
  auto u16 = [&](std::size_t at) { return u8(at) << 8 | u8(at + 1); };
  // record header (5), handshake header (4), version (2), random (32)
  std::size_t p = 5 + 4 + 2 + 32;
  if (rec.size() < p + 1 || u8(0) != 22 || u8(5) != 1) return false;
  p += 1 + u8(p);  // session id
  if (rec.size() < p + 2) return false;
  p += 2 + u16(p);  // cipher suites
  if (rec.size() < p + 1) return false;
  p += 1 + u8(p);  // compression methods
  if (rec.size() < p + 2) return false;
  const std::size_t end = p + 2 + u16(p);
  p += 2;
  if (rec.size() < end) return false;
  while (p + 4 <= end) {
    if (u16(p) == 21) return true;
    p += 4 + u16(p + 2);
  }
  return false;
}

const Fingerprint* find_fingerprint(std::string_view name) {
  if (name == kChrome156.name) return &kChrome156;
  return nullptr;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

TlsContexts::~TlsContexts() {
  for (auto& [_, s] : sessions_) SSL_SESSION_free(s);
  for (auto& [_, c] : contexts_) SSL_CTX_free(c);
}

SSL_CTX* TlsContexts::context(const Fingerprint& fp) {
  if (auto it = contexts_.find(fp.name); it != contexts_.end()) return it->second;
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  if (ctx == nullptr) throw FetchError(FailureKind::kTls, "Could not make a TLS context: " + ssl_error_text());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_grease_enabled(ctx, 1);
  SSL_CTX_set_permute_extensions(ctx, 1);
  SSL_CTX_enable_ocsp_stapling(ctx);
  SSL_CTX_enable_signed_cert_timestamps(ctx);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, on_new_session);
  bool ok = SSL_CTX_set_strict_cipher_list(ctx, fp.tls12_ciphers.c_str()) == 1;
  ok = ok && SSL_CTX_set1_curves(ctx, fp.curves.data(), fp.curves.size()) == 1;
  ok = ok && SSL_CTX_set_verify_algorithm_prefs(ctx, fp.sigalgs.data(), fp.sigalgs.size()) == 1;
  const std::string alpn = alpn_wire(fp.alpn);
  ok = ok && SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const std::uint8_t*>(alpn.data()), alpn.size()) == 0;
  ok = ok && SSL_CTX_add_cert_compression_alg(ctx, TLSEXT_cert_compression_brotli, nullptr, decompress_brotli) == 1;
  const char* ca = ca_file_.empty() ? "/etc/ssl/certs/ca-certificates.crt" : ca_file_.c_str();
  if (ok && SSL_CTX_load_verify_locations(ctx, ca, nullptr) != 1) {
    SSL_CTX_free(ctx);
    throw FetchError(FailureKind::kTls, std::string("Could not load the trust anchors from ") + ca + ": " +
                                            ssl_error_text());
  }
  if (!ok) {
    SSL_CTX_free(ctx);
    throw FetchError(FailureKind::kTls, "Could not set up the TLS handshake of " + fp.name + ": " + ssl_error_text());
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  contexts_[fp.name] = ctx;
  return ctx;
}

SSL_SESSION* TlsContexts::session(const std::string& key) const {
  auto it = sessions_.find(key);
  return it == sessions_.end() ? nullptr : it->second;
}

void TlsContexts::keep_session(const std::string& key, SSL_SESSION* session) {
  auto [it, inserted] = sessions_.try_emplace(key, session);
  if (!inserted) {
    SSL_SESSION_free(it->second);
    it->second = session;
  }
}

Socket::~Socket() { close(); }

void Socket::free_ssl() {
  if (ssl_ == nullptr) return;
  delete static_cast<SessionTag*>(SSL_get_app_data(ssl_));
  SSL_free(ssl_);
  ssl_ = nullptr;
}

void Socket::close() {
  free_ssl();
  boost::system::error_code ignored;
  tcp_.close(ignored);
}

// The system's resolver can neither be interrupted nor asked twice at once through one
// io_context (asio asks it from a single thread), so a name server that never answers would hold
// every later lookup and outlast the request's time-out, which waits for what it cancels. Each
// lookup asks from a thread of its own and answers into a state that only the waiting side
// reads; an address needs no lookup at all.
asio::awaitable<std::pair<boost::system::error_code, tcp::resolver::results_type>> resolve(const std::string& host,
                                                                                          std::uint16_t port) {
  const std::string service = std::to_string(port);
  boost::system::error_code parse_error;
  const auto address = asio::ip::make_address(host, parse_error);
  if (!parse_error)
    co_return std::pair{boost::system::error_code{}, tcp::resolver::results_type::create(tcp::endpoint(address, port), host, service)};

  struct Lookup {
    std::mutex mu;
    std::optional<asio::steady_timer> answered;  // reset once nobody waits
    boost::system::error_code ec;
    tcp::resolver::results_type endpoints;
    bool done = false;
  };
  auto lookup = std::make_shared<Lookup>();
  const auto ex = co_await asio::this_coro::executor;
  lookup->answered.emplace(ex, asio::steady_timer::time_point::max());
  struct Abandon {
    std::shared_ptr<Lookup> lookup;
    ~Abandon() {
      std::lock_guard lock(lookup->mu);
      lookup->answered.reset();
    }
  } abandon{lookup};
  std::thread([lookup, host, service, ex] {
    asio::io_context own;
    tcp::resolver resolver(own);
    boost::system::error_code ec;
    auto found = resolver.resolve(host, service, ec);
    std::lock_guard lock(lookup->mu);
    if (!lookup->answered) return;  // nobody waits: the io_context may be gone too
    lookup->ec = ec;
    lookup->endpoints = std::move(found);
    lookup->done = true;
    // The timer belongs to the waiting side's thread.
    asio::post(ex, [lookup] {
      if (lookup->answered) lookup->answered->cancel();
    });
  }).detach();
  (void)co_await lookup->answered->async_wait(asio::as_tuple(use_awaitable));
  std::lock_guard lock(lookup->mu);
  if (!lookup->done) throw boost::system::system_error(asio::error::operation_aborted);
  co_return std::pair{lookup->ec, lookup->endpoints};
}

asio::awaitable<void> Socket::connect(const std::string& host, std::uint16_t port, std::string& stage) {
  stage = "resolving " + host;
  const auto [rec, endpoints] = co_await resolve(host, port);
  if (rec == asio::error::operation_aborted) throw boost::system::system_error(rec);
  if (rec) throw FetchError(FailureKind::kDns, "Could not resolve " + host + ": " + rec.message());
  stage = "connecting to " + host + ":" + std::to_string(port);
  auto [cec, ep] = co_await asio::async_connect(tcp_, endpoints, asio::as_tuple(use_awaitable));
  (void)ep;
  if (cec == asio::error::operation_aborted) throw boost::system::system_error(cec);
  if (cec) throw FetchError(FailureKind::kConnect, "Could not connect to " + host + ":" + std::to_string(port) + ": " +
                                                      cec.message());
  tcp_.set_option(tcp::no_delay(true));
  tcp_.non_blocking(true);
}

asio::awaitable<std::size_t> Socket::raw_read(char* data, std::size_t size) {
  if (!pending_.empty()) {
    const std::size_t n = std::min(size, pending_.size());
    std::copy_n(pending_.data(), n, data);
    pending_.erase(0, n);
    co_return n;
  }
  auto [ec, n] = co_await tcp_.async_read_some(asio::buffer(data, size), asio::as_tuple(use_awaitable));
  if (ec == asio::error::eof) co_return 0;
  if (ec) throw boost::system::system_error(ec);
  co_return n;
}

asio::awaitable<void> Socket::raw_write(std::string_view data) {
  co_await asio::async_write(tcp_, asio::buffer(data.data(), data.size()), use_awaitable);
}

asio::awaitable<std::string> Socket::raw_read_exact(std::size_t n, const char* what) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const std::size_t r = co_await raw_read(out.data() + got, n - got);
    if (r == 0) throw FetchError(FailureKind::kProxy, std::string("The proxy closed the connection during ") + what);
    got += r;
  }
  co_return out;
}

asio::awaitable<void> Socket::http_connect(const wire::Proxy& proxy, const std::string& host, std::uint16_t port,
                                           std::string& stage) {
  stage = "waiting for the proxy's answer to CONNECT";
  const std::string authority =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\nProxy-Connection: keep-alive\r\n";
  if (!proxy.authorization.empty()) request += "Proxy-Authorization: " + proxy.authorization + "\r\n";
  request += "\r\n";
  co_await raw_write(request);
  std::string head;
  std::array<char, 4096> chunk{};
  std::size_t end = std::string::npos;
  while (end == std::string::npos) {
    if (head.size() > 64 * 1024) throw FetchError(FailureKind::kProxy, "The proxy's answer to CONNECT is too long");
    const std::size_t n = co_await raw_read(chunk.data(), chunk.size());
    if (n == 0) throw FetchError(FailureKind::kProxy, "The proxy closed the connection during the CONNECT handshake");
    head.append(chunk.data(), n);
    end = head.find("\r\n\r\n");
  }
  pending_ = head.substr(end + 4);
  head.resize(end);
  const auto sp = head.find(' ');
  if (head.rfind("HTTP/1.", 0) != 0 || sp == std::string::npos || head.size() < sp + 4)
    throw FetchError(FailureKind::kProxy, "The proxy answered CONNECT with something other than HTTP");
  const std::string code = head.substr(sp + 1, 3);
  if (code == "407") {
    const bool sent = !proxy.authorization.empty();
    throw FetchError(FailureKind::kProxyAuth, sent ? "The proxy refused the credentials (HTTP 407)"
                                                   : "The proxy requires credentials (HTTP 407)");
  }
  if (code[0] != '2') throw FetchError(FailureKind::kProxy, "The proxy refused the tunnel with HTTP " + code);
}

asio::awaitable<void> Socket::socks5_connect(const wire::Proxy& proxy, const std::string& host, std::uint16_t port,
                                             std::string& stage) {
  stage = "waiting for the SOCKS5 proxy's greeting";
  const bool creds = !proxy.username.empty() || !proxy.password.empty();
  if (creds && (proxy.username.size() > 255 || proxy.password.size() > 255))
    throw FetchError(FailureKind::kInvalid, "SOCKS5 proxy credentials are longer than 255 bytes");
  co_await raw_write(creds ? std::string_view("\x05\x02\x00\x02", 4) : std::string_view("\x05\x01\x00", 3));
  std::string choice = co_await raw_read_exact(2, "the SOCKS5 greeting");
  if (choice[0] != 0x05) throw FetchError(FailureKind::kProxy, "The proxy does not speak SOCKS5");
  const auto method = static_cast<unsigned char>(choice[1]);
  if (method == 0x02) {
    if (!creds) throw FetchError(FailureKind::kProxyAuth, "The SOCKS5 proxy requires credentials");
    stage = "waiting for the SOCKS5 proxy to check the credentials";
    std::string auth = "\x01";
    auth.push_back(static_cast<char>(proxy.username.size()));
    auth += proxy.username;
    auth.push_back(static_cast<char>(proxy.password.size()));
    auth += proxy.password;
    co_await raw_write(auth);
    const std::string verdict = co_await raw_read_exact(2, "the SOCKS5 authentication");
    if (verdict[1] != 0x00) throw FetchError(FailureKind::kProxyAuth, "The SOCKS5 proxy refused the credentials");
  } else if (method == 0xFF) {
    throw FetchError(FailureKind::kProxyAuth, creds ? "The SOCKS5 proxy accepts none of the offered authentication methods"
                                                    : "The SOCKS5 proxy requires credentials");
  } else if (method != 0x00) {
    throw FetchError(FailureKind::kProxy, "The SOCKS5 proxy chose an authentication method that was not offered");
  }
  stage = "waiting for the SOCKS5 proxy to connect";
  std::string req("\x05\x01\x00", 3);
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(host, ec);
  if (!ec && addr.is_v4()) {
    req.push_back(0x01);
    const auto b = addr.to_v4().to_bytes();
    req.append(reinterpret_cast<const char*>(b.data()), b.size());
  } else if (!ec) {
    req.push_back(0x04);
    const auto b = addr.to_v6().to_bytes();
    req.append(reinterpret_cast<const char*>(b.data()), b.size());
  } else {
    if (host.size() > 255) throw FetchError(FailureKind::kInvalid, "Host name too long for SOCKS5");
    req.push_back(0x03);
    req.push_back(static_cast<char>(host.size()));
    req += host;
  }
  req.push_back(static_cast<char>(port >> 8));
  req.push_back(static_cast<char>(port & 0xFF));
  co_await raw_write(req);
  const std::string head = co_await raw_read_exact(4, "the SOCKS5 connect");
  if (head[0] != 0x05) throw FetchError(FailureKind::kProxy, "The proxy does not speak SOCKS5");
  const auto rep = static_cast<unsigned char>(head[1]);
  std::size_t addr_len = head[3] == 0x01 ? 4 : head[3] == 0x04 ? 16 : 0;
  if (head[3] == 0x03) addr_len = static_cast<unsigned char>((co_await raw_read_exact(1, "the SOCKS5 connect"))[0]);
  (void)co_await raw_read_exact(addr_len + 2, "the SOCKS5 connect");
  if (rep != 0x00)
    throw FetchError(FailureKind::kProxy, "The SOCKS5 proxy could not connect: " + socks5_reply_text(rep));
}

asio::awaitable<void> Socket::wait_for(int ssl_error) {
  co_await tcp_.async_wait(ssl_error == SSL_ERROR_WANT_WRITE ? tcp::socket::wait_write : tcp::socket::wait_read,
                           use_awaitable);
}

void Socket::new_ssl(TlsContexts& tls, const Fingerprint& fp, const std::string& host, const std::string& session_key) {
  ssl_ = SSL_new(tls.context(fp));
  if (ssl_ == nullptr) throw FetchError(FailureKind::kTls, "Could not start TLS: " + ssl_error_text());
  auto* tag = new SessionTag{&tls, session_key};
  SSL_set_app_data(ssl_, tag);
  SSL_set_connect_state(ssl_);
  SSL_set_enable_ech_grease(ssl_, 1);
  SSL_set_renegotiate_mode(ssl_, ssl_renegotiate_never);
  const bool ip = is_ip_literal(host);
  if (!ip) SSL_set_tlsext_host_name(ssl_, host.c_str());
  if (ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) != 1 : SSL_set1_host(ssl_, host.c_str()) != 1)
    throw FetchError(FailureKind::kTls, "Could not set the name to verify: " + ssl_error_text());
  if (fp.grease_sigalgs) {
    std::vector<std::uint16_t> sigalgs{random_grease()};
    sigalgs.insert(sigalgs.end(), fp.sigalgs.begin(), fp.sigalgs.end());
    if (SSL_set_verify_algorithm_prefs(ssl_, sigalgs.data(), sigalgs.size()) != 1)
      throw FetchError(FailureKind::kTls, "Could not set the signature algorithms: " + ssl_error_text());
  }
  if (fp.alps) {
    const std::string settings = alps_settings(fp);
    SSL_add_application_settings(ssl_, reinterpret_cast<const std::uint8_t*>("h2"), 2,
                                 reinterpret_cast<const std::uint8_t*>(settings.data()), settings.size());
  }
  if (SSL_SESSION* s = tls.session(session_key)) SSL_set_session(ssl_, s);
}

asio::awaitable<std::string> Socket::tls_handshake(TlsContexts& tls, const Fingerprint& fp, const std::string& host,
                                                   const std::string& session_key, std::string& stage) {
  if (!pending_.empty()) throw FetchError(FailureKind::kProxy, "The proxy sent data before the TLS handshake");
  stage = "in the TLS handshake with " + host;
  const int fd = static_cast<int>(tcp_.native_handle());
  // BoringSSL pads a hello of 256 to 511 bytes (extension 21) and cannot be told not to; the
  // browser's hello is longer and never padded. Ours lands in that range now and then, by the
  // random size of its ECH GREASE: the first flight is written to memory, and a padded one is
  // made again, with fresh randomness, before any byte of it has left.
  std::string hello;
  for (int attempt = 1;; ++attempt) {
    new_ssl(tls, fp, host, session_key);
    BIO* memory = BIO_new(BIO_s_mem());
    BIO* socket = BIO_new_socket(fd, BIO_NOCLOSE);
    if (memory == nullptr || socket == nullptr) {
      BIO_free(memory);
      BIO_free(socket);
      throw FetchError(FailureKind::kTls, "Could not start TLS: " + ssl_error_text());
    }
    SSL_set_bio(ssl_, socket, memory);
    const int r = SSL_do_handshake(ssl_);
    if (r == 1 || SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ)
      throw FetchError(FailureKind::kTls, "TLS handshake with " + host + " failed: " + ssl_error_text());
    const std::uint8_t* data = nullptr;
    std::size_t len = 0;
    BIO_mem_contents(memory, &data, &len);
    hello.assign(reinterpret_cast<const char*>(data), len);
    if (attempt < kHelloAttempts && client_hello_is_padded(hello)) {
      free_ssl();
      continue;
    }
    SSL_set0_wbio(ssl_, BIO_new_socket(fd, BIO_NOCLOSE));
    break;
  }
  co_await raw_write(hello);
  for (;;) {
    const int r = SSL_do_handshake(ssl_);
    if (r == 1) break;
    const int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      co_await wait_for(e);
      continue;
    }
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK)
      throw FetchError(FailureKind::kTls, "The certificate of " + host + " is not trusted: " +
                                              X509_verify_cert_error_string(verify));
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
      throw FetchError(FailureKind::kTls, "The server closed the connection during the TLS handshake");
    throw FetchError(FailureKind::kTls, "TLS handshake with " + host + " failed: " + ssl_error_text());
  }
  const std::uint8_t* proto = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(ssl_, &proto, &len);
  co_return std::string(reinterpret_cast<const char*>(proto), len);
}

asio::awaitable<std::size_t> Socket::read_some(char* data, std::size_t size) {
  if (ssl_ == nullptr) co_return co_await raw_read(data, size);
  for (;;) {
    const int r = SSL_read(ssl_, data, static_cast<int>(size));
    if (r > 0) co_return static_cast<std::size_t>(r);
    const int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_ZERO_RETURN) co_return 0;
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      co_await wait_for(e);
      continue;
    }
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) co_return 0;  // closed without close_notify
    throw FetchError(FailureKind::kTls, "TLS read failed: " + ssl_error_text());
  }
}

asio::awaitable<void> Socket::write_all(std::string_view data) {
  if (ssl_ == nullptr) {
    co_await raw_write(data);
    co_return;
  }
  while (!data.empty()) {
    const int r = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
    if (r > 0) {
      data.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    const int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      co_await wait_for(e);
      continue;
    }
    throw FetchError(FailureKind::kClosed, "TLS write failed: " + ssl_error_text());
  }
}

}  // namespace brindlecrest::engine::helper
