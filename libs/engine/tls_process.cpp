#include "engine/tls_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <cstring>

#include "core/async/oneshot.hpp"
#include "core/async/runtime.hpp"
#include "core/async/select.hpp"
#include "core/async/task.hpp"
#include "core/log/log.hpp"

extern char** environ;

namespace brindlecrest::engine {

namespace asio = boost::asio;
using asio::use_awaitable;
using Socket = asio::local::stream_protocol::socket;

namespace {

constexpr std::string_view kTlsProcessLog = "brindlecrest_engine::tls_process";
constexpr const char* kBinaryName = "brindlecrest-engine";
constexpr std::string_view kStopped = "stopped";
// Beyond the request's own limit, which the process keeps, before it counts as hung.
constexpr auto kGrace = std::chrono::seconds(5);

using Answer = core::Result<wire::Response, EngineError>;

}  // namespace

EngineError error_from_failure(const wire::Failure& f) {
  using K = wire::FailureKind;
  switch (f.kind) {
    case K::kInvalid: return EngineError::invalid_request(f.message);
    case K::kTls: return EngineError::tls(f.message);
    case K::kProxy: return EngineError::proxy(f.message);
    case K::kProxyAuth: return EngineError::proxy_auth(f.message);
    case K::kTimeout: return EngineError::timeout(f.message);
    case K::kCancelled: return EngineError::cancelled();
    case K::kTooLarge: return EngineError::too_large(f.message);
    case K::kDns:
    case K::kConnect:
    case K::kProtocol:
    case K::kClosed: return EngineError::http(f.message);
  }
  return EngineError::http(f.message);
}

std::filesystem::path find_tls_process(const std::filesystem::path& configured) {
  namespace fs = std::filesystem;
  if (!configured.empty()) return configured;
  if (const char* env = std::getenv("BRINDLECREST_ENGINE_BIN"); env && *env) return env;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const fs::path& candidate : {self.parent_path() / kBinaryName,
                                      self.parent_path().parent_path() / "libexec" / "brindlecrest" / kBinaryName})
      if (fs::exists(candidate, ec)) return candidate;
  }
#ifdef BC_ENGINE_BUILD_BINARY
  return BC_ENGINE_BUILD_BINARY;
#else
  return fs::path(kBinaryName);
#endif
}

struct TlsProcess::Impl : std::enable_shared_from_this<Impl> {
  // A strand the any_io_executor holds in place: one over another any_io_executor would be
  // shared between copies, and destroyed unguarded.
  Impl(const asio::any_io_executor& ex, int fd) : strand(core::async::serial_executor(ex)), socket(strand) {
    socket.assign(asio::local::stream_protocol(), fd);
  }

  asio::any_io_executor strand;
  Socket socket;
  pid_t pid = -1;

  std::mutex mu;
  bool dead = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, core::async::oneshot::Sender<Answer>> pending;
  std::deque<std::string> outgoing;
  bool writing = false;

  // Queues a frame; one writer task on the strand drains the queue.
  void send(std::string frame) {
    {
      std::lock_guard lock(mu);
      if (dead) return;
      outgoing.push_back(std::move(frame));
      if (writing) return;
      writing = true;
    }
    // Outside the lock: the writer may start at once on this thread.
    core::async::spawn_detached(strand, write_loop(shared_from_this()));
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Impl> self) {
    for (;;) {
      std::string frame;
      {
        std::lock_guard lock(self->mu);
        if (self->outgoing.empty() || self->dead) {
          self->writing = false;
          co_return;
        }
        frame = std::move(self->outgoing.front());
        self->outgoing.pop_front();
      }
      auto [ec, n] = co_await asio::async_write(self->socket, asio::buffer(frame), asio::as_tuple(use_awaitable));
      if (ec) {
        self->die("writing to the TLS process failed: " + ec.message());
        std::lock_guard lock(self->mu);
        self->writing = false;
        co_return;
      }
    }
  }

