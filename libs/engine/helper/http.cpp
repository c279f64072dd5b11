#include "engine/helper/http.hpp"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cctype>

namespace brindlecrest::engine::helper {

using asio::use_awaitable;
using wire::FailureKind;

namespace {

constexpr std::size_t kMaxHead = 256 * 1024;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const std::string* find_header(const wire::Headers& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (iequals(k, name)) return &v;
  return nullptr;
}

[[noreturn]] void too_large(std::uint64_t limit) {
  throw FetchError(FailureKind::kTooLarge, "The response body is larger than " + std::to_string(limit) + " bytes");
}

std::string inflate_zlib(const std::string& in, std::uint64_t limit, bool gzip) {
  // gzip: the gzip wrapper; deflate: the zlib wrapper, or raw deflate as some servers send it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    z_stream z{};
    const int bits = gzip ? 16 + MAX_WBITS : (attempt == 0 ? MAX_WBITS : -MAX_WBITS);
    if (inflateInit2(&z, bits) != Z_OK) throw FetchError(FailureKind::kProtocol, "Could not start inflating");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    std::array<char, 65536> chunk{};
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = chunk.size();
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
      out.append(chunk.data(), chunk.size() - z.avail_out);
      if (out.size() > limit) {
        inflateEnd(&z);
        too_large(limit);
      }
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated body: keep what decoded
      if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
    }
    inflateEnd(&z);
    if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && !out.empty())) return out;
    if (gzip || attempt == 1)
      throw FetchError(FailureKind::kProtocol, std::string("The ") + (gzip ? "gzip" : "deflate") + " body is broken");
  }
  return {};
}

std::string unbrotli(const std::string& in, std::uint64_t limit) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  std::size_t avail_in = in.size();
  std::array<std::uint8_t, 65536> chunk{};
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    if (out.size() > limit) {
      BrotliDecoderDestroyInstance(st);
      too_large(limit);
    }
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) throw FetchError(FailureKind::kProtocol, "The br body is broken");
  return out;
}

std::string unzstd(const std::string& in, std::uint64_t limit) {
  ZSTD_DStream* st = ZSTD_createDStream();
  ZSTD_initDStream(st);
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::string out;
  std::array<char, 65536> chunk{};
  std::size_t rc = 1;
  while (input.pos < input.size || rc != 0) {
    ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
    rc = ZSTD_decompressStream(st, &output, &input);
    if (ZSTD_isError(rc)) {
      ZSTD_freeDStream(st);
      throw FetchError(FailureKind::kProtocol, "The zstd body is broken");
    }
    out.append(chunk.data(), output.pos);
    if (out.size() > limit) {
      ZSTD_freeDStream(st);
      too_large(limit);
    }
    if (output.pos == 0 && input.pos == input.size) break;
  }
  ZSTD_freeDStream(st);
  return out;
}

// The body's length from every Content-Length the response has. Repeats of one value, also as a
// list in one field, are one length; two different values leave the framing unknown, which HTTP/1.1
// makes an error rather than a guess.
std::optional<std::uint64_t> content_length(const wire::Headers& headers) {
  std::optional<std::uint64_t> out;
  for (const auto& [k, value] : headers) {
    if (!iequals(k, "content-length")) continue;
    bool any = false;
    std::string_view rest = value;
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view v = trim(rest.substr(0, comma));
      if (!v.empty()) {  // empty list elements are allowed
        if (v.size() > 15 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
          throw FetchError(FailureKind::kProtocol, "The Content-Length is not a number");
        std::uint64_t n = 0;
        for (char c : v) n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (out && *out != n)
          throw FetchError(FailureKind::kProtocol, "The response has two different Content-Length values (" +
                                                       std::to_string(*out) + " and " + std::to_string(n) + ")");
        out = n;
        any = true;
      }
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    if (!any) throw FetchError(FailureKind::kProtocol, "The Content-Length is not a number");
  }
  return out;
}

}  // namespace

asio::awaitable<void> Event::wait() {
  const std::uint64_t seen = generation_;
  while (generation_ == seen) {
    auto [ec] = co_await timer_.async_wait(asio::as_tuple(use_awaitable));
    if (generation_ != seen) break;
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  }
  // The timer keeps its far expiry: cancel() wakes the waiters of the moment and no later one.
}

