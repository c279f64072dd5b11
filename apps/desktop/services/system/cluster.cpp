/*
 * Ties SSH worker nodes to host keys the user has confirmed. probe_host_key scans a host and
 * records the fingerprint as discovered, confirm_host_key turns a matching one into a pin in
 * memory and on disk, and ClusterState::add takes a node only when its host and port have a pin
 * equal to the given fingerprint. Input first goes through ssh_host, ssh_port and
 * host_key_fingerprint, whose trimmed results serve as map keys and are compared as plain text.
 * KnownHosts and ClusterState each guard their maps with their own mutex, and the two are not held
 * together.
 */
#include "desktop/services/system/cluster.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/child_process.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::desktop::services {

namespace {

using ClusterKind = ClusterError::Kind;

constexpr std::string_view kClusterLog = "brindlecrest_desktop::commands::cluster_cmd";
constexpr std::size_t kMaxScanOutput = 64 * 1024;

// Compares ASCII ranges directly, so the answer does not depend on the locale and bytes outside
// ASCII are refused.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_hex(char c) { return core::hex_digit_value(c) >= 0; }

// Applies the DNS limits of 253 characters in all and 63 in a label, and also takes underscores.
// `label` counts the characters since the last dot, so "a..b" fails at its second dot, where the
// count is 0, while one dot at the end passes. IPv4 addresses are accepted here too, as labels of
// digits.
bool host_name_ok(std::string_view h) {
  if (h.empty() || h.size() > 253 || h.front() == '-' || h.front() == '.') return false;
  std::size_t label = 0;
  for (char c : h) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (is_alnum(c) || c == '-' || c == '_') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Checks length and alphabet, not the grammar of an address. The longest text form, with an IPv4
// tail, has 45 characters; the dot is allowed for that tail. A zone suffix such as "%eth0" is
// refused because '%' is not in the set.
bool ipv6_ok(std::string_view h) {
  if (h.size() < 2 || h.size() > 45 || h.find(':') == std::string_view::npos) return false;
  return std::all_of(h.begin(), h.end(), [](char c) { return is_hex(c) || c == ':' || c == '.'; });
}

}  // namespace

std::string ClusterError::display() const {
  switch (kind) {
    case ClusterKind::InvalidHost: return fmt::format("Invalid SSH host '{}'", text);
    case ClusterKind::InvalidPort: return fmt::format("Invalid SSH port {}", port);
    case ClusterKind::InvalidFingerprint: return fmt::format("Invalid host key fingerprint '{}'", text);
    case ClusterKind::KeyNotBase64: return "the host key is not Base64 text";
    case ClusterKind::KnownHostsWrite: return "Failed to write the known hosts file: " + text;
    case ClusterKind::ScanFailed: return "Failed to run ssh-keyscan: " + text;
    case ClusterKind::ScanTimedOut: return fmt::format("No SSH host key from {}:{} within {} ms", host, port, limit_ms);
    case ClusterKind::NoHostKey: return fmt::format("No SSH host key from {}:{}", host, port);
    case ClusterKind::NotProbed: return fmt::format("The host key of {}:{} has not been probed", host, port);
    case ClusterKind::ProbeMismatch:
      return fmt::format("The fingerprint does not match the key {}:{} offered ({})", host, port, text);
    case ClusterKind::InvalidUser: return fmt::format("Invalid SSH user '{}'", text);
    case ClusterKind::EmptyKeyPath: return "SSH private key path cannot be empty";
    case ClusterKind::NotPinned:
      return fmt::format("The host key of {}:{} is not pinned; confirm it first", host, port);
    case ClusterKind::PinMismatch:
      return fmt::format("The fingerprint differs from the key pinned for {}:{}", host, port);
    case ClusterKind::AlreadyRegistered: return fmt::format("Node {}@{}:{} is already registered", text, host, port);
  }
  // Reached only when `kind` holds a value outside the enumerators, since each of them returns
  // above.
  return "Cluster node error";
}

core::Result<std::string, ClusterError> ssh_host(std::string_view given) {
  std::string_view h = core::trim_white_space(given);
  // Brackets come off before the checks: "[::1]" becomes "::1", and "[]" becomes empty and is
  // refused. The bare form is what gets returned, because KnownHosts::key adds its own brackets.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (host_name_ok(h) || ipv6_ok(h)) return std::string(h);
  return core::Err(ClusterError{ClusterKind::InvalidHost, {}, 0, std::string(given)});
}

core::Result<std::uint16_t, ClusterError> ssh_port(std::uint32_t port) {
  // The parameter is wider than a port so that 65536 is refused here instead of wrapping to 0 in
  // the cast.
  if (port == 0 || port > 65535) return core::Err(ClusterError{ClusterKind::InvalidPort, {}, port});
  return static_cast<std::uint16_t>(port);
}

core::Result<std::string, ClusterError> host_key_fingerprint(std::string_view given) {
  const std::string_view t = core::trim_white_space(given);
  constexpr std::string_view kPrefix = "SHA256:";
  // A SHA-256 digest has 32 bytes, which take 43 Base64 digits without padding, so the whole text
  // is 7 + 43 = 50 characters. The length is checked before decoding, so a padded 44-digit form is
  // refused and one digest is not pinned under two lengths.
  bool ok = t.starts_with(kPrefix) && t.size() == kPrefix.size() + 43;
  if (ok) {
    auto digest = core::base64_decode(t.substr(kPrefix.size()));
    ok = digest && digest->size() == 32;
  }
  if (!ok) return core::Err(ClusterError{ClusterKind::InvalidFingerprint, {}, 0, std::string(given)});
  return std::string(t);
}

core::Result<std::string, ClusterError> fingerprint_of_key(std::string_view base64_blob) {
  auto blob = core::base64_decode(base64_blob);
  if (!blob || blob->empty()) return core::Err(ClusterError{ClusterKind::KeyNotBase64});
  // The digest covers the decoded blob, not its Base64 text, and is encoded without padding. That
  // is the form host_key_fingerprint accepts, so scanned and typed values can be compared
  // directly.
  const auto digest = core::sha256(std::span<const std::uint8_t>(*blob));
  return "SHA256:" + core::base64_encode(std::span<const std::uint8_t>(digest), false);
}

// --- known hosts ---

std::string KnownHosts::key(std::string_view host, std::uint16_t port) { return fmt::format("[{}]:{}", host, port); }

// A missing file simply yields no lines, and so no pins. Comments and skipped lines do not enter
// the map, and pin() writes the file from the map alone, so they are gone after the next pin.
KnownHosts::KnownHosts(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view l = core::trim_white_space(line);
    if (l.empty() || l.front() == '#') continue;
    const auto space = l.find(' ');
    if (space == std::string_view::npos) continue;
    auto fingerprint = host_key_fingerprint(l.substr(space + 1));
    if (!fingerprint || !l.starts_with('[')) {
      core::log::warn(kClusterLog, "Skipped an unreadable known-hosts line", {{"path", file_.string()}});
      continue;
    }
    // When a key occurs on several lines, the last one wins.
    pinned_[std::string(l.substr(0, space))] = *fingerprint;
  }
}

