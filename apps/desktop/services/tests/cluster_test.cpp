#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop/services/system/cluster.hpp"
#include "platform/child_process.hpp"
#include "support/command_output.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::services {
namespace {

// A loopback socket that takes connections into its backlog and never answers.
struct SilentListener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  SilentListener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd); }
};

std::uint16_t free_port() {
  SilentListener l;
  return l.port;
}

// The system's sshd on a loopback port, with its own configuration and host key.
class LocalSshd {
 public:
  explicit LocalSshd(const std::filesystem::path& dir) {
    const auto key = dir / "host_key";
    EXPECT_TRUE(brindlecrest::testing::command_output("ssh-keygen -q -t ed25519 -N '' -f " + key.string()));
    expected_ = brindlecrest::testing::command_output("ssh-keygen -lf " + key.string() + ".pub").value_or("");
    expected_ = expected_.substr(expected_.find(' ') + 1);
    expected_ = expected_.substr(0, expected_.find(' '));
    // sshd run by root wants the directory its service would make.
    if (::geteuid() == 0) std::filesystem::create_directories("/run/sshd");
    for (int attempt = 0; attempt < 5 && !child_; ++attempt) {
      port_ = free_port();
      std::ofstream(dir / "sshd_config") << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << key.string()
                                         << "\nPidFile none\nUsePAM no\nStrictModes no\n";
      platform::SpawnOptions o;
      o.program = "/usr/sbin/sshd";
      o.args = {"-D", "-e", "-f", (dir / "sshd_config").string()};
      o.stderr_mode = platform::Stdio::Pipe;
      auto child = platform::ChildProcess::spawn(o);
      EXPECT_TRUE(child) << child.error().display();
      if (!child) return;
      const int err = child->take_stderr();
      std::string log;
      char buffer[512];
      pollfd p{err, POLLIN, 0};
      while (log.find("Server listening") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::read(err, buffer, sizeof buffer);
        if (n <= 0) break;
        log.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(err);
      if (log.find("Server listening") != std::string::npos) child_ = std::move(child).value();
      else {
        (void)child->start_kill();
        (void)child->wait();
        last_log_ = log;
      }
    }
    EXPECT_TRUE(child_) << last_log_;
  }
  ~LocalSshd() {
    if (child_) {
      (void)child_->start_kill();
      (void)child_->wait();
    }
  }
  std::uint16_t port() const { return port_; }
  const std::string& fingerprint() const { return expected_; }

 private:
  std::optional<platform::ChildProcess> child_;
  std::uint16_t port_ = 0;
  std::string expected_;
  std::string last_log_;
};

TEST(HostKeys, ProbeReadsTheKeyOfALocalSshdAndConfirmPinsIt) {
  brindlecrest::testing::TempDir dir;
  LocalSshd sshd(dir.path());
  ASSERT_TRUE(sshd.fingerprint().starts_with("SHA256:")) << sshd.fingerprint();
  KnownHosts known(dir / "ssh" / "known_hosts");

  // Confirming what was never probed, or another key than the one found, pins nothing.
  auto unprobed = confirm_host_key(known, "127.0.0.1", sshd.port(), sshd.fingerprint());
  ASSERT_FALSE(unprobed);
  EXPECT_EQ(unprobed.error().display(), "The host key of 127.0.0.1:" + std::to_string(sshd.port()) + " has not been probed");

  auto found = probe_host_key(known, "127.0.0.1", sshd.port());
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(*found, sshd.fingerprint());
  EXPECT_FALSE(known.pinned("127.0.0.1", sshd.port()));

  const std::string other = "SHA256:" + std::string(43, 'A');
  auto mismatch = confirm_host_key(known, "127.0.0.1", sshd.port(), other);
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().display().starts_with("The fingerprint does not match the key")) << mismatch.error().display();