std::string decode_content(const wire::Headers& headers, std::string body, std::uint64_t limit) {
  const std::string* enc = find_header(headers, "content-encoding");
  if (enc == nullptr || body.empty()) return body;
  std::vector<std::string> codings;
  std::string_view rest = *enc;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    codings.emplace_back(lower(std::string(trim(rest.substr(0, comma)))));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    if (*it == "gzip" || *it == "x-gzip") body = inflate_zlib(body, limit, true);
    else if (*it == "deflate") body = inflate_zlib(body, limit, false);
    else if (*it == "br") body = unbrotli(body, limit);
    else if (*it == "zstd") body = unzstd(body, limit);
    else if (!it->empty() && *it != "identity") break;  // not one we asked for: leave the rest as sent
  }
  return body;
}

// HTTP/1.1

asio::awaitable<bool> H1Connection::fill() {
  std::array<char, 16384> chunk{};
  const std::size_t n = co_await socket_->read_some(chunk.data(), chunk.size());
  if (n == 0) co_return false;
  buf_.append(chunk.data(), n);
  co_return true;
}

asio::awaitable<std::string> H1Connection::read_line(std::size_t limit) {
  for (;;) {
    const auto eol = buf_.find("\r\n");
    if (eol != std::string::npos) {
      std::string line = buf_.substr(0, eol);
      buf_.erase(0, eol + 2);
      co_return line;
    }
    if (buf_.size() > limit) throw FetchError(FailureKind::kProtocol, "A response line is too long");
    if (!co_await fill()) throw FetchError(FailureKind::kClosed, "The server closed the connection mid-response");
  }
}

asio::awaitable<std::string> H1Connection::read_exact(std::uint64_t n) {
  while (buf_.size() < n)
    if (!co_await fill()) throw FetchError(FailureKind::kClosed, "The server closed the connection mid-body");
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  co_return out;
}

