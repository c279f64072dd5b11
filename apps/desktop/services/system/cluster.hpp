#pragma once

// Worker nodes reached over SSH: the registered nodes, the host keys pinned for them in the
// data folder's `ssh/known_hosts`, and the scan that reads a host's key before the user pins it.
// A node's tunnel and worker figures are reported only once something measures them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "desktop/dto/run_records.hpp"

namespace brindlecrest::desktop::services {

// What a node shows while no tunnel to it has been opened and nothing was measured.
inline constexpr std::string_view kTunnelNotConnected = "NOT_CONNECTED";
inline constexpr std::string_view kWorkerNotMeasured = "not measured";

// Why a node, a host key or a scan was refused; `display()` is the message for people.
struct ClusterError {
  enum class Kind : std::uint8_t {
    InvalidHost,         // text: the host as given
    InvalidPort,         // port
    InvalidFingerprint,  // text: the fingerprint as given
    KeyNotBase64,
    KnownHostsWrite,     // text: the file's failure
    ScanFailed,          // text: why ssh-keyscan did not run
    ScanTimedOut,        // host, port, limit_ms
    NoHostKey,           // host, port
    NotProbed,           // host, port
    ProbeMismatch,       // host, port, text: the fingerprint the probe found
    InvalidUser,         // text: the user as given
    EmptyKeyPath,
    NotPinned,           // host, port
    PinMismatch,         // host, port
    AlreadyRegistered,   // host, port, text: the user
  };
  Kind kind = Kind::InvalidHost;
  std::string host;
  std::uint32_t port = 0;
  std::string text;
  std::int64_t limit_ms = 0;

  std::string display() const;
  friend bool operator==(const ClusterError&, const ClusterError&) = default;
};

// A host name or an IPv4 or IPv6 address (brackets allowed); nothing that a command line could
// take as an option. "Invalid SSH host '...'" otherwise.
core::Result<std::string, ClusterError> ssh_host(std::string_view host);
// "Invalid SSH port 0" for 0.
core::Result<std::uint16_t, ClusterError> ssh_port(std::uint32_t port);
// "SHA256:" and 43 Base64 digits. "Invalid host key fingerprint '...'" otherwise.
core::Result<std::string, ClusterError> host_key_fingerprint(std::string_view text);
// The fingerprint of a public key blob given in Base64: "SHA256:" and its digest unpadded.
core::Result<std::string, ClusterError> fingerprint_of_key(std::string_view base64_blob);

// The pinned keys, one "[host]:port SHA256:..." a line. The file is rewritten whole on every
// change, so a crash leaves the old list or the new one.
class KnownHosts {
 public:
  // Reads the file when it exists; lines it cannot read are skipped.
  explicit KnownHosts(std::filesystem::path file);

  std::optional<std::string> pinned(std::string_view host, std::uint16_t port) const;
  // What the last scan of the host found, kept until it is pinned.
  std::optional<std::string> discovered(std::string_view host, std::uint16_t port) const;
  void record_discovered(std::string_view host, std::uint16_t port, std::string fingerprint);
  // Pins (or re-pins) the fingerprint; the failure is the message for people.
  core::Result<void, ClusterError> pin(std::string_view host, std::uint16_t port, std::string fingerprint);
  const std::filesystem::path& file() const { return file_; }

  static std::string key(std::string_view host, std::uint16_t port);

 private:
  std::filesystem::path file_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> pinned_;
  std::map<std::string, std::string> discovered_;
};

struct KeyScanOptions {
  std::filesystem::path program = "/usr/bin/ssh-keyscan";
  std::chrono::milliseconds limit{2000};
};

// Scans the host's SSH keys with `ssh-keyscan` (an argument vector, never a shell; the host and
// port checked first) and answers the fingerprint of the strongest key offered (Ed25519, then
// ECDSA, then RSA). The scan is ended at the limit.
core::Result<std::string, ClusterError> scan_host_key(std::string_view host, std::uint32_t port,
                                                     const KeyScanOptions& options = {});

struct NewClusterNode {
  std::string host;
  std::uint32_t ssh_port = 22;
  std::string ssh_user;
  std::string key_path;
  std::optional<std::string> alias;
  std::string host_key_fingerprint;
};

// The registered nodes (node id -> record) and their key files, both kept for this run.
class ClusterState {
 public:
  ClusterState(std::uint16_t first_tunnel_port, std::uint16_t last_tunnel_port)
      : first_port_(first_tunnel_port), last_port_(last_tunnel_port) {}

  std::vector<dto::ClusterNodeDto> list() const;
  // Checks the fields, that the fingerprint is the one pinned for the host and that the node is
  // not registered yet; the failure is the message for people.
  core::Result<dto::ClusterNodeDto, ClusterError> add(const NewClusterNode& node, const KnownHosts& known_hosts);
  // False when no node has that id.
  bool remove(std::string_view node_id);
  std::optional<std::string> key_path(std::string_view node_id) const;
  void clear();

  std::uint16_t first_tunnel_port() const { return first_port_; }
  std::uint16_t last_tunnel_port() const { return last_port_; }

 private:
  std::uint16_t first_port_;
  std::uint16_t last_port_;
  mutable std::mutex mu_;
  std::map<std::string, dto::ClusterNodeDto> nodes_;
  std::map<std::string, std::string> key_paths_;
};

// The probe command's work: the key the host offers now, recorded as discovered (a key that
// differs from the pinned one is logged: the user sees it and decides).
core::Result<std::string, ClusterError> probe_host_key(KnownHosts& known_hosts, std::string_view host,
                                                      std::uint32_t port, const KeyScanOptions& options = {});
// The confirm command's work: pins the fingerprint, which must be the one the last probe of the
// host found, so a typed or altered value is never trusted.
core::Result<void, ClusterError> confirm_host_key(KnownHosts& known_hosts, std::string_view host, std::uint32_t port,
                                                 std::string_view fingerprint);

// The cluster commands' work over the registered nodes and the host keys they are pinned to.
class ClusterService {
 public:
  ClusterService(std::shared_ptr<ClusterState> nodes, std::shared_ptr<KnownHosts> known_hosts)
      : nodes_(std::move(nodes)), known_hosts_(std::move(known_hosts)) {}

  std::vector<dto::ClusterNodeDto> list() const { return nodes_->list(); }
  core::Result<dto::ClusterNodeDto, ClusterError> add(const NewClusterNode& node) const {
    return nodes_->add(node, *known_hosts_);
  }
  bool remove(std::string_view node_id) const { return nodes_->remove(node_id); }
  core::Result<std::string, ClusterError> probe_host_key(std::string_view host, std::uint32_t port) const {
    return services::probe_host_key(*known_hosts_, host, port);
  }
  core::Result<void, ClusterError> confirm_host_key(std::string_view host, std::uint32_t port,
                                                    std::string_view fingerprint) const {
    return services::confirm_host_key(*known_hosts_, host, port, fingerprint);
  }

 private:
  std::shared_ptr<ClusterState> nodes_;
  std::shared_ptr<KnownHosts> known_hosts_;
};

}  // namespace brindlecrest::desktop::services
