#include "support/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>

namespace brindlecrest::testing {

LoopbackHttpServer::LoopbackHttpServer(Handler handler)
    : LoopbackHttpServer(
          BodyHandler([h = std::move(handler)](const std::string& head, const std::string&) { return h(head); })) {}

LoopbackHttpServer::LoopbackHttpServer(BodyHandler handler) : handler_(std::move(handler)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("loopback server");
    std::abort();
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(connections_mu_);
    // Connections still waiting for a request end now.
    for (int c : open_) ::shutdown(c, SHUT_RDWR);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

void LoopbackHttpServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::lock_guard lock(connections_mu_);
    open_.push_back(c);
    connections_.emplace_back([this, c] { answer(c); });
  }
}

void LoopbackHttpServer::answer(int c) {
  std::string req;
  char buf[4096];
  while (req.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<std::size_t>(n));
  }
  // A speculative connection the browser opens and closes unused gets no answer.
  if (!req.empty()) {
    const auto head_end = req.find("\r\n\r\n");
    const std::string head = req.substr(0, head_end);
    std::string body = head_end == std::string::npos ? std::string() : req.substr(head_end + 4);
    const std::string length = header(head, "Content-Length");
    const std::size_t want = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
    while (body.size() < want) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
    }
    Response r;
    {
      std::lock_guard lock(handler_mu_);
      r = handler_(head, body);
    }
    const std::string reason = !r.reason.empty() ? r.reason : r.status == 200 ? "OK" : "Not Found";
    if (!r.pieces.empty() || r.hold_open || r.endless) {
      std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason + "\r\nContent-Type: " +
                         r.content_type + "\r\n" + r.extra_headers + "Transfer-Encoding: chunked\r\n\r\n";
      if (::send(c, head.data(), head.size(), MSG_NOSIGNAL) >= 0 && stream(c, r)) {
        if (!r.cut && !r.hold_open) (void)::send(c, "0\r\n\r\n", 5, MSG_NOSIGNAL);
      }
      std::lock_guard lock(connections_mu_);
      std::erase(open_, c);
      ::close(c);
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason + "\r\nContent-Type: " + r.content_type +
                      "\r\n" + r.extra_headers + "Content-Length: " + std::to_string(r.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + r.body;
    (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }
  std::lock_guard lock(connections_mu_);
  std::erase(open_, c);
  ::close(c);
}

namespace {

// Waits up to `ms` for the client to close the connection; true when it did.
bool closed_within(int c, int ms) {
  pollfd p{c, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char b[256];
  return ::recv(c, b, sizeof b, MSG_DONTWAIT) <= 0;
}

}  // namespace

bool LoopbackHttpServer::stream(int c, const Response& r) {
  for (const auto& piece : r.pieces) {
    if (piece.pause_before.count() > 0 && closed_within(c, static_cast<int>(piece.pause_before.count()))) {
      ++peer_closes_;
      return false;
    }
    char size[32];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.bytes.size());
    std::string chunk(size, static_cast<std::size_t>(n));
    chunk += piece.bytes;
    chunk += "\r\n";
    if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) {
      ++peer_closes_;
      return false;
    }
    last_piece_us_ = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  }
  for (std::uint64_t i = 0; r.endless && !stop_; ++i) {
    std::string bytes = r.endless(i);
    if (bytes.empty()) break;
    char size[32];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    std::string chunk(size, static_cast<std::size_t>(n));
    chunk += bytes;
    chunk += "\r\n";
    // Sent in parts with a wait for room between them, so that a stop is seen while the
    // client does not read.
    std::size_t at = 0;
    while (at < chunk.size()) {
      if (stop_) return false;
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 100) == 0) continue;
      const ssize_t sent = ::send(c, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (sent <= 0) {
        ++peer_closes_;
        return false;
      }
      at += static_cast<std::size_t>(sent);
      endless_bytes_ += static_cast<std::uint64_t>(sent);
    }
  }
  if (r.hold_open) {
    while (!stop_) {
      if (closed_within(c, 100)) {
        ++peer_closes_;
        return false;
      }
    }
  }
  return true;
}

std::string LoopbackHttpServer::header(const std::string& request, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  auto at = request.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return request.substr(at, request.find("\r\n", at) - at);
}

bool LoopbackHttpServer::is_get(const std::string& request, const std::string& path) {
  return request.rfind("GET " + path + " ", 0) == 0;
}

}  // namespace brindlecrest::testing
