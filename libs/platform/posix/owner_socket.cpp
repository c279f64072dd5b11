/*
 * Exchanges single lines with a listener on a Unix socket and finds out which user holds the far
 * end of a loopback TCP connection. exchange_line() connects, has peer_is_owner() compare the
 * listener's uid with ours before a byte goes out, then sends one line and reads one back, with
 * wait_ready() holding both directions to a single deadline. Its failures travel as an
 * OwnerSocketError, which display() turns into text. loopback_tcp_peer_uid() puts its question to
 * the kernel over netlink instead, and answers nullopt when it gets no matching record.
 */
#include "platform/owner_socket.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace brindlecrest::platform {

namespace {

using Kind = OwnerSocketError::Kind;

// Reads errno, so it has to be called straight after the failing call, before another one can
// overwrite the value.
OwnerSocketError system_error(Kind kind, std::filesystem::path path = {}) {
  return OwnerSocketError{kind, std::move(path), errno, 0};
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each round, so a poll() cut short by a signal does not stretch the
    // deadline. The cast rounds down: with 0.7 ms left the count is 0 and the wait is over.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // poll() also reports a hang-up or a socket error this way, so true may mean that the next
    // send() or recv() will fail and name the cause.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool peer_is_owner(int fd, unsigned expected_uid) {
  ucred peer{};
  socklen_t len = sizeof peer;
  // The uid counts only once getsockopt() has succeeded: the zeroed `peer` would otherwise read as
  // uid 0 and match a caller that expects root.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == expected_uid;
}

// The lookup takes the peer's point of view, so the peer's port goes in as the source. For a
// client on port 40000 connected to our port 8080, the arguments 40000 and 8080 find the client's
// socket and its uid; swapped, they would find our own end.
std::optional<unsigned> loopback_tcp_peer_uid(std::uint16_t peer_port, std::uint16_t local_port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The kernel answers at once, from its own tables; the limit only bounds a system that does not.
  const timeval limit{.tv_sec = 1, .tv_usec = 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, no listing
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = htons(peer_port);
  request.body.id.idiag_dport = htons(local_port);
  request.body.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  request.body.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  // We hold no cookie for the socket; this value makes the kernel match by addresses and ports
  // alone.
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request))
    return std::nullopt;

  // Read below through nlmsghdr pointers, hence the alignment.
  alignas(nlmsghdr) char reply[8192];
  ssize_t n;
  do n = ::recv(fd, reply, sizeof reply, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  std::size_t left = static_cast<std::size_t>(n);
  for (auto* h = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    // An error message (no such socket, or no diagnostics for TCP on this system) or the end.
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
    // The body is touched only after the header's length shows that a whole inet_diag_msg is
    // there.
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (msg->idiag_family != AF_INET || ntohs(msg->id.idiag_sport) != peer_port ||
        ntohs(msg->id.idiag_dport) != local_port || msg->id.idiag_src[0] != htonl(INADDR_LOOPBACK))
      continue;
    return msg->idiag_uid;
  }
  return std::nullopt;
}

core::Result<std::string, OwnerSocketError> exchange_line(const std::filesystem::path& socket, std::string_view line,
                                                          std::chrono::milliseconds timeout, std::size_t max_answer) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = socket.string();
  // sun_path has to hold the closing NUL as well. With Linux's 108 bytes, a path of 107 bytes
  // passes and one of 108 is turned down, with 107 as the reported limit.
  if (text.size() >= sizeof addr.sun_path)
    return core::Err(OwnerSocketError{Kind::PathTooLong, socket, 0, sizeof addr.sun_path - 1});
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::Err(system_error(Kind::Socket));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return core::Err(system_error(Kind::NoListener, socket));
  // A socket someone else put there is not told anything.
  if (!peer_is_owner(fd, ::geteuid())) return core::Err(OwnerSocketError{Kind::Stranger, socket, 0, 0});
  // Sending and receiving share this deadline: with a timeout of 500 ms, a send that takes 200 ms
  // leaves 300 ms for the answer.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string frame(line);
  frame += '\n';
  for (std::size_t sent = 0; sent < frame.size();) {
    if (!wait_ready(fd, POLLOUT, deadline)) return core::Err(OwnerSocketError{Kind::SendTimeout});
    // send() may take only part of the frame, so the loop goes on from `sent`. Without
    // MSG_NOSIGNAL a closed peer would raise SIGPIPE, which ends the process by default, instead
    // of giving EPIPE.
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A listener that refuses the sender closes at once, which can land before the line is out.
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return core::Err(OwnerSocketError{Kind::Refused});
    if (n <= 0) return core::Err(system_error(Kind::Send));
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return core::Err(OwnerSocketError{Kind::AnswerTimeout});
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return core::Err(OwnerSocketError{Kind::Refused});  // closed before its line ended
    const std::string_view got(buf, static_cast<std::size_t>(n));
    const auto nl = got.find('\n');
    // Without a newline `nl` is npos and the whole chunk is taken. With one, the newline and what
    // follows it are dropped: "OK\nmore" adds just "OK".
    answer.append(got.substr(0, nl));
    // Checked after each chunk, so a peer that never ends its line cannot grow the answer without
    // bound. An answer of exactly max_answer bytes still passes.
    if (answer.size() > max_answer) return core::Err(OwnerSocketError{Kind::TooLong, {}, 0, max_answer});
    if (nl != std::string_view::npos) return answer;
  }
}

// Tells a live listener from a leftover socket file by connecting: the file alone is not enough.
// The listener sees a connection that closes again with no data. A path too long for sun_path
// counts as not listening.
bool socket_listens(const std::filesystem::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = socket.string();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

std::string OwnerSocketError::display() const {
  // Only the kinds built by system_error() carry an errno worth printing; the other cases leave
  // `cause` unused.
  const char* cause = std::strerror(code);
  switch (kind) {
    case Kind::PathTooLong:
      return fmt::format("the socket path {} is longer than the system allows ({} bytes)", path.string(), limit);
    case Kind::Socket: return fmt::format("socket: {}", cause);
    case Kind::NoListener: return fmt::format("nothing answers on {}: {}", path.string(), cause);
    case Kind::Stranger: return fmt::format("{} belongs to another user", path.string());
    case Kind::SendTimeout: return "the other side did not take the message in time";
    case Kind::Refused: return "the other side closed without answering";
    case Kind::Send: return fmt::format("sending: {}", cause);
    case Kind::AnswerTimeout: return "the other side did not answer in time";
    case Kind::TooLong: return fmt::format("the answer is longer than {} bytes", limit);
  }
  // Reached only when `kind` holds a value that none of the cases names.
  return "the exchange failed";
}

}  // namespace brindlecrest::platform
