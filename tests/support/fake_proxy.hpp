#pragma once

// Loopback stand-ins for proxies and what lies behind them: an HTTP (CONNECT) or SOCKS5 proxy,
// with or without credentials, or one that misbehaves; a small HTTP page server; a SOCKS5
// client. Everything connects to 127.0.0.1 only: whatever host a client asks for, the proxy
// dials 127.0.0.1 on that port.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.hpp"

namespace brindlecrest::testing {

// Answers every request with one small HTML page.
class PageServer {
 public:
  explicit PageServer(std::string body) : body_(std::move(body)), server_([this](int fd) { serve(fd); }) {}
  std::uint16_t port() const { return server_.port(); }
  int requests() const { return requests_.load(); }

 private:
  void serve(int fd) {
    std::string req;
    char buf[2048];
    while (req.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<std::size_t>(n));
    }
    ++requests_;
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body_.size()) +
                     "\r\nConnection: close\r\n\r\n" + body_);
    ::shutdown(fd, SHUT_WR);
  }
  std::string body_;
  std::atomic<int> requests_{0};
  LoopbackServer server_;
};

// A proxy that demands a user name and password, or none when both are empty. `delay` stands for
// a distant proxy: it is waited before each answer of the handshake.
class FakeProxy {
 public:
  enum class Kind { Http, Socks5 };
  enum class Behaviour {
    Serve,
    Silent,            // accepts and reads, never answers
    CloseMidHandshake, // reads the client's first bytes, then closes
  };
  FakeProxy(Kind kind, std::string user, std::string pass, Behaviour behaviour = Behaviour::Serve,
            std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : kind_(kind),
        user_(std::move(user)),
        pass_(std::move(pass)),
        behaviour_(behaviour),
        delay_(delay),
        server_([this](int fd) { serve(fd); }) {}
  std::uint16_t port() const { return server_.port(); }
  int authorized() const { return authorized_.load(); }
  int refused() const { return refused_.load(); }
  int connections() const { return connections_.load(); }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  static std::string base64(std::string_view in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned val = 0;
    int bits = -6;
    for (unsigned char c : in) {
      val = (val << 8) + c;
      bits += 8;
      while (bits >= 0) {
        out += a[(val >> bits) & 63];
        bits -= 6;
      }
    }
    if (bits > -6) out += a[((val << 8) >> (bits + 8)) & 63];
    while (out.size() % 4) out += '=';
    return out;
  }

  void serve(int fd) {
    ++connections_;
    if (behaviour_ == Behaviour::Serve) {
      kind_ == Kind::Http ? serve_http(fd) : serve_socks(fd);
      return;
    }
    char buf[512];
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
    if (behaviour_ == Behaviour::CloseMidHandshake) return;
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }

  bool wants_credentials() const { return !user_.empty() || !pass_.empty(); }

  // One handshake answer, after the proxy's delay.
  bool answer(int fd, std::string_view bytes) const {
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    return send_all(fd, bytes);
  }

  void note_target(const std::string& t) {
    std::lock_guard lock(mu_);
    targets_.push_back(t);
  }

  void serve_http(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (::recv(fd, &c, 1, 0) != 1) return;
      head += c;
    }
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    const std::string authority = head.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string expected = "Proxy-Authorization: Basic " + base64(user_ + ":" + pass_) + "\r\n";
    if (wants_credentials() && head.find(expected) == std::string::npos) {
      ++refused_;
      answer(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (head.compare(0, 8, "CONNECT ") != 0) {
      // A plain request in absolute form: answered here, naming what was asked.
      ++authorized_;
      note_target(authority);
      const std::string body = "proxied " + head.substr(0, head.find("\r\n"));
      answer(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      return;
    }
    ++authorized_;
    note_target(authority);
    const auto colon = authority.rfind(':');
    const int up = connect_loopback(static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1))));
    if (up < 0) {
      answer(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    answer(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    splice(fd, up);
    ::close(up);
  }

  void serve_socks(int fd) {
    unsigned char b[262];
    if (!recv_exact(fd, b, 2) || b[0] != 5 || !recv_exact(fd, b + 2, b[1])) return;
    bool offers_password = false, offers_none = false;
    for (int i = 0; i < b[1]; ++i) {
      offers_password |= b[2 + i] == 2;
      offers_none |= b[2 + i] == 0;
    }
    if (!wants_credentials()) {
      if (!offers_none) {
        answer(fd, std::string("\x05\xFF", 2));
        return;
      }
      ++authorized_;
      answer(fd, std::string("\x05\x00", 2));
      socks_request(fd);
      return;
    }
    if (!offers_password) {
      ++refused_;
      answer(fd, std::string("\x05\xFF", 2));
      return;
    }
    answer(fd, std::string("\x05\x02", 2));
    if (!recv_exact(fd, b, 2) || b[0] != 1) return;
    std::string user(b[1], '\0');
    if (!recv_exact(fd, user.data(), user.size()) || !recv_exact(fd, b, 1)) return;
    std::string pass(b[0], '\0');
    if (!recv_exact(fd, pass.data(), pass.size())) return;
    if (user != user_ || pass != pass_) {
      ++refused_;
      answer(fd, std::string("\x01\x01", 2));
      return;
    }
    ++authorized_;
    answer(fd, std::string("\x01\x00", 2));
    socks_request(fd);
  }

  void socks_request(int fd) {
    unsigned char b[262];
    if (!recv_exact(fd, b, 4) || b[1] != 1) return;
    std::string host;
    if (b[3] == 1) {
      if (!recv_exact(fd, b, 4)) return;
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, b, text, sizeof text);
      host = text;
    } else if (b[3] == 3) {
      if (!recv_exact(fd, b, 1)) return;
      host.resize(b[0]);
      if (!recv_exact(fd, host.data(), host.size())) return;
    } else {
      return;
    }
    unsigned char pb[2];
    if (!recv_exact(fd, pb, 2)) return;
    const std::uint16_t port = static_cast<std::uint16_t>(pb[0] << 8 | pb[1]);
    note_target(host + ":" + std::to_string(port));
    const int up = connect_loopback(port);
    if (up < 0) {
      answer(fd, std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10));
      return;
    }
    answer(fd, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
    splice(fd, up);
    ::close(up);
  }

  Kind kind_;
  std::string user_, pass_;
  Behaviour behaviour_;
  std::chrono::milliseconds delay_;
  std::atomic<int> authorized_{0}, refused_{0}, connections_{0};
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  LoopbackServer server_;
};

// Opens a connection through a no-authentication SOCKS5 server to `host`:`port`. Gives the
// socket, or the SOCKS5 reply code (negative) when refused.
inline int socks5_connect(std::uint16_t socks_port, const std::string& host, std::uint16_t port, int* reply = nullptr) {
  const int fd = connect_loopback(socks_port);
  if (fd < 0) return -1;
  unsigned char b[10];
  if (!send_all(fd, std::string("\x05\x01\x00", 3)) || !recv_exact(fd, b, 2) || b[1] != 0) {
    ::close(fd);
    return -1;
  }
  std::string req("\x05\x01\x00\x03", 4);
  req += static_cast<char>(host.size());
  req += host;
  req += static_cast<char>(port >> 8);
  req += static_cast<char>(port & 0xFF);
  if (!send_all(fd, req) || !recv_exact(fd, b, 10)) {
    ::close(fd);
    return -1;
  }
  if (reply) *reply = b[1];
  if (b[1] != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace brindlecrest::testing
