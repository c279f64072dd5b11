#include "desktop/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/async/runtime.hpp"
#include "core/async/waiter.hpp"
#include "platform/owner_socket.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

using namespace std::chrono_literals;

// The listener's socket reached by hand, to send what a real second start never would.
std::string send_raw(const std::filesystem::path& socket, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[16];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

class HandOverTest : public ::testing::Test {
 protected:
  std::unique_ptr<InstanceListener> listen(InstanceListenerOptions options = {}) {
    auto bound = InstanceListener::bind(temp.path(), options);
    EXPECT_TRUE(bound) << bound.error().display();
    if (!bound) return nullptr;
    (*bound)->start(runtime, [this](HandOver h) {
      std::lock_guard lock(mu);
      received.push_back(std::move(h));
    });
    return std::move(*bound);
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return received.size();
  }

  brindlecrest::testing::TempDir temp;
  core::async::Runtime runtime;
  std::mutex mu;
  std::vector<HandOver> received;
};

TEST_F(HandOverTest, ArgumentsReachTheRunningInstanceWhole) {
  auto listener = listen();
  ASSERT_TRUE(listener);
  struct stat st {};
  ASSERT_EQ(::stat(listener->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A line break inside an argument must not end the message early.
  const HandOver sent{{"/usr/bin/brindlecrest", "brindlecrest://auth/callback?code=a b&state=\u00e9", "two\nlines"},
                      "/home/u/dir with space"};
  auto handed = hand_over(temp.path(), sent, 5s);
  ASSERT_TRUE(handed) << handed.error().display();
  ASSERT_EQ(count(), 1u);  // taken before the sender was answered
  EXPECT_EQ(received[0].args, sent.args);
  EXPECT_EQ(received[0].cwd, sent.cwd);
}

// Each refusal leaves the listener taking the next, good, hand-over.
TEST_F(HandOverTest, RefusesStrangersAndBadMessagesAndKeepsListening) {
  {
    InstanceListenerOptions stranger;
    stranger.expected_uid = ::geteuid() + 1;
    auto listener = listen(stranger);
    ASSERT_TRUE(listener);
    auto handed = hand_over(temp.path(), HandOver{{"x"}, "/"}, 5s);
    ASSERT_FALSE(handed);
    EXPECT_EQ(handed.error().kind, InstanceChannelError::Kind::Refused) << handed.error().display();
  }
  InstanceListenerOptions small;
  small.max_message_bytes = 256;
  auto listener = listen(small);
  ASSERT_TRUE(listener);
  EXPECT_EQ(send_raw(listener->path(), "not json\n"), "");
  EXPECT_EQ(send_raw(listener->path(), R"({"args":[1],"cwd":"/"})"
                                       "\n"),
            "");
  EXPECT_EQ(send_raw(listener->path(), std::string(1000, 'a') + "\n"), "");
  EXPECT_EQ(send_raw(listener->path(), R"({"args":["a"],"cwd":"/"})"), "");  // never ends its line
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(send_raw(listener->path(), R"({"args":["a"],"cwd":"/"})"
                                       "\n"),
            "ok\n");
  EXPECT_EQ(count(), 1u);
}

// Senders are served side by side, each under its own deadline: connections that say nothing
// do not hold up a real second start behind them.
TEST_F(HandOverTest, SilentConnectionsDoNotHoldUpAHandOver) {
  InstanceListenerOptions patient;
  patient.read_timeout = 5s;  // the silent ones outlast the hand-over's own time
  auto listener = listen(patient);
  ASSERT_TRUE(listener);
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, listener->path().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    silent.push_back(fd);
  }
  auto handed = hand_over(temp.path(), HandOver{{"brindlecrest", "brindlecrest://auth?code=x"}, "/"}, 2s);
  EXPECT_TRUE(handed) << handed.error().display();
  EXPECT_EQ(count(), 1u);
  for (int fd : silent) ::close(fd);
}

TEST_F(HandOverTest, NothingListeningIsAnErrorAndALeftoverSocketIsReplaced) {
  auto none = hand_over(temp.path(), HandOver{{"x"}, "/"}, 1s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, InstanceChannelError::Kind::NoInstance);
  EXPECT_EQ(none.error().display(),
            "no instance answers on " + (temp / kInstanceSocketName).string() + ": " + std::strerror(ENOENT));

  // An earlier run that died leaves its socket file behind, with nobody on it.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (temp / kInstanceSocketName).c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(temp / kInstanceSocketName));
  EXPECT_FALSE(hand_over(temp.path(), HandOver{{"x"}, "/"}, 1s));
  auto listener = listen();
  ASSERT_TRUE(listener);
  EXPECT_TRUE(hand_over(temp.path(), HandOver{{"x"}, "/"}, 5s));

  listener->stop();
  listener->stop();
  EXPECT_FALSE(std::filesystem::exists(temp / kInstanceSocketName));
}

// Lines that are no hand-over go to the request handler, each answered on its own line; one it
// does not know, or does not answer in time, is closed unanswered.
TEST_F(HandOverTest, OtherLinesAreAnsweredByTheRequestHandler) {
  InstanceListenerOptions quick;
  quick.request_timeout = 300ms;
  auto bound = InstanceListener::bind(temp.path(), quick);
  ASSERT_TRUE(bound) << bound.error().display();
  (*bound)->start(
      runtime, [this](HandOver h) {
        std::lock_guard lock(mu);
        received.push_back(std::move(h));
      },
      [](std::string line) -> boost::asio::awaitable<std::optional<std::string>> {
        if (line == "slow") co_await core::async::sleep_for(5s);
        if (!line.starts_with("ask:")) co_return std::nullopt;
        co_return "answer to " + line.substr(4);
      });
  const auto sock = temp / kInstanceSocketName;
  auto answered = platform::exchange_line(sock, "ask:one", 5s, 1024);
  ASSERT_TRUE(answered) << answered.error().display();
  EXPECT_EQ(*answered, "answer to one");
  for (const char* refused : {"something else", "slow"}) {
    auto none = platform::exchange_line(sock, refused, 5s, 1024);
    ASSERT_FALSE(none) << refused;
    EXPECT_EQ(none.error().kind, platform::OwnerSocketError::Kind::Refused) << refused;
  }
  EXPECT_TRUE(hand_over(temp.path(), HandOver{{"x"}, "/"}, 5s));
  EXPECT_EQ(count(), 1u);
}

TEST(HandOver, AFolderPathTooLongForASocketIsRefusedWithItsReason) {
  const std::filesystem::path deep = "/tmp/" + std::string(120, 'd');
  auto bound = InstanceListener::bind(deep);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().kind, InstanceChannelError::Kind::PathTooLong);
  EXPECT_NE(bound.error().display().find("longer than the system allows"), std::string::npos) << bound.error().display();
  EXPECT_FALSE(hand_over(deep, HandOver{{"x"}, "/"}, 1s));
}

TEST(HandOver, ChannelErrorsReadAsBefore) {
  using Kind = InstanceChannelError::Kind;
  const std::filesystem::path sock = "/data/brindlecrest.sock";
  const std::string refused = std::strerror(ECONNREFUSED);
  const struct {
    InstanceChannelError error;
    std::string text;
  } cases[] = {
      {{Kind::PathTooLong, sock, 0, 107}, "the socket path /data/brindlecrest.sock is longer than the system allows (107 bytes)"},
      {{Kind::Socket, {}, ECONNREFUSED, 0}, "socket: " + refused},
      {{Kind::NoInstance, sock, ECONNREFUSED, 0}, "no instance answers on /data/brindlecrest.sock: " + refused},
      {{Kind::SendTimeout}, "the running instance did not take the hand-over in time"},
      {{Kind::Refused}, "the running instance refused the hand-over"},
      {{Kind::Send, {}, ECONNREFUSED, 0}, "sending the hand-over: " + refused},
      {{Kind::AnswerTimeout}, "the running instance did not answer in time"},
      {{Kind::Bind, sock, ECONNREFUSED, 0}, "binding /data/brindlecrest.sock: " + refused},
      {{Kind::Listen, sock, ECONNREFUSED, 0}, "listening on /data/brindlecrest.sock: " + refused},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

}  // namespace
}  // namespace brindlecrest::desktop