asio::awaitable<wire::Response> H1Connection::exchange(const wire::Fetch& f, std::string& stage) {
  // A request that stops part-way leaves the connection unusable; while it runs the connection
  // is busy, not dead, so the pool keeps it.
  struct Unfinished {
    bool& dead;
    bool finished = false;
    ~Unfinished() {
      if (!finished) dead = true;
    }
  } unfinished{dead_};
  std::string req = f.method + " ";
  if (absolute_form_) {
    req += "http://";
    req += f.host.find(':') != std::string::npos ? "[" + f.host + "]" : f.host;
    if (f.port != 80) req += ":" + std::to_string(f.port);
  }
  req += f.target + " HTTP/1.1\r\n";
  for (const auto& [k, v] : f.headers) {
    if (absolute_form_ && iequals(k, "connection")) {
      req += "Proxy-Connection: " + v + "\r\n";
      continue;
    }
    req += k + ": " + v + "\r\n";
  }
  if (absolute_form_ && !proxy_authorization_.empty()) req += "Proxy-Authorization: " + proxy_authorization_ + "\r\n";
  req += "\r\n";
  if (f.body) req += *f.body;
  stage = "sending the request";
  co_await socket_->write_all(req);
  stage = "waiting for the response";

  wire::Response resp;
  resp.id = f.id;
  resp.protocol = "http/1.1";
  bool keep_alive = true;
  for (;;) {
    if (buf_.empty() && !co_await fill())
      throw FetchError(FailureKind::kClosed, "The server closed the connection without a response");
    const std::string status_line = co_await read_line(kMaxHead);
    // "HTTP/1.1 200 OK"
    if (status_line.size() < 12 || status_line.rfind("HTTP/1.", 0) != 0 || status_line[8] != ' ')
      throw FetchError(FailureKind::kProtocol, "The server's answer is not HTTP/1.x");
    int status = 0;
    for (int i = 9; i < 12; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(status_line[static_cast<std::size_t>(i)])))
        throw FetchError(FailureKind::kProtocol, "The server's status code is not a number");
      status = status * 10 + (status_line[static_cast<std::size_t>(i)] - '0');
    }
    keep_alive = status_line[7] == '1';
    resp.headers.clear();
    std::size_t head_size = status_line.size();
    for (;;) {
      std::string line = co_await read_line(kMaxHead);
      if (line.empty()) break;
      head_size += line.size();
      if (head_size > kMaxHead) throw FetchError(FailureKind::kProtocol, "The response head is too long");
      if (line[0] == ' ' || line[0] == '\t') throw FetchError(FailureKind::kProtocol, "Folded header lines are not accepted");
      const auto colon = line.find(':');
      if (colon == std::string::npos || colon == 0) throw FetchError(FailureKind::kProtocol, "A header line has no name");
      resp.headers.emplace_back(line.substr(0, colon), std::string(trim(std::string_view(line).substr(colon + 1))));
    }
    if (status >= 100 && status < 200 && status != 101) continue;  // interim answers
    resp.status = static_cast<std::uint16_t>(status);
    break;
  }
  if (const auto* c = find_header(resp.headers, "connection")) {
    const std::string v = lower(*c);
    if (v.find("close") != std::string::npos) keep_alive = false;
    else if (v.find("keep-alive") != std::string::npos) keep_alive = true;
  }
  stage = "reading the response body";
  const bool no_body = f.method == "HEAD" || resp.status == 204 || resp.status == 304 || resp.status == 101;
  std::string body;
  const std::string* te = find_header(resp.headers, "transfer-encoding");
  const auto length = content_length(resp.headers);
  if (no_body) {
  } else if (te != nullptr && lower(*te).find("chunked") != std::string::npos) {
    for (;;) {
      const std::string size_line = co_await read_line(4096);
      std::uint64_t size = 0;
      std::size_t i = 0;
      for (; i < size_line.size() && std::isxdigit(static_cast<unsigned char>(size_line[i])); ++i) {
        if (size > (std::uint64_t{1} << 40)) throw FetchError(FailureKind::kProtocol, "A chunk size is too large");
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(size_line[i])));
        size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      }
      if (i == 0) throw FetchError(FailureKind::kProtocol, "A chunk size line is broken");
      if (size == 0) break;
      if (body.size() + size > f.max_body_bytes) too_large(f.max_body_bytes);
      body += co_await read_exact(size);
      if (!(co_await read_line(2)).empty()) throw FetchError(FailureKind::kProtocol, "A chunk does not end in CRLF");
    }
    while (!(co_await read_line(kMaxHead)).empty()) {
    }  // trailers
  } else if (length) {
    if (*length > f.max_body_bytes) too_large(f.max_body_bytes);
    body = co_await read_exact(*length);
  } else {
    keep_alive = false;
    body = std::move(buf_);
    buf_.clear();
    while (co_await fill()) {
      body += buf_;
      buf_.clear();
      if (body.size() > f.max_body_bytes) too_large(f.max_body_bytes);
    }
  }
  resp.body = decode_content(resp.headers, std::move(body), f.max_body_bytes);
  unfinished.finished = true;
  dead_ = !keep_alive;
  if (dead_) socket_->close();
  co_return resp;
}

// HTTP/2

struct H2Connection::Stream {
  explicit Stream(asio::any_io_executor ex) : done_event(ex) {}
  wire::Response resp;
  std::string body;
  std::uint64_t max_body = 0;
  std::string upload;
  std::size_t upload_pos = 0;
  bool done = false;
  bool abandoned = false;  // its request gave up; only nghttp2 still knows it
  std::optional<FetchError> error;
  Event done_event;
};

H2Connection::H2Connection(std::unique_ptr<Socket> socket, const Fingerprint& fp)
    : socket_(std::move(socket)), fp_(fp) {
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_close);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  // The connection window is raised by hand below, as the browser does, in one frame.
  nghttp2_option_set_no_auto_window_update(opt, 0);
  nghttp2_session_client_new2(&session_, cbs, this, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
}

H2Connection::~H2Connection() { nghttp2_session_del(session_); }

