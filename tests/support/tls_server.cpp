/*
 * Runs a TLS server on loopback that records how clients open their connections and answers
 * requests through the caller's handler. For each connection, serve() reads the ClientHello from
 * the raw socket, parses it, and replays the same bytes to OpenSSL through a custom BIO, so the
 * handshake proceeds as if nothing had been read. The protocol agreed by ALPN then picks the path:
 * h2 goes to an H2Session driven by nghttp2, the rest to a keep-alive HTTP/1.1 loop. Connection
 * threads share the capture lists under mu_, but call the handler without a lock, possibly at the
 * same time.
 */
#include "support/tls_server.hpp"

#include "support/loopback_socket.hpp"

#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace brindlecrest::testing {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// A cursor over a ClientHello; every read past the end leaves it broken.
struct Cursor {
  const unsigned char* p;
  std::size_t n;
  // Once false it stays false and later reads return 0, so a parser can chain reads and test this
  // just in its loops.
  bool ok = true;
  // Reads a big-endian number of up to 4 bytes and moves past it: 01 00 gives 1, then 256. A read
  // that does not fit leaves the position alone.
  std::uint32_t num(std::size_t bytes) {
    if (!ok || n < bytes) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | p[i];
    p += bytes;
    n -= bytes;
    return v;
  }
  // Reads a length prefix, returns a cursor over that many bytes and moves past them. With a
  // 2-byte prefix, 00 02 68 32 yields a cursor over "h2". A length beyond the end breaks this
  // cursor and returns an empty broken one, so loops over the result stop at once.
  Cursor sub(std::size_t len_bytes) {
    const std::size_t len = num(len_bytes);
    if (!ok || n < len) {
      ok = false;
      return Cursor{p, 0, false};
    }
    Cursor c{p, len};
    p += len;
    n -= len;
    return c;
  }
};

// The cursor is a copy, so the caller's position does not move. An odd last byte is ignored.
std::vector<std::uint16_t> u16_list(Cursor c) {
  std::vector<std::uint16_t> out;
  while (c.ok && c.n >= 2) out.push_back(static_cast<std::uint16_t>(c.num(2)));
  return out;
}

// Expects the message from its handshake header on, without record headers. Extension types are
// kept in the order sent, unknown ones included; on a truncated message the fields read so far
// remain.
ClientHelloCapture parse_client_hello(const std::string& msg) {
  ClientHelloCapture cap;
  Cursor c{reinterpret_cast<const unsigned char*>(msg.data()), msg.size()};
  c.num(1);  // handshake type
  c.num(3);  // length
  c.num(2);  // legacy version
  // The 32 random bytes are skipped in eight steps because num() holds 4 bytes at most.
  c.num(4), c.num(4), c.num(4), c.num(4), c.num(4), c.num(4), c.num(4), c.num(4);  // random
  c.sub(1);  // session id
  cap.cipher_suites = u16_list(c.sub(2));
  c.sub(1);  // compression
  Cursor exts = c.sub(2);
  // Four bytes, a type and a length, are the least an extension can take.
  while (exts.ok && exts.n >= 4) {
    const auto type = static_cast<std::uint16_t>(exts.num(2));
    Cursor body = exts.sub(2);
    cap.extensions.push_back(type);
    switch (type) {
      case 0: {  // server_name
        Cursor list = body.sub(2);
        // Skips the name's type byte; just the first name in the list is kept.
        list.num(1);
        Cursor name = list.sub(2);
        cap.server_name.assign(reinterpret_cast<const char*>(name.p), name.n);
        break;
      }
      case 10: cap.supported_groups = u16_list(body.sub(2)); break;
      case 13: cap.signature_algorithms = u16_list(body.sub(2)); break;
      case 16: {
        Cursor list = body.sub(2);
        while (list.ok && list.n > 0) {
          Cursor p = list.sub(1);
          cap.alpn.emplace_back(reinterpret_cast<const char*>(p.p), p.n);
        }
        break;
      }
      case 27: {
        // This list has a one-byte length, unlike the two-byte one of the groups and signature
        // algorithms above.
        Cursor list = body.sub(1);
        cap.cert_compression = u16_list(list);
        break;
      }
      case 43: {
        Cursor list = body.sub(1);
        cap.supported_versions = u16_list(list);
        break;
      }
      case 51: {
        Cursor list = body.sub(2);
        while (list.ok && list.n >= 4) {
          cap.key_share_groups.push_back(static_cast<std::uint16_t>(list.num(2)));
          // Skips the key itself; the group number is what gets recorded.
          list.sub(2);
        }
        break;
      }
      // Both codes are read with the same layout. The code is stored as text beside each protocol,
      // such as "17513" with "h2", so a test can tell which one the client sent.
      case 17513:
      case 17613: {
        Cursor list = body.sub(2);
        while (list.ok && list.n > 0) {
          Cursor p = list.sub(1);
          cap.alps_protocols.emplace_back(std::to_string(type), std::string(reinterpret_cast<const char*>(p.p), p.n));
        }
        break;
      }
      default: break;
    }
  }
  return cap;
}