std::optional<std::string> KnownHosts::pinned(std::string_view host, std::uint16_t port) const {
  std::lock_guard lock(mu_);
  auto it = pinned_.find(key(host, port));
  if (it == pinned_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> KnownHosts::discovered(std::string_view host, std::uint16_t port) const {
  std::lock_guard lock(mu_);
  auto it = discovered_.find(key(host, port));
  if (it == discovered_.end()) return std::nullopt;
  return it->second;
}

// A new scan replaces the earlier finding, so confirm_host_key compares with the most recent
// probe.
void KnownHosts::record_discovered(std::string_view host, std::uint16_t port, std::string fingerprint) {
  std::lock_guard lock(mu_);
  discovered_[key(host, port)] = std::move(fingerprint);
}

core::Result<void, ClusterError> KnownHosts::pin(std::string_view host, std::uint16_t port, std::string fingerprint) {
  std::lock_guard lock(mu_);
  // The change is made on a copy, and pinned_ takes it only after the file is written, so a failed
  // write leaves the pins in memory as they were. The mutex is held across the write: otherwise
  // two pins could start from the same list and the later file would lose the other's entry.
  auto next = pinned_;
  next[key(host, port)] = fingerprint;
  std::string text;
  for (const auto& [k, fp] : next) text += k + " " + fp + "\n";
  (void)platform::create_owner_only_dirs(file_.parent_path());  // a failure shows in the write
  if (auto written = platform::write_file_atomic(file_, text); !written)
    return core::Err(ClusterError{ClusterKind::KnownHostsWrite, {}, 0, written.error().display()});
  pinned_ = std::move(next);
  // The finding is used up by the pin; confirming a different fingerprint later needs a new probe.
  discovered_.erase(key(host, port));
  return core::Ok;
}

// --- scanning ---

core::Result<std::string, ClusterError> scan_host_key(std::string_view given_host, std::uint32_t given_port,
                                                     const KeyScanOptions& options) {
  const auto host = TRY(ssh_host(given_host));
  const auto port = TRY(ssh_port(given_port));
  // The tool's own timeout takes whole seconds, so the limit is rounded up: 2000 ms gives 2, 2500
  // ms gives 3, and anything below a second gives 1. The exact limit is kept by the deadline
  // below.
  const auto seconds = std::max<long long>(1, (options.limit.count() + 999) / 1000);
  platform::SpawnOptions spawn;
  spawn.program = options.program;
  // "--" ends the options: the host is never read as one, whatever the checks above let by.
  spawn.args = {"-T", std::to_string(seconds), "-p", std::to_string(port), "--", host};
  spawn.stdout_mode = platform::Stdio::Pipe;
  spawn.stderr_mode = platform::Stdio::Null;
  auto child = platform::ChildProcess::spawn(spawn);
  if (!child) return core::Err(ClusterError{ClusterKind::ScanFailed, {}, 0, child.error().display()});
  // From here on this function owns the descriptor and closes it after the read loop, so the loop
  // is left with break and not with return.
  const int fd = child->take_stdout();
  std::string out;
  bool timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is worked out anew on each pass, so interrupted calls and small reads cannot
    // stretch the limit. It is cut to whole milliseconds, so less than 1 ms counts as expired.
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A result of 0 from poll means the time ran out; a negative one is a failure, which ends the
    // reading without being reported as a timeout.
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // Bounds the memory a talkative host can take: reading stops once more than 64 KiB are held,
    // at most one 4096-byte buffer beyond the cap. What was read is still searched for keys.
    if (out.size() > kMaxScanOutput) break;
  }
  ::close(fd);
  // A child that has not exited, or whose state cannot be read, is killed and then waited for, so
  // no zombie stays behind. After a timeout or a full buffer it may well still be running.
  if (!child->try_wait().value_or(std::nullopt)) {
    (void)child->start_kill();
    (void)child->wait();
  }
  // A timeout is an error only when nothing arrived. If one key line came in before the limit, the
  // scan goes on with it.
  if (timed_out && out.empty())
    return core::Err(
        ClusterError{ClusterKind::ScanTimedOut, host, port, {}, static_cast<std::int64_t>(options.limit.count())});

  // "host key-type base64" lines; the strongest type wins.
  constexpr std::string_view kOrder[] = {"ssh-ed25519",
                                         "ecdsa-sha2-nistp521",
                                         "ecdsa-sha2-nistp384",
                                         "ecdsa-sha2-nistp256",
                                         "rsa-sha2-512",
                                         "rsa-sha2-256",
                                         "ssh-rsa"};
  // The rank is the position in kOrder, so lower is stronger; empty means no known key type has
  // been seen yet.
  std::optional<std::size_t> best_rank;
  std::string best_blob;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    // A last line without a newline runs to the end of the output; `start` then lies past the end
    // and the loop stops.
    if (end == std::string::npos) end = out.size();
    const std::string_view line = core::trim_white_space(std::string_view(out).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const auto a = line.find(' ');
    // In "host ssh-ed25519 AAAA" the spaces are at 4 and 16, so the type is the 11 characters from
    // 5 and the blob starts at 17. With fewer than two spaces there is no blob and the line is
    // passed over.
    const auto b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos) continue;
    const auto type = line.substr(a + 1, b - a - 1);
    // For an unlisted type std::find gives the end, which makes the rank 7, the size of the list,
    // and the line is ignored.
    const auto rank = std::find(std::begin(kOrder), std::end(kOrder), type) - std::begin(kOrder);
    if (rank == std::ssize(kOrder)) continue;
    // Strictly lower, so the first of two keys of equal rank stays. With "ssh-rsa" (6) followed by
    // "ssh-ed25519" (0), the second replaces the first.
    if (!best_rank || static_cast<std::size_t>(rank) < *best_rank) {
      best_rank = static_cast<std::size_t>(rank);
      best_blob = std::string(core::trim_white_space(line.substr(b + 1)));
    }
  }
  if (!best_rank) return core::Err(ClusterError{ClusterKind::NoHostKey, host, port});
  return fingerprint_of_key(best_blob);
}