std::shared_ptr<H2Connection> H2Connection::start(std::unique_ptr<Socket> socket, const Fingerprint& fp) {
  std::shared_ptr<H2Connection> c(new H2Connection(std::move(socket), fp));
  std::vector<nghttp2_settings_entry> settings;
  for (const auto& [id, value] : fp.h2_settings) settings.push_back({id, value});
  nghttp2_submit_settings(c->session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
  if (fp.h2_connection_window_increment != 0)
    nghttp2_submit_window_update(c->session_, NGHTTP2_FLAG_NONE, 0,
                                 static_cast<std::int32_t>(fp.h2_connection_window_increment));
  asio::co_spawn(c->socket_->executor(), read_loop(c), asio::detached);
  return c;
}

bool H2Connection::has_room(std::uint32_t streams_cap) const {
  if (dead_ || goaway_) return false;
  std::uint32_t limit = nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
  if (streams_cap != 0) limit = std::min(limit, streams_cap);
  return streams_.size() < limit;
}

void H2Connection::kick() {
  if (writing_ || dead_) return;
  writing_ = true;
  asio::co_spawn(socket_->executor(), write_loop(shared_from_this()), asio::detached);
}

asio::awaitable<void> H2Connection::write_loop(std::shared_ptr<H2Connection> self) {
  try {
    for (;;) {
      std::string out;
      for (;;) {
        const std::uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(self->session_, &data);
        if (n < 0) throw FetchError(FailureKind::kProtocol, nghttp2_strerror(static_cast<int>(n)));
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (out.empty() || self->dead_) break;
      co_await self->socket_->write_all(out);
    }
  } catch (const FetchError& e) {
    self->fail_all(e.kind, e.what());
  } catch (const std::exception& e) {
    self->fail_all(FailureKind::kClosed, std::string("Writing to the server failed: ") + e.what());
  }
  self->writing_ = false;
}

asio::awaitable<void> H2Connection::read_loop(std::shared_ptr<H2Connection> self) {
  self->kick();  // the preface, SETTINGS and WINDOW_UPDATE go out at once
  std::array<char, 65536> buf{};
  try {
    for (;;) {
      const std::size_t n = co_await self->socket_->read_some(buf.data(), buf.size());
      if (n == 0) {
        self->fail_all(FailureKind::kClosed, "The server closed the connection");
        break;
      }
      const ssize_t rv =
          nghttp2_session_mem_recv(self->session_, reinterpret_cast<const std::uint8_t*>(buf.data()), n);
      if (rv < 0) {
        self->fail_all(FailureKind::kProtocol, std::string("HTTP/2 error: ") + nghttp2_strerror(static_cast<int>(rv)));
        break;
      }
      self->kick();
      if (self->goaway_ && self->streams_.empty()) break;
    }
  } catch (const FetchError& e) {
    self->fail_all(e.kind, e.what());
  } catch (const std::exception& e) {
    self->fail_all(FailureKind::kClosed, std::string("Reading from the server failed: ") + e.what());
  }
  self->dead_ = true;
  self->socket_->close();
}

void H2Connection::fail_all(wire::FailureKind kind, const std::string& message) {
  dead_ = true;
  auto streams = std::exchange(streams_, {});
  for (auto& [_, s] : streams) {
    if (s->abandoned) continue;
    if (s->done) continue;
    s->error.emplace(kind, message);
    s->done = true;
    s->done_event.notify();
  }
}

int H2Connection::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                            const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
  auto* self = static_cast<H2Connection*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  auto it = self->streams_.find(frame->hd.stream_id);
  if (it == self->streams_.end() || it->second->abandoned) return 0;
  std::string n(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":status") {
    int status = 0;
    for (char c : v) status = status * 10 + (c - '0');
    // An interim 1xx answer is followed by the real one.
    if (status >= 100 && status < 200) return 0;
    it->second->resp.status = static_cast<std::uint16_t>(status);
    it->second->resp.headers.clear();
    return 0;
  }
  if (it->second->resp.status != 0) it->second->resp.headers.emplace_back(std::move(n), std::move(v));
  return 0;
}

int H2Connection::on_data(nghttp2_session* session, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                          std::size_t len, void* user) {
  auto* self = static_cast<H2Connection*>(user);
  auto it = self->streams_.find(stream_id);
  if (it == self->streams_.end() || it->second->abandoned) return 0;
  Stream* s = it->second.get();
  if (s->error) return 0;
  if (s->body.size() + len > s->max_body) {
    s->error.emplace(FailureKind::kTooLarge, "The response body is larger than " + std::to_string(s->max_body) + " bytes");
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
    return 0;
  }
  s->body.append(reinterpret_cast<const char*>(data), len);
  return 0;
}

int H2Connection::on_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* user) {
  auto* self = static_cast<H2Connection*>(user);
  auto it = self->streams_.find(stream_id);
  if (it == self->streams_.end()) return 0;
  const std::shared_ptr<Stream> s = std::move(it->second);
  self->streams_.erase(it);
  if (s->abandoned) return 0;
  if (!s->error && (error_code != NGHTTP2_NO_ERROR || s->resp.status == 0))
    s->error.emplace(error_code == NGHTTP2_REFUSED_STREAM ? FailureKind::kClosed : FailureKind::kProtocol,
                     std::string("The server reset the stream: ") + nghttp2_http2_strerror(error_code));
  s->done = true;
  s->done_event.notify();
  return 0;
}

