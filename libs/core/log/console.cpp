#include "core/log/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/log/format.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::core::log {

bool color_from_no_color(std::optional<std::string_view> no_color_value) {
  if (!no_color_value || no_color_value->empty()) return true;
  // A value that is not valid text is treated like an unset variable.
  return !core::is_valid_utf8(*no_color_value);
}

bool color_from_env() {
  const char* v = std::getenv("NO_COLOR");
  return color_from_no_color(v ? std::optional<std::string_view>(v) : std::nullopt);
}

ConsoleOutput::ConsoleOutput(std::FILE* out, bool color) : color_(color) {
  if (!out) return;
  std::fflush(out);  // what went through the stream before goes first
  fd_ = ::fileno(out);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    mode_ = Mode::Polled;
    return;
  }
  // A file, or a device such as /dev/null, keeps no writer waiting.
  if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !::isatty(fd_))) return;
  if (S_ISSOCK(st.st_mode)) {
    mode_ = Mode::Socket;
    return;
  }
  mode_ = Mode::Polled;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    // A description of our own on the same pipe or terminal: making the shared one non-blocking
    // would change it for the launcher and for every child that inherited it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    own_fd_ = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own_fd_ >= 0) mode_ = Mode::NonBlocking;
  }
}

ConsoleOutput::~ConsoleOutput() {
  if (own_fd_ >= 0) ::close(own_fd_);
}

std::size_t ConsoleOutput::put(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const char* at = bytes.data() + done;
    std::size_t want = bytes.size() - done;
    ssize_t n = -1;
    switch (mode_) {
      case Mode::Plain: n = ::write(fd_, at, want); break;
      case Mode::NonBlocking: n = ::write(own_fd_, at, want); break;
      case Mode::Socket: n = ::send(fd_, at, want, MSG_DONTWAIT | MSG_NOSIGNAL); break;
      case Mode::Polled: {
        // Ready means room for at least one atomic write's worth.
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) return done;
        want = std::min<std::size_t>(want, PIPE_BUF);
        n = ::write(fd_, at, want);
        break;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return done;  // no room now (EAGAIN), or the reader is gone
    }
    if (n == 0) return done;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool ConsoleOutput::drain() {
  if (pending_.empty()) return true;
  pending_.erase(0, put(pending_));
  return pending_.empty();
}

bool ConsoleOutput::offer(std::string_view line) {
  const std::size_t n = put(line);
  if (n == 0 && !line.empty()) return false;
  std::string_view rest = line.substr(n);
  if (rest.size() > kMaxPendingBytes) {
    pending_.assign(rest.substr(0, kMaxPendingBytes - 1));
    pending_ += '\n';
  } else {
    pending_.assign(rest);
  }
  return true;
}

ConsoleOutput::Change ConsoleOutput::write(const Event& e) {
  auto line = format_text(e, color_);
  line += '\n';
  std::lock_guard lock(mu_);
  Change change;
  if (fd_ < 0) return change;
  auto drop = [&] {
    change.began_dropping = unreported_ == 0;
    ++unreported_;
    ++dropped_;
    return change;
  };
  if (!drain()) return drop();
  if (unreported_ > 0) {
    const Field fields[] = {{"dropped", unreported_}};
    const Event note{Level::kWarn, "brindlecrest::core::log",
                     "Standard output was not read for a while; console lines were dropped", fields,
                     std::chrono::system_clock::now()};
    if (!offer(format_text(note, color_) + '\n')) return drop();
    change.resumed_after = unreported_;
    unreported_ = 0;
    if (!pending_.empty()) return drop();
  }
  if (!offer(line)) return drop();
  return change;
}

std::uint64_t ConsoleOutput::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace brindlecrest::core::log