core::Result<std::string, ClusterError> probe_host_key(KnownHosts& known_hosts, std::string_view given_host,
                                                      std::uint32_t given_port, const KeyScanOptions& options) {
  // Normalized here as well as in scan_host_key, because the lookups and the record below must use
  // the same spelling of the host as confirm_host_key and ClusterState::add.
  const auto host = TRY(ssh_host(given_host));
  const auto port = TRY(ssh_port(given_port));
  auto found = TRY(scan_host_key(host, port, options));
  // A differing key is only logged. The existing pin stays in force until confirm_host_key
  // replaces it.
  if (auto pinned = known_hosts.pinned(host, port); pinned && *pinned != found)
    core::log::warn(kClusterLog, "The host offers a key other than the pinned one",
                    {{"host", host}, {"port", std::to_string(port)}, {"pinned", *pinned}, {"found", found}});
  known_hosts.record_discovered(host, port, found);
  return found;
}

core::Result<void, ClusterError> confirm_host_key(KnownHosts& known_hosts, std::string_view given_host,
                                                 std::uint32_t given_port, std::string_view given_fingerprint) {
  const auto host = TRY(ssh_host(given_host));
  const auto port = TRY(ssh_port(given_port));
  auto fingerprint = TRY(host_key_fingerprint(given_fingerprint));
  // Confirming what is already pinned succeeds without a probe or a write. An empty optional never
  // equals a fingerprint, so an unknown host goes on to the checks below.
  if (known_hosts.pinned(host, port) == fingerprint) return core::Ok;
  const auto found = known_hosts.discovered(host, port);
  if (!found) return core::Err(ClusterError{ClusterKind::NotProbed, host, port});
  // The error carries the fingerprint the probe found, so the user can compare it with the one
  // given.
  if (*found != fingerprint) return core::Err(ClusterError{ClusterKind::ProbeMismatch, host, port, *found});
  return known_hosts.pin(host, port, std::move(fingerprint));
}