// Reads the first handshake message (the ClientHello) whole from the socket; `raw` keeps every
// byte read, for the TLS library to read again.
bool read_client_hello(int fd, std::string& raw, std::string& message) {
  std::size_t pos = 0;
  // Grows `raw` to at least n bytes. A recv may bring more than asked; the surplus stays in `raw`
  // and is replayed with the rest.
  auto need = [&](std::size_t n) {
    while (raw.size() < n) {
      char buf[4096];
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) return false;
      raw.append(buf, static_cast<std::size_t>(r));
    }
    return true;
  };
  while (true) {
    if (!need(pos + 5)) return false;
    // This pointer is taken anew for every record and not used after the next need(), whose append
    // may move the buffer.
    const auto* h = reinterpret_cast<const unsigned char*>(raw.data() + pos);
    if (h[0] != 22) return false;
    const std::size_t len = be16(h + 3);
    if (!need(pos + 5 + len)) return false;
    // Payloads are joined without their 5-byte headers, since a ClientHello may be split over
    // several records.
    message.append(raw, pos + 5, len);
    pos += 5 + len;
    if (message.size() >= 4) {
      const auto* m = reinterpret_cast<const unsigned char*>(message.data());
      // The 3-byte length leaves out the 4-byte handshake header: 01 00 02 00 means 512 bytes of
      // body, so 516 are wanted.
      const std::size_t want = 4 + (static_cast<std::size_t>(m[1]) << 16 | static_cast<std::size_t>(m[2]) << 8 | m[3]);
      if (message.size() >= want) {
        message.resize(want);
        return true;
      }
    }
  }
}

// A BIO over the socket that first hands back the bytes already read for the capture.
struct PrefixedSocket {
  int fd;
  std::string prefix;
  std::size_t pos = 0;
};

BIO_METHOD* prefixed_method() {
  // Built once, on first use, and shared by all connections; C++ makes this initialization safe
  // between threads.
  static BIO_METHOD* m = [] {
    BIO_METHOD* meth = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "prefixed socket");
    BIO_meth_set_read(meth, [](BIO* b, char* out, int len) -> int {
      auto* s = static_cast<PrefixedSocket*>(BIO_get_data(b));
      BIO_clear_retry_flags(b);
      // Replays the prefix before touching the socket. One call returns bytes from one source, and
      // a short read is fine for a BIO: the caller asks again.
      if (s->pos < s->prefix.size()) {
        const std::size_t n = std::min(static_cast<std::size_t>(len), s->prefix.size() - s->pos);
        std::copy_n(s->prefix.data() + s->pos, n, out);
        s->pos += n;
        return static_cast<int>(n);
      }
      const ssize_t r = ::recv(s->fd, out, static_cast<std::size_t>(len), 0);
      return r < 0 ? -1 : static_cast<int>(r);
    });
    BIO_meth_set_write(meth, [](BIO* b, const char* in, int len) -> int {
      auto* s = static_cast<PrefixedSocket*>(BIO_get_data(b));
      const ssize_t r = ::send(s->fd, in, static_cast<std::size_t>(len), MSG_NOSIGNAL);
      return r < 0 ? -1 : static_cast<int>(r);
    });
    // OpenSSL flushes during the handshake and takes 0 as failure. Nothing is buffered here, so
    // answering 1 is enough.
    BIO_meth_set_ctrl(meth, [](BIO*, int cmd, long, void*) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
    BIO_meth_set_create(meth, [](BIO* b) -> int {
      // A BIO not marked as initialized refuses reads and writes.
      BIO_set_init(b, 1);
      return 1;
    });
    return meth;
  }();
  return m;
}

