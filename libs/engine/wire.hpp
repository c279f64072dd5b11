#pragma once

// The frames that pass between the engine library and its TLS process over a pair of pipes.
// Header-only and free of dependencies: the TLS process links BoringSSL and nothing of ours that
// brings OpenSSL with it, so both sides compile these same few lines.
//
// A frame is a little-endian u32 length followed by that many bytes: a u8 type, then fields.
// Texts and byte strings are a u32 length and the bytes; lists are a u32 count and the items.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecrest::engine::wire {

inline constexpr std::uint32_t kMaxFrame = 256u * 1024u * 1024u;

enum class Type : std::uint8_t {
  kConfigure = 1,  // library -> process, once, before anything else
  kFetch = 2,
  kCancel = 3,
  kResponse = 10,  // process -> library
  kFailure = 11,
};

enum class ProxyKind : std::uint8_t { kNone = 0, kHttp = 1, kHttps = 2, kSocks5 = 3 };

// What went wrong, as the process saw it; the library turns it into its error kinds.
enum class FailureKind : std::uint8_t {
  kInvalid = 1,       // the request could not be sent as given
  kDns = 2,
  kConnect = 3,
  kTls = 4,
  kProxy = 5,         // the proxy refused or broke the tunnel
  kProxyAuth = 6,     // the proxy wants other credentials
  kProtocol = 7,      // the server broke HTTP
  kTimeout = 8,
  kCancelled = 9,
  kTooLarge = 10,
  kClosed = 11,       // the connection closed before a whole response
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Configure {
  std::string ca_file;                      // trust anchors in PEM; empty: the system bundle
  std::uint32_t max_connections_per_host = 6;
  std::uint32_t max_streams_per_connection = 0;  // 0: what the server allows
  std::uint32_t idle_timeout_ms = 90'000;
};

struct Proxy {
  ProxyKind kind = ProxyKind::kNone;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  std::string authorization;  // the Proxy-Authorization value for an HTTP proxy; empty: none
};

struct Fetch {
  std::uint64_t id = 0;
  std::string fingerprint;  // the browser whose TLS and HTTP/2 handshake to present
  std::string pool;         // connections are never shared between pools (one per profile)
  bool https = true;
  std::string host;
  std::uint16_t port = 0;
  std::string target;  // path and query
  std::string method;
  Headers headers;  // in the order to send, HTTP/1.1 spelling; Host first
  std::optional<std::string> body;
  std::uint32_t timeout_ms = 30'000;
  std::uint64_t max_body_bytes = 64u * 1024u * 1024u;
  Proxy proxy;
};

struct Cancel {
  std::uint64_t id = 0;
};

struct Response {
  std::uint64_t id = 0;
  std::uint16_t status = 0;
  std::string protocol;  // "h2" or "http/1.1"
  Headers headers;       // as received, in order
  std::string body;      // content-encoding already undone
  bool reused_connection = false;
};

struct Failure {
  std::uint64_t id = 0;
  FailureKind kind = FailureKind::kProtocol;
  std::string message;
};

class Writer {
 public:
  explicit Writer(Type type) {
    out_.resize(4);
    u8(static_cast<std::uint8_t>(type));
  }
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { fixed(v, 2); }
  void u32(std::uint32_t v) { fixed(v, 4); }
  void u64(std::uint64_t v) { fixed(v, 8); }
  void str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
  }
  void headers(const Headers& h) {
    u32(static_cast<std::uint32_t>(h.size()));
    for (const auto& [k, v] : h) {
      str(k);
      str(v);
    }
  }
  // The finished frame, its length written in front.
  std::string take() && {
    const auto n = static_cast<std::uint32_t>(out_.size() - 4);
    for (int i = 0; i < 4; ++i) out_[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return std::move(out_);
  }

 private:
  void fixed(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

// Reads one frame's payload (after the length); every read fails once the data runs short.
class Reader {
 public:
  explicit Reader(std::string_view payload) : in_(payload) {}
  // A reader only views its input: a temporary string would be gone before the first read.
  explicit Reader(std::string&&) = delete;
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && pos_ == in_.size(); }
  std::uint8_t u8() { return static_cast<std::uint8_t>(fixed(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(fixed(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(fixed(4)); }
  std::uint64_t u64() { return fixed(8); }
  std::string str() {
    const std::uint32_t n = u32();
    if (!ok_ || in_.size() - pos_ < n) {
      ok_ = false;
      return {};
    }
    std::string s(in_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  Headers headers() {
    Headers h;
    const std::uint32_t n = u32();
    // Each pair takes at least eight bytes: a count beyond what is left is a broken frame.
    if (!ok_ || (in_.size() - pos_) / 8 < n) {
      ok_ = false;
      return h;
    }
    h.reserve(n);
    for (std::uint32_t i = 0; i < n && ok_; ++i) {
      auto k = str();
      auto v = str();
      h.emplace_back(std::move(k), std::move(v));
    }
    return h;
  }

 private:
  std::uint64_t fixed(int bytes) {
    if (!ok_ || in_.size() - pos_ < static_cast<std::size_t>(bytes)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
    pos_ += static_cast<std::size_t>(bytes);
    return v;
  }
  std::string_view in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

inline std::string encode(const Configure& c) {
  Writer w(Type::kConfigure);
  w.str(c.ca_file);
  w.u32(c.max_connections_per_host);
  w.u32(c.max_streams_per_connection);
  w.u32(c.idle_timeout_ms);
  return std::move(w).take();
}

inline std::string encode(const Fetch& f) {
  Writer w(Type::kFetch);
  w.u64(f.id);
  w.str(f.fingerprint);
  w.str(f.pool);
  w.u8(f.https ? 1 : 0);
  w.str(f.host);
  w.u16(f.port);
  w.str(f.target);
  w.str(f.method);
  w.headers(f.headers);
  w.u8(f.body ? 1 : 0);
  if (f.body) w.str(*f.body);
  w.u32(f.timeout_ms);
  w.u64(f.max_body_bytes);
  w.u8(static_cast<std::uint8_t>(f.proxy.kind));
  w.str(f.proxy.host);
  w.u16(f.proxy.port);
  w.str(f.proxy.username);
  w.str(f.proxy.password);
  w.str(f.proxy.authorization);
  return std::move(w).take();
}

inline std::string encode(const Cancel& c) {
  Writer w(Type::kCancel);
  w.u64(c.id);
  return std::move(w).take();
}

inline std::string encode(const Response& r) {
  Writer w(Type::kResponse);
  w.u64(r.id);
  w.u16(r.status);
  w.str(r.protocol);
  w.headers(r.headers);
  w.str(r.body);
  w.u8(r.reused_connection ? 1 : 0);
  return std::move(w).take();
}

inline std::string encode(const Failure& f) {
  Writer w(Type::kFailure);
  w.u64(f.id);
  w.u8(static_cast<std::uint8_t>(f.kind));
  w.str(f.message);
  return std::move(w).take();
}

// Each decode takes the payload after the type byte and fails on a short or overlong frame.
inline std::optional<Configure> decode_configure(Reader& r) {
  Configure c;
  c.ca_file = r.str();
  c.max_connections_per_host = r.u32();
  c.max_streams_per_connection = r.u32();
  c.idle_timeout_ms = r.u32();
  if (!r.at_end()) return std::nullopt;
  return c;
}

inline std::optional<Fetch> decode_fetch(Reader& r) {
  Fetch f;
  f.id = r.u64();
  f.fingerprint = r.str();
  f.pool = r.str();
  f.https = r.u8() != 0;
  f.host = r.str();
  f.port = r.u16();
  f.target = r.str();
  f.method = r.str();
  f.headers = r.headers();
  if (r.u8() != 0) f.body = r.str();
  f.timeout_ms = r.u32();
  f.max_body_bytes = r.u64();
  const std::uint8_t kind = r.u8();
  if (kind > static_cast<std::uint8_t>(ProxyKind::kSocks5)) return std::nullopt;
  f.proxy.kind = static_cast<ProxyKind>(kind);
  f.proxy.host = r.str();
  f.proxy.port = r.u16();
  f.proxy.username = r.str();
  f.proxy.password = r.str();
  f.proxy.authorization = r.str();
  if (!r.at_end()) return std::nullopt;
  return f;
}

inline std::optional<Cancel> decode_cancel(Reader& r) {
  Cancel c;
  c.id = r.u64();
  if (!r.at_end()) return std::nullopt;
  return c;
}

inline std::optional<Response> decode_response(Reader& r) {
  Response resp;
  resp.id = r.u64();
  resp.status = r.u16();
  resp.protocol = r.str();
  resp.headers = r.headers();
  resp.body = r.str();
  resp.reused_connection = r.u8() != 0;
  if (!r.at_end()) return std::nullopt;
  return resp;
}

inline std::optional<Failure> decode_failure(Reader& r) {
  Failure f;
  f.id = r.u64();
  const std::uint8_t kind = r.u8();
  if (kind < 1 || kind > static_cast<std::uint8_t>(FailureKind::kClosed)) return std::nullopt;
  f.kind = static_cast<FailureKind>(kind);
  f.message = r.str();
  if (!r.at_end()) return std::nullopt;
  return f;
}

// The length in front of a frame, from its first four bytes.
inline std::uint32_t frame_length(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace brindlecrest::engine::wire