  ASSERT_TRUE(confirm_host_key(known, "127.0.0.1", sshd.port(), " " + *found + " "));
  EXPECT_EQ(KnownHosts(known.file()).pinned("127.0.0.1", sshd.port()), *found);
  EXPECT_EQ(std::filesystem::status(known.file()).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

TEST(HostKeys, RefusesHostsAndPortsBeforeRunningAnything) {
  // A program that does not exist: a value that got past the checks would fail differently.
  const KeyScanOptions never{.program = "/nonexistent/ssh-keyscan"};
  const struct {
    std::string host;
    std::uint32_t port;
    std::string message;
  } kCases[] = {
      {"-oProxyCommand=touch /tmp/owned", 22, "Invalid SSH host '-oProxyCommand=touch /tmp/owned'"},
      {"host;reboot", 22, "Invalid SSH host 'host;reboot'"},
      {"two words", 22, "Invalid SSH host 'two words'"},
      {"", 22, "Invalid SSH host ''"},
      {"a..b", 22, "Invalid SSH host 'a..b'"},
      {"example.com", 0, "Invalid SSH port 0"},
      {"example.com", 70000, "Invalid SSH port 70000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    auto r = scan_host_key(c.host, c.port, never);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
  }
  for (const char* ok : {"example.com", "10.0.0.7", "[::1]", "fe80::1", "node_1.lan"}) EXPECT_TRUE(ssh_host(ok)) << ok;
  EXPECT_TRUE(scan_host_key("[::1]", 22, never).error().display().starts_with("Failed to run ssh-keyscan"));
}

TEST(HostKeys, AHostThatNeverAnswersEndsAtTheLimit) {
  SilentListener silent;
  const auto started = std::chrono::steady_clock::now();
  auto r = scan_host_key("127.0.0.1", silent.port, {.limit = std::chrono::milliseconds(300)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "No SSH host key from 127.0.0.1:" + std::to_string(silent.port) + " within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(ClusterNodes, AddNeedsThePinnedKeyAndReportsNothingUnmeasured) {
  brindlecrest::testing::TempDir dir;
  KnownHosts known(dir / "known_hosts");
  const std::string fp = "SHA256:" + std::string(42, 'A') + "E";
  ClusterState cluster(52000, 52999);
  NewClusterNode n{.host = "10.0.0.7",
                   .ssh_port = 2222,
                   .ssh_user = "root",
                   .key_path = "/keys/id",
                   .alias = "",
                   .host_key_fingerprint = fp};

  EXPECT_EQ(cluster.add(n, known).error().display(), "The host key of 10.0.0.7:2222 is not pinned; confirm it first");
  ASSERT_TRUE(known.pin("10.0.0.7", 2222, fp));
  auto node = cluster.add(n, known);
  ASSERT_TRUE(node) << node.error().display();
  EXPECT_EQ(node->alias, "10.0.0.7");
  EXPECT_EQ(node->tunnel_status, kTunnelNotConnected);
  EXPECT_EQ(node->ping_ms, 0u);
  EXPECT_EQ(cluster.key_path(node->id), "/keys/id");
  EXPECT_EQ(cluster.add(n, known).error().display(), "Node root@10.0.0.7:2222 is already registered");

  const struct {
    const char* what;
    NewClusterNode node;
    std::string message;
  } kRefused[] = {
      {"user option",
       {.host = "10.0.0.7", .ssh_port = 22, .ssh_user = "-oX", .key_path = "k", .host_key_fingerprint = fp},
       "Invalid SSH user '-oX'"},
      {"no key",
       {.host = "10.0.0.7", .ssh_port = 22, .ssh_user = "u", .key_path = " ", .host_key_fingerprint = fp},
       "SSH private key path cannot be empty"},
      {"bad fingerprint",
       {.host = "10.0.0.7", .ssh_port = 22, .ssh_user = "u", .key_path = "k", .host_key_fingerprint = "MD5:x"},
       "Invalid host key fingerprint 'MD5:x'"},
      {"other key",
       {.host = "10.0.0.7",
        .ssh_port = 2222,
        .ssh_user = "u",
        .key_path = "k",
        .host_key_fingerprint = "SHA256:" + std::string(43, 'B')},
       "The fingerprint differs from the key pinned for 10.0.0.7:2222"},
  };
  for (const auto& c : kRefused) EXPECT_EQ(cluster.add(c.node, known).error().display(), c.message) << c.what;

  EXPECT_EQ(cluster.list().size(), 1u);
  EXPECT_TRUE(cluster.remove(node->id));
  EXPECT_FALSE(cluster.remove(node->id));
  EXPECT_TRUE(cluster.list().empty());
}

}  // namespace
}  // namespace brindlecrest::desktop::services