// With a null issuer the certificate names itself as issuer, so `signer` must then be its own key.
// The caller frees the result.
X509* make_cert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, bool ca, long serial) {
  X509* x = X509_new();
  // The field counts from zero: 2 means X.509 version 3, which extensions need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from an hour ago, so a client clock slightly behind still accepts it, until 30 days from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(x, e, -1);
    // X509_add_ext stores a copy, so this one is freed here.
    X509_EXTENSION_free(e);
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    add(NID_key_usage, "critical,digitalSignature");
    add(NID_ext_key_usage, "serverAuth");
    add(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Signing comes last because the signature covers all the fields set above.
  X509_sign(x, signer, EVP_sha256());
  return x;
}

// An HTTP/2 server session on one connection, blocking on its thread.
struct H2Session {
  TlsTestServer& server;
  SSL* ssl;
  std::size_t connection;
  const TlsTestServer::Handler& handler;
  std::function<void(Http2Capture)> keep_capture;
  std::function<void()> count_request;

  nghttp2_session* session = nullptr;
  Http2Capture capture;
  bool got_settings = false, got_window = false, got_headers = false, captured = false;
  // Zero means no request yet; HTTP/2 keeps stream 0 for the connection itself.
  std::int32_t first_stream = 0;
  struct Pending {
    TlsServerRequest req;
    std::string body;  // the response body, kept alive while nghttp2 reads it
    std::size_t sent = 0;
  };
  // A map keeps its entries in place while others come and go, which respond() needs: it hands
  // nghttp2 a pointer to an entry.
  std::map<std::int32_t, Pending> streams;

  // Hands over a copy once, when both the client's SETTINGS and its first request head are in. A
  // WINDOW_UPDATE that arrives later is not part of that copy.
  void maybe_keep() {
    if (!captured && got_settings && got_headers) {
      captured = true;
      keep_capture(capture);
    }
  }

  // Called for each complete frame; for HEADERS that is after on_begin and every on_header call of
  // the block. Just the first of each kind goes into the capture, and SETTINGS acknowledgements
  // are passed over.
  static int on_frame(nghttp2_session* s, const nghttp2_frame* f, void* u) {
    auto* self = static_cast<H2Session*>(u);
    if (f->hd.type == NGHTTP2_SETTINGS && !(f->hd.flags & NGHTTP2_FLAG_ACK) && !self->got_settings) {
      self->got_settings = true;
      for (std::size_t i = 0; i < f->settings.niv; ++i)
        self->capture.settings.emplace_back(static_cast<std::uint16_t>(f->settings.iv[i].settings_id),
                                            f->settings.iv[i].value);
    }
    if (f->hd.type == NGHTTP2_WINDOW_UPDATE && f->hd.stream_id == 0 && !self->got_window) {
      self->got_window = true;
      self->capture.connection_window_increment = static_cast<std::uint32_t>(f->window_update.window_size_increment);
    }
    if (f->hd.type == NGHTTP2_HEADERS && f->hd.stream_id == self->first_stream && !self->got_headers) {
      self->got_headers = true;
      self->capture.headers_priority = (f->hd.flags & NGHTTP2_FLAG_PRIORITY) != 0;
      self->capture.priority_weight = f->headers.pri_spec.weight;
      self->capture.priority_exclusive = f->headers.pri_spec.exclusive != 0;
      self->capture.priority_depends_on = f->headers.pri_spec.stream_id;
    }
    self->maybe_keep();
    // END_STREAM marks the request as complete: on HEADERS when it has no body, otherwise on its
    // last DATA frame.
    if ((f->hd.type == NGHTTP2_HEADERS || f->hd.type == NGHTTP2_DATA) && (f->hd.flags & NGHTTP2_FLAG_END_STREAM))
      self->respond(s, f->hd.stream_id);
    return 0;
  }

  static int on_begin(nghttp2_session*, const nghttp2_frame* f, void* u) {
    auto* self = static_cast<H2Session*>(u);
    if (f->hd.type == NGHTTP2_HEADERS && self->first_stream == 0) self->first_stream = f->hd.stream_id;
    auto& p = self->streams[f->hd.stream_id];
    p.req.protocol = "h2";
    p.req.connection = self->connection;
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* n, std::size_t nl,
                       const std::uint8_t* v, std::size_t vl, std::uint8_t, void* u) {
    auto* self = static_cast<H2Session*>(u);
    std::string name(reinterpret_cast<const char*>(n), nl), value(reinterpret_cast<const char*>(v), vl);
    // Pseudo-headers count too, so the order may start with :method. The flag turns true when the
    // block is complete, which keeps trailers out of the list.
    if (f->hd.stream_id == self->first_stream && !self->got_headers) self->capture.header_order.push_back(name);
    auto& req = self->streams[f->hd.stream_id].req;
    // Other pseudo-headers, such as :authority, stay in `headers` under their name with the colon.
    if (name == ":method") req.method = value;
    else if (name == ":path") req.path = value;
    else if (name[0] != ':') req.headers.emplace_back(name, value);
    else req.headers.emplace_back(name, value);
    return 0;
  }

  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* d, std::size_t l, void* u) {
    static_cast<H2Session*>(u)->streams[id].req.body.append(reinterpret_cast<const char*>(d), l);
    return 0;
  }

  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* u) {
    static_cast<H2Session*>(u)->streams.erase(id);
    return 0;
  }

  // Copies the next part of the body into nghttp2's buffer. A body of 20000 bytes with a
  // 16384-byte buffer goes out as 16384, then 3616 with EOF set; an empty body sets EOF on the
  // first call.
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t len, std::uint32_t* flags,
                           nghttp2_data_source* src, void*) {
    auto* p = static_cast<Pending*>(src->ptr);
    const std::size_t n = std::min(len, p->body.size() - p->sent);
    std::copy_n(p->body.data() + p->sent, n, buf);
    p->sent += n;
    if (p->sent == p->body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  void respond(nghttp2_session* s, std::int32_t id) {
    auto it = streams.find(id);
    if (it == streams.end()) return;
    // Counted before the handler runs, so a request left hanging counts as well.
    count_request();
    TlsServerResponse r = handler ? handler(it->second.req) : TlsServerResponse{};
    // The stream stays open without an answer, while others on the connection go on.
    if (r.hang) return;
    it->second.body = std::move(r.body);
    // Names and values in turn. The list must be complete before nva takes pointers into it,
    // because growing it could move the strings. nghttp2 copies them on submit, so it may end with
    // this function.
    std::vector<std::string> keep;
    keep.push_back(":status");
    keep.push_back(std::to_string(r.status));
    for (auto& [k, v] : r.headers) {
      // HTTP/2 allows lowercase header names only.
      keep.push_back(lower(k));
      keep.push_back(v);
    }
    std::vector<nghttp2_nv> nva;
    for (std::size_t i = 0; i < keep.size(); i += 2)
      nva.push_back({reinterpret_cast<std::uint8_t*>(keep[i].data()), reinterpret_cast<std::uint8_t*>(keep[i + 1].data()),
                     keep[i].size(), keep[i + 1].size(), NGHTTP2_NV_FLAG_NONE});
    nghttp2_data_provider prov{};
    prov.source.ptr = &it->second;
    prov.read_callback = read_body;
    nghttp2_submit_response(s, id, nva.data(), nva.size(), &prov);
  }

  // Alternates between sending all that is queued and one blocking read, until nghttp2 has no more
  // to do or the connection fails.
  void run() {
    nghttp2_session_callbacks* cbs;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, on_begin);
    nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_close);
    nghttp2_session_server_new(&session, cbs, this);
    nghttp2_session_callbacks_del(cbs);
    nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, iv, 1);
    char buf[16384];
    while (nghttp2_session_want_read(session) || nghttp2_session_want_write(session)) {
      std::string out;
      // nghttp2 hands out its output piece by piece. All of it must be written before the read
      // below blocks, or the client would wait for an answer still sitting here.
      for (;;) {
        const std::uint8_t* d;
        const ssize_t n = nghttp2_session_mem_send(session, &d);
        if (n <= 0) break;
        out.append(reinterpret_cast<const char*>(d), static_cast<std::size_t>(n));
      }
      if (!out.empty() && SSL_write(ssl, out.data(), static_cast<int>(out.size())) <= 0) break;
      const int r = SSL_read(ssl, buf, sizeof buf);
      if (r <= 0) break;
      // The callbacks above, and through them the caller's handler, run inside this call on the
      // connection's thread.
      if (nghttp2_session_mem_recv(session, reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(r)) < 0)
        break;
    }
    nghttp2_session_del(session);
  }
};