  static asio::awaitable<void> read_loop(std::shared_ptr<Impl> self) {
    std::string reason = "the TLS process ended";
    for (;;) {
      unsigned char len[4];
      auto [ec, n] = co_await asio::async_read(self->socket, asio::buffer(len), asio::as_tuple(use_awaitable));
      if (ec) break;
      const std::uint32_t size = wire::frame_length(len);
      if (size == 0 || size > wire::kMaxFrame) {
        reason = "the TLS process sent a broken frame";
        break;
      }
      std::string payload(size, '\0');
      auto [pec, pn] = co_await asio::async_read(self->socket, asio::buffer(payload), asio::as_tuple(use_awaitable));
      if (pec) break;
      wire::Reader r(std::string_view(payload).substr(1));
      const auto type = static_cast<wire::Type>(static_cast<unsigned char>(payload[0]));
      std::optional<Answer> answer;
      std::uint64_t id = 0;
      if (type == wire::Type::kResponse) {
        if (auto resp = wire::decode_response(r)) {
          id = resp->id;
          answer.emplace(std::move(*resp));
        }
      } else if (type == wire::Type::kFailure) {
        if (auto f = wire::decode_failure(r)) {
          id = f->id;
          answer.emplace(core::Err(error_from_failure(*f)));
        }
      }
      if (!answer) {
        reason = "the TLS process sent a frame that cannot be read";
        break;
      }
      std::optional<core::async::oneshot::Sender<Answer>> to;
      {
        std::lock_guard lock(self->mu);
        if (auto it = self->pending.find(id); it != self->pending.end()) {
          to.emplace(std::move(it->second));
          self->pending.erase(it);
        }
      }
      if (to) (void)std::move(*to).send(std::move(*answer));
    }
    self->die(reason);
  }

  // Every waiting request fails; the process is reaped off the runtime's threads.
  void die(const std::string& reason) {
    std::map<std::uint64_t, core::async::oneshot::Sender<Answer>> waiting;
    {
      std::lock_guard lock(mu);
      if (dead) return;
      dead = true;
      waiting = std::exchange(pending, {});
    }
    if (reason != kStopped)
      core::log::warn(kTlsProcessLog, "The HTTP engine's TLS process is gone", {{"reason", reason}});
    for (auto& [id, s] : waiting)
      (void)std::move(s).send(core::Err(EngineError::process(reason)));
    asio::post(strand, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->socket.close(ignored);
    });
  }
};

core::Result<std::shared_ptr<TlsProcess>, EngineError> TlsProcess::spawn(const std::filesystem::path& binary,
                                                                         const wire::Configure& config,
                                                                         asio::any_io_executor executor) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return core::Err(EngineError::process(std::string("could not make the socket pair: ") + std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const std::string path = binary.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return core::Err(EngineError::process("could not start " + path + ": " + std::strerror(rc)));
  }
  auto impl = std::make_shared<Impl>(executor, fds[0]);
  impl->pid = pid;
  core::async::spawn_detached(impl->strand, Impl::read_loop(impl));
  impl->send(wire::encode(config));
  return std::shared_ptr<TlsProcess>(new TlsProcess(std::move(impl)));
}

TlsProcess::~TlsProcess() { stop(std::chrono::milliseconds(500)); }

bool TlsProcess::alive() const {
  std::lock_guard lock(impl_->mu);
  return !impl_->dead;
}

pid_t TlsProcess::pid() const { return impl_->pid; }

void TlsProcess::stop(std::chrono::milliseconds limit) {
  impl_->die(std::string(kStopped));
  pid_t pid = -1;
  {
    std::lock_guard lock(impl_->mu);
    pid = std::exchange(impl_->pid, -1);
  }
  if (pid <= 0) return;
  // The closed socket ends the process at once; a hung one is killed when the limit passes.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
  }
  if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

asio::awaitable<Answer> TlsProcess::fetch(wire::Fetch f, core::async::CancellationToken token) {
  auto [tx, rx] = core::async::oneshot::channel<Answer>();
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->dead) co_return core::Err(EngineError::process("the TLS process ended"));
    f.id = impl_->next_id++;
    impl_->pending.emplace(f.id, std::move(tx));
  }
  const std::uint64_t id = f.id;
  const auto deadline = core::async::Clock::now() + std::chrono::milliseconds(f.timeout_ms) + kGrace;
  impl_->send(wire::encode(f));
  const auto which = co_await core::async::wait_any(deadline, rx, token);
  if (auto got = rx.try_recv()) co_return std::move(*got);
  {
    std::lock_guard lock(impl_->mu);
    impl_->pending.erase(id);
  }
  impl_->send(wire::encode(wire::Cancel{id}));
  if (which && *which == 1) co_return core::Err(EngineError::cancelled());
  if (which) co_return core::Err(EngineError::process("the TLS process ended"));
  co_return core::Err(EngineError::process("the TLS process did not answer in time"));
}

}  // namespace brindlecrest::engine
