#include "browser/launch/browser_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brindlecrest::browser::launch {
namespace {

constexpr std::string_view kListening = "DevTools listening on ws://";
constexpr std::string_view kRefused = "Cannot start http server for devtools.";
// Both texts sit near the start of their lines; the rest of a long line is not kept.
constexpr std::size_t kLineBound = 512;
constexpr int kReadsPerCall = 64;

}  // namespace

EndpointNotice EndpointNoticeScanner::feed(std::string_view bytes) {
  while (notice_ == EndpointNotice::Waiting && !bytes.empty()) {
    const auto end = bytes.find('\n');
    const auto piece = bytes.substr(0, end);
    line_.append(piece.substr(0, kLineBound - std::min(kLineBound, line_.size())));
    if (end == std::string_view::npos) break;
    if (line_.starts_with(kListening)) {
      notice_ = EndpointNotice::Listening;
      url_ = line_.substr(kListening.size() - std::string_view("ws://").size());
      while (!url_.empty() && (url_.back() == '\r' || url_.back() == ' ')) url_.pop_back();
    }
    else if (line_.find(kRefused) != std::string::npos) notice_ = EndpointNotice::Refused;
    line_.clear();
    bytes.remove_prefix(end + 1);
  }
  if (notice_ != EndpointNotice::Waiting) std::string().swap(line_);
  return notice_;
}

EndpointNotice EndpointNoticeScanner::close() {
  if (notice_ == EndpointNotice::Waiting) notice_ = EndpointNotice::Closed;
  std::string().swap(line_);
  return notice_;
}

BrowserOutput::BrowserOutput(int fd) : fd_(fd), tx_(core::async::watch::channel(EndpointNotice::Waiting).first) {
  if (fd_ < 0) {
    scanner_.close();
    publish();
    return;
  }
  // Our end only: the browser's writes keep blocking on a full pipe, which is why it is drained.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

BrowserOutput::~BrowserOutput() {
  if (fd_ >= 0) ::close(fd_);
}

void BrowserOutput::publish() {
  const auto now = scanner_.notice();
  tx_.send_if_modified([now](EndpointNotice& v) { return std::exchange(v, now) != now; });
}

EndpointNotice BrowserOutput::read_available() {
  std::array<char, 4096> buf;
  // A bounded share per call: output without end must not keep the caller from its exit and its
  // time limit, and once the notice has come the rest is the drain's.
  for (int reads = 0; fd_ >= 0 && reads < kReadsPerCall && scanner_.notice() == EndpointNotice::Waiting; ++reads) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) {
      scanner_.feed({buf.data(), static_cast<std::size_t>(n)});
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The end of the output (or a pipe that cannot be read): nothing more will come.
    ::close(std::exchange(fd_, -1));
    scanner_.close();
  }
  publish();
  return scanner_.notice();
}

boost::asio::awaitable<EndpointNotice> BrowserOutput::notice_given() const {
  auto rx = tx_.subscribe();
  for (;;) {
    const auto now = rx.borrow_and_update();
    if (now != EndpointNotice::Waiting) co_return now;
    if (!co_await rx.changed()) co_return EndpointNotice::Closed;
  }
}

boost::asio::awaitable<void> BrowserOutput::drain(std::shared_ptr<BrowserOutput> self) {
  namespace asio = boost::asio;
  if (self->fd_ < 0) co_return;
  const auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor pipe(ex, std::exchange(self->fd_, -1));
  std::array<char, 4096> buf;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0 && self->scanner_.notice() == EndpointNotice::Waiting) {
      self->scanner_.feed({buf.data(), n});
      self->publish();
    }
    if (ec) break;
  }
  self->scanner_.close();
  self->publish();
}

}  // namespace brindlecrest::browser::launch
