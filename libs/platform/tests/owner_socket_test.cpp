// A line and its answer over a local socket: the answer is read up to its bound, and an end that
// says nothing is a refusal, not an empty answer.
#include "platform/owner_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns; until accept runs, the connection waits in the backlog.
  OneShotListener(const std::filesystem::path& path, std::function<std::string(const std::string&)> reply) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr starts zeroed and the last byte is left out of the copy, so the path stays terminated;
    // one longer than sun_path would be cut short.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    // The thread uses this object's members through this. It starts in the constructor body, when
    // read_ already exists, and is joined in the destructor body, before read_ goes.
    thread_ = std::thread([this, reply = std::move(reply)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[256];
      // A stream may deliver the line in pieces, so reading goes on until a line break, the end of
      // the stream or an error.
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
    // The shutdown before this wakes an accept that is still waiting, so the join ends even when
    // no client ever connected.
    thread_.join();
    ::close(fd_);
  }
  std::string read() {
    thread_.join();
    // An empty thread takes the place of the joined one, because the destructor joins again and
    // joining a thread that is not joinable throws.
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
  // The text after the line break must not reach the caller, although it may arrive in the same
  // read.
  OneShotListener listener(sock, [](const std::string&) { return std::string("{\"ok\":true}\nignored after"); });
  auto answer = exchange_line(sock, R"({"run_request":"start"})", 5s, 1024);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, R"({"ok":true})");
  EXPECT_EQ(listener.read(), "{\"run_request\":\"start\"}\n");
}

TEST(OwnerSocket, WhatIsNotAnAnswerIsRefused) {
  // An empty reply sends no bytes, so the client just sees the close. "half an answer" is 14 bytes
  // and fits the bound of 1024 but has no line break, hence Refused; 5000 bytes before the line
  // break exceed the bound, hence TooLong.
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
  // The folder is empty, so connecting fails with ENOENT, and that error's text ends the message.
  auto none = exchange_line(empty.path() / "nobody.sock", "hello", 1s, 64);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, Kind::NoListener);
  EXPECT_EQ(none.error().display(),
            "nothing answers on " + (empty.path() / "nobody.sock").string() + ": " + std::strerror(ENOENT));
}

// The address starts zeroed, so a failed lookup gives port 0.
std::uint16_t port_of(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (peer) ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
  else ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

int loopback_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

TEST(LoopbackTcpPeerUid, NamesTheUserHoldingTheOtherEnd) {
  const int listener = loopback_socket();
  // Port 0 lets the kernel choose a free port; port_of reads back which one, and the address is
  // then rebuilt for the clients.
  auto at = loopback(0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const std::uint16_t listening = port_of(listener, false);
  at = loopback(listening);

  const int client = loopback_socket();
  // On loopback the kernel completes the connection into the backlog, so one thread can connect
  // first and accept afterwards.
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  const std::uint16_t client_port = port_of(accepted, true);
  // The first argument is the port of the end being asked about, the second the port it is
  // connected to.
  EXPECT_EQ(loopback_tcp_peer_uid(client_port, listening), ::geteuid());
  // The pair read the other way round is the accepted socket, ours as well.
  EXPECT_EQ(loopback_tcp_peer_uid(listening, client_port), ::geteuid());
  // No connection between those ports: nothing to tell.
  EXPECT_FALSE(loopback_tcp_peer_uid(client_port, static_cast<std::uint16_t>(listening ^ 1)));
  ::close(accepted);
  ::close(client);

  if (::geteuid() != 0) {
    ::close(listener);
    GTEST_SKIP() << "needs root to connect as another user";
  }
  // told carries the child's word that it has connected; done keeps it, and so its socket, alive
  // until the parent has looked up the uid.
  int told[2], done[2];
  ASSERT_EQ(::pipe(told), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group is changed before the user, since without root the process could no longer change
  // it. The child leaves through _exit so that it does not run the test program's exit handlers;
  // status 2 means changing user failed, 3 that connecting did.
  if (child == 0) {
    // 65534 is "nobody" on Debian. The connection stays open until the parent has looked.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) ::_exit(3);
    char byte = 0;
    (void)!::write(told[1], &byte, 1);
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(told[0], &byte, 1), 1);
  const int stranger = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(stranger, 0);
  EXPECT_EQ(loopback_tcp_peer_uid(port_of(stranger, true), listening), 65534u);
  (void)!::write(done[1], &byte, 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {stranger, listener, told[0], told[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace brindlecrest::platform