// --- nodes ---

std::vector<dto::ClusterNodeDto> ClusterState::list() const {
  // Returns copies made under the lock, ordered by node id and not by time of registration, since
  // the map is keyed by the random id.
  std::lock_guard lock(mu_);
  std::vector<dto::ClusterNodeDto> out;
  out.reserve(nodes_.size());
  for (const auto& [id, node] : nodes_) out.push_back(node);
  return out;
}

core::Result<dto::ClusterNodeDto, ClusterError> ClusterState::add(const NewClusterNode& n,
                                                                 const KnownHosts& known_hosts) {
  const auto host = TRY(ssh_host(n.host));
  const auto port = TRY(ssh_port(n.ssh_port));
  const std::string user(core::trim_white_space(n.ssh_user));
  // A leading '-' is refused because an ssh command line could take such a name for an option. The
  // remaining characters are limited to ASCII letters, digits, '_', '-' and '.'.
  if (user.empty() || user.size() > 32 || user.front() == '-' ||
      !std::all_of(user.begin(), user.end(), [](char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }))
    return core::Err(ClusterError{ClusterKind::InvalidUser, {}, 0, n.ssh_user});
  const std::string key_path(core::trim_white_space(n.key_path));
  if (key_path.empty()) return core::Err(ClusterError{ClusterKind::EmptyKeyPath});
  auto fingerprint = TRY(host_key_fingerprint(n.host_key_fingerprint));
  // The pin is looked up before mu_ is taken, so the KnownHosts mutex is never requested while
  // this one is held.
  const auto pinned = known_hosts.pinned(host, port);
  if (!pinned) return core::Err(ClusterError{ClusterKind::NotPinned, host, port});
  if (*pinned != fingerprint) return core::Err(ClusterError{ClusterKind::PinMismatch, host, port});

  dto::ClusterNodeDto node;
  node.id = core::random_uuid_v4();
  node.host = host;
  node.ssh_port = port;
  node.ssh_user = user;
  // A missing alias and one of white space only are treated alike: the node is then shown under
  // its host.
  const std::string alias = n.alias ? std::string(core::trim_white_space(*n.alias)) : std::string();
  node.alias = alias.empty() ? host : alias;
  node.is_enabled = true;
  node.tunnel_status = kTunnelNotConnected;
  node.worker_status = kWorkerNotMeasured;
  node.host_key_fingerprint = std::move(fingerprint);
  // The duplicate check and the insertion share one lock; with two separate ones, two equal
  // requests could both pass the check. The same host and port may appear again under another
  // user.
  std::lock_guard lock(mu_);
  for (const auto& [id, other] : nodes_)
    if (other.host == node.host && other.ssh_port == node.ssh_port && other.ssh_user == node.ssh_user)
      return core::Err(ClusterError{ClusterKind::AlreadyRegistered, host, port, user});
  nodes_[node.id] = node;
  // Key paths live in a map of their own under the same id, so the records from list() do not
  // carry them. Both maps must change together, as in remove() and clear().
  key_paths_[node.id] = key_path;
  return node;
}

bool ClusterState::remove(std::string_view node_id) {
  std::lock_guard lock(mu_);
  key_paths_.erase(std::string(node_id));
  return nodes_.erase(std::string(node_id)) > 0;
}

std::optional<std::string> ClusterState::key_path(std::string_view node_id) const {
  std::lock_guard lock(mu_);
  auto it = key_paths_.find(std::string(node_id));
  if (it == key_paths_.end()) return std::nullopt;
  return it->second;
}

void ClusterState::clear() {
  std::lock_guard lock(mu_);
  nodes_.clear();
  key_paths_.clear();
}

}  // namespace brindlecrest::desktop::services