int H2Connection::on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<H2Connection*>(user);
  if (frame->hd.type == NGHTTP2_GOAWAY) self->goaway_ = true;
  return 0;
}

ssize_t H2Connection::read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                                std::uint32_t* flags, nghttp2_data_source* source, void*) {
  auto* s = static_cast<Stream*>(source->ptr);
  const std::size_t n = std::min(length, s->upload.size() - s->upload_pos);
  std::copy_n(s->upload.data() + s->upload_pos, n, buf);
  s->upload_pos += n;
  if (s->upload_pos == s->upload.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

asio::awaitable<wire::Response> H2Connection::exchange(const wire::Fetch& f, std::string& stage) {
  if (dead_ || goaway_) throw FetchError(FailureKind::kClosed, "The connection closed before the request started");
  std::string authority;
  std::vector<std::pair<std::string, std::string>> rest;
  for (const auto& [k, v] : f.headers) {
    std::string name = lower(k);
    if (name == "host") {
      authority = v;
      continue;
    }
    if (name == "connection" || name == "keep-alive" || name == "proxy-connection" || name == "transfer-encoding" ||
        name == "upgrade")
      continue;
    rest.emplace_back(std::move(name), v);
  }
  if (authority.empty()) authority = f.host + ":" + std::to_string(f.port);
  const std::string scheme = "https";
  std::vector<nghttp2_nv> nva;
  auto add = [&](const std::string& n, const std::string& v) {
    nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                   NGHTTP2_NV_FLAG_NONE});
  };
  static const std::string kMethod = ":method", kAuthority = ":authority", kScheme = ":scheme", kPath = ":path";
  add(kMethod, f.method);
  add(kAuthority, authority);
  add(kScheme, scheme);
  add(kPath, f.target);
  for (const auto& [k, v] : rest) add(k, v);
  static const std::string kPriority = "priority";
  const bool has_priority = std::any_of(rest.begin(), rest.end(), [](const auto& p) { return p.first == kPriority; });
  if (!has_priority && !fp_.h2_priority_header.empty()) add(kPriority, fp_.h2_priority_header);

  auto stream = std::make_shared<Stream>(socket_->executor());
  stream->resp.id = f.id;
  stream->resp.protocol = "h2";
  stream->max_body = f.max_body_bytes;
  nghttp2_data_provider provider{};
  if (f.body) {
    stream->upload = *f.body;
    provider.source.ptr = stream.get();
    provider.read_callback = read_body;
  }
  nghttp2_priority_spec pri;
  nghttp2_priority_spec_init(&pri, 0, fp_.h2_weight, fp_.h2_exclusive ? 1 : 0);
  const std::int32_t id =
      nghttp2_submit_request(session_, &pri, nva.data(), nva.size(), f.body ? &provider : nullptr, nullptr);
  if (id < 0) throw FetchError(FailureKind::kProtocol, std::string("Could not start the stream: ") + nghttp2_strerror(id));
  streams_[id] = stream;
  kick();
  stage = "waiting for the response";
  try {
    while (!stream->done) co_await stream->done_event.wait();
  } catch (...) {
    // Cancelled or timed out: the server may stop sending. The stream stays with the
    // connection until nghttp2 has closed it.
    if (!stream->done && !dead_) {
      stream->abandoned = true;
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
      kick();
    }
    throw;
  }
  if (stream->error) throw *stream->error;
  stage = "decoding the response body";
  stream->resp.body = decode_content(stream->resp.headers, std::move(stream->body), f.max_body_bytes);
  co_return std::move(stream->resp);
}

}  // namespace brindlecrest::engine::helper
