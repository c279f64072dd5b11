// A line and its answer over a local socket: the answer is read up to its bound, and an end that
// says nothing is a refusal, not an empty answer.
#include "platform/owner_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "support/temp_dir.hpp"

namespace brindlecrest::platform {
namespace {

using namespace std::chrono_literals;
using Kind = OwnerSocketError::Kind;

// One connection served on a thread: what it read, then `reply` sent (none: closed at once).
class OneShotListener {
 public:
  OneShotListener(const std::filesystem::path& path, std::function<std::string(const std::string&)> reply) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    thread_ = std::thread([this, reply = std::move(reply)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[256];
      while (read_.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        read_.append(buf, static_cast<std::size_t>(n));
      }
      const std::string out = reply(read_);
      (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~OneShotListener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string read() {
    thread_.join();
    thread_ = std::thread([] {});
    return read_;
  }

 private:
  int fd_ = -1;
  std::thread thread_;
  std::string read_;
};

TEST(OwnerSocket, ALineGoesOutAndItsAnswerComesBackWithoutItsLineBreak) {
  brindlecrest::testing::TempDir dir;
  const auto sock = dir.path() / "s.sock";
  OneShotListener listener(sock, [](const std::string&) { return std::string("{\"ok\":true}\nignored after"); });
  auto answer = exchange_line(sock, R"({"run_request":"start"})", 5s, 1024);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, R"({"ok":true})");
  EXPECT_EQ(listener.read(), "{\"run_request\":\"start\"}\n");
}

TEST(OwnerSocket, WhatIsNotAnAnswerIsRefused) {
  const struct {
    const char* name;
    std::string reply;
    std::size_t bound;
    Kind kind;
  } cases[] = {
      {"closed unanswered", "", 1024, Kind::Refused},
      {"line never ended", "half an answer", 1024, Kind::Refused},
      {"longer than the bound", std::string(5000, 'x') + "\n", 1024, Kind::TooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brindlecrest::testing::TempDir dir;
    const auto sock = dir.path() / "s.sock";
    OneShotListener listener(sock, [&](const std::string&) { return c.reply; });
    auto answer = exchange_line(sock, "hello", 5s, c.bound);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, c.kind) << answer.error().display();
  }
  brindlecrest::testing::TempDir empty;
  auto none = exchange_line(empty.path() / "nobody.sock", "hello", 1s, 64);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, Kind::NoListener);
  EXPECT_EQ(none.error().display(),
            "nothing answers on " + (empty.path() / "nobody.sock").string() + ": " + std::strerror(ENOENT));
}

}  // namespace
}  // namespace brindlecrest::platform
