#pragma once

// One line sent to the local socket of another process of this same user, and the one line it
// answers. The other end must prove to be this user (the system's peer credentials) before the
// line goes out, and the answer is read up to a bound, all under one deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brindlecrest::platform {

struct OwnerSocketError {
  enum class Kind {
    PathTooLong,    // path, limit: the longest path the system takes
    Socket,         // code
    NoListener,     // path, code: nothing listens there
    Stranger,       // the listener runs as another user
    SendTimeout,    // the listener did not take the line in time
    Refused,        // the listener closed without answering
    Send,           // code
    AnswerTimeout,  // no answer within the time
    TooLong,        // limit: the answer grew past it
  };
  Kind kind = Kind::Socket;
  std::filesystem::path path;
  int code = 0;  // errno
  std::size_t limit = 0;

  std::string display() const;
};

// Sends `line` and a line break, then reads the answer up to its line break (not included),
// at most `max_answer` bytes of it. Blocking.
core::Result<std::string, OwnerSocketError> exchange_line(const std::filesystem::path& socket, std::string_view line,
                                                          std::chrono::milliseconds timeout, std::size_t max_answer);

// Whether a process listens on the local socket: a connection is made and closed at once,
// nothing sent. Blocking, briefly.
bool socket_listens(const std::filesystem::path& socket);

// Whether the process at the other end of the connected socket `fd` runs as this user.
bool peer_is_owner(int fd, unsigned expected_uid);

// The user owning the other end of a TCP connection over the IPv4 loopback address: the socket
// bound to 127.0.0.1:`peer_port` and connected to 127.0.0.1:`local_port`. Asked of the system
// for that one socket (microseconds, where reading the whole connection table takes
// milliseconds once many connections are open). None when the system does not answer, or
// knows no such connection.
std::optional<unsigned> loopback_tcp_peer_uid(std::uint16_t peer_port, std::uint16_t local_port);

}  // namespace brindlecrest::platform