// The server's list is passed first, so its order decides among the protocols both sides know.
// With none in common the handshake fails.
int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                void* arg) {
  const auto* mine = static_cast<const std::string*>(arg);
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, reinterpret_cast<const unsigned char*>(mine->data()),
                            static_cast<unsigned>(mine->size()), in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

// Compares names exactly and returns the first match, or "" when absent. Both protocol paths store
// names in lower case, so ask in lower case.
std::string TlsServerRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

// Makes a fresh CA and a localhost certificate signed by it, and writes the CA to ca_file_ so that
// a client can be told to trust it.
TlsTestServer::TlsTestServer(Options options) : options_(std::move(options)) {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
  X509* ca = make_cert(ca_key, ca_key, nullptr, "Brindlecrest test CA", true, 1);
  X509* leaf = make_cert(leaf_key, ca_key, ca, "localhost", false, 2);
  ca_file_ = dir_ / "ca.pem";
  if (FILE* f = std::fopen(ca_file_.c_str(), "w")) {
    PEM_write_X509(f, ca);
    std::fclose(f);
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, leaf);
  SSL_CTX_add1_chain_cert(ctx, ca);
  SSL_CTX_use_PrivateKey(ctx, leaf_key);
  auto* alpn = new std::string;
  // Builds the wire form, a length byte before each name: "h2" and "http/1.1" become 12 bytes, 1+2
  // and 1+8.
  for (const auto& p : options_.alpn) {
    alpn->push_back(static_cast<char>(p.size()));
    *alpn += p;
  }
  SSL_CTX_set_alpn_select_cb(ctx, select_alpn, alpn);
  // The callback just borrows the string, so the context also carries the pointer for the
  // destructor to delete.
  SSL_CTX_set_ex_data(ctx, 0, alpn);
  // The context holds its own references by now, so the local ones can go.
  X509_free(ca);
  X509_free(leaf);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(leaf_key);
  ctx_ = ctx;

  // Started last, because a client may connect at once and serve() needs ctx_. Connections are
  // numbered from 1.
  server_ = std::make_unique<LoopbackServer>([this](int fd) { serve(fd, ++accepted_); });
}

TlsTestServer::~TlsTestServer() {
  server_.reset();  // every connection's thread has ended
  auto* ctx = static_cast<SSL_CTX*>(ctx_);
  // The pointer must be read before the context that stores it is freed.
  delete static_cast<std::string*>(SSL_CTX_get_ex_data(ctx, 0));
  SSL_CTX_free(ctx);
}

std::uint16_t TlsTestServer::port() const { return server_->port(); }

// Returns a copy made under the lock, so the caller can walk it while connections add more.
std::vector<ClientHelloCapture> TlsTestServer::hellos() const {
  std::lock_guard lock(mu_);
  return hellos_;
}

std::vector<Http2Capture> TlsTestServer::http2() const {
  std::lock_guard lock(mu_);
  return http2_;
}

// Looks every 20 ms until the deadline. A wait of zero returns false without looking.
bool TlsTestServer::wait_for_hellos(std::size_t n, std::chrono::milliseconds wait) const {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(mu_);
      if (hellos_.size() >= n) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Runs on the connection's own thread and leaves closing `fd` to LoopbackServer.
void TlsTestServer::serve(int fd, std::size_t connection) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The BIO holds a bare pointer to this, so it must outlive `ssl`, which is freed on every way
  // out.
  PrefixedSocket sock{fd, {}, 0};
  std::string message;
  if (!read_client_hello(fd, sock.prefix, message)) return;
  {
    std::lock_guard lock(mu_);
    // Recorded before the handshake, so a client that then rejects the certificate still shows up.
    hellos_.push_back(parse_client_hello(message));
  }
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  BIO* bio = BIO_new(prefixed_method());
  BIO_set_data(bio, &sock);
  // One BIO serves both directions, and `ssl` owns it from here on.
  SSL_set_bio(ssl, bio, bio);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  const unsigned char* proto = nullptr;
  unsigned proto_len = 0;
  SSL_get0_alpn_selected(ssl, &proto, &proto_len);
  // Without an agreed protocol the length is zero, and the connection is handled as HTTP/1.1.
  const std::string alpn(reinterpret_cast<const char*>(proto), proto_len);
  if (alpn == "h2") {
    H2Session h2{*this, ssl, connection, options_.handler,
                 [this](Http2Capture c) {
                   std::lock_guard lock(mu_);
                   http2_.push_back(std::move(c));
                 },
                 [this] { ++requests_; }};
    h2.run();
  } else {
    // Holds bytes read past the current request, so the start of a following one is not lost.
    std::string buf;
    char chunk[16384];
    for (;;) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        const int r = SSL_read(ssl, chunk, sizeof chunk);
        if (r <= 0) goto done;
        buf.append(chunk, static_cast<std::size_t>(r));
      }
      TlsServerRequest req;
      req.protocol = "http/1.1";
      req.connection = connection;
      const std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4:
      // "/a".
      const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      req.method = head.substr(0, sp1);
      req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t pos = head.find("\r\n");
      // `pos` is the line break before a header line. The last line has none after it, so `next`
      // becomes npos and the loop ends.
      while (pos != std::string::npos && pos + 2 < head.size()) {
        const auto next = head.find("\r\n", pos + 2);
        const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string v = line.substr(colon + 1);
          while (!v.empty() && v.front() == ' ') v.erase(0, 1);
          req.headers.emplace_back(lower(line.substr(0, colon)), v);
        }
        pos = next;
      }
      const std::size_t body_len = req.header("content-length").empty() ? 0 : std::stoul(req.header("content-length"));
      while (buf.size() < body_len) {
        const int r = SSL_read(ssl, chunk, sizeof chunk);
        if (r <= 0) goto done;
        buf.append(chunk, static_cast<std::size_t>(r));
      }
      req.body = buf.substr(0, body_len);
      buf.erase(0, body_len);
      ++requests_;
      TlsServerResponse r = options_.handler ? options_.handler(req) : TlsServerResponse{};
      if (r.hang) {
        // Reads and drops input until the client closes or the connection is shut down, which
        // keeps it open with no answer.
        while (SSL_read(ssl, chunk, sizeof chunk) > 0) {
        }
        goto done;
      }
      // Raw bytes replace the whole answer, status line included; an empty string sends nothing.
      // Unless told to close, the loop then waits for the next request.
      if (r.raw) {
        if (!r.raw->empty() && SSL_write(ssl, r.raw->data(), static_cast<int>(r.raw->size())) <= 0) goto done;
        if (r.close_after_raw) goto done;
        continue;
      }
      // The length tells the client where the body ends, which lets the connection stay open for
      // another request.
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n";
      for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
      out += "\r\n" + r.body;
      if (SSL_write(ssl, out.data(), static_cast<int>(out.size())) <= 0) goto done;
    }
  }
done:
  // Sends the TLS close notice; SSL_free then also frees the BIO, while the socket stays open.
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace brindlecrest::testing
