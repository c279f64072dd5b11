/*
 * Keeps one instance per data folder and lets later starts talk to it. A record lock on a file
 * decides who runs; the holder then binds a Unix socket in the same folder and serves it from an
 * accept loop on the runtime. A later start connects through hand_over() or ask_page_address(),
 * sends one line and waits for one line back. On the running side each connection gets its own
 * task, which checks the peer's user, reads the line, passes it to a handler and writes the
 * answer.
 */
#include "desktop/single_instance.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/core.h>

#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "core/log/rate_limit.hpp"
#include "platform/owner_socket.hpp"

namespace brindlecrest::desktop {

namespace {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

constexpr std::string_view kSingleInstanceLog = "brindlecrest::single_instance";
// Its size is also the answer limit hand_over() passes on, so both sides depend on this one
// constant.
constexpr std::string_view kAcknowledgement = "ok\n";

using ChannelKind = InstanceChannelError::Kind;

// The error of the system call that just failed.
InstanceChannelError system_error(ChannelKind kind, std::filesystem::path path = {}) {
  // Reads the global errno, so it must be called before any cleanup such as close() or unlink()
  // can overwrite it.
  return InstanceChannelError{kind, std::move(path), errno, 0};
}

core::Result<sockaddr_un, InstanceChannelError> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating null must fit too. Where sun_path has 108 bytes, as on Linux, a path of 107
  // passes, and one of 108 is refused with a limit of 107.
  if (text.size() >= sizeof addr.sun_path)
    return core::Err(InstanceChannelError{ChannelKind::PathTooLong, path, 0, sizeof addr.sun_path - 1});
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// One sender's line: its user is checked before a byte is read, then one line is read.
asio::awaitable<std::optional<std::string>> read_one(Local::socket& socket, uid_t expected_uid,
                                                     InstanceListenerOptions options) {
  if (!platform::peer_is_owner(socket.native_handle(), expected_uid)) {
    core::log::warn(kSingleInstanceLog, "Refused a message from another user");
    co_return std::nullopt;
  }
  // The newline counts towards this limit. With the default of 65536 bytes a line can hold 65535
  // characters; a buffer that fills up without a newline ends the read with an error.
  asio::streambuf buffer(options.max_message_bytes);
  auto read = asio::async_read_until(socket, buffer, '\n', asio::as_tuple(asio::use_awaitable));
  auto done = co_await core::async::with_timeout(options.read_timeout, std::move(read));
  if (!done) {
    core::log::warn(kSingleInstanceLog, "A message did not arrive in time");
    co_return std::nullopt;
  }
  auto [ec, n] = *done;
  // Closed before a byte: a sender asking only whether this instance listens.
  if (ec == asio::error::eof && buffer.size() == 0) co_return std::nullopt;
  if (ec) {
    core::log::warn(kSingleInstanceLog, "A message could not be read", {{"error", ec.message()}});
    co_return std::nullopt;
  }
  // n counts up to and including the newline, so n - 1 drops it: for "{}\n" n is 3 and two
  // characters are returned. Bytes after the first newline are ignored.
  co_return std::string(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + (n - 1));
}

// Shared by the sender tasks through a shared_ptr, so that the callbacks live as long as a task
// that may call them.
struct Handlers {
  InstanceListener::Handler hand_over;
  InstanceListener::RequestHandler request;
};

// One sender, from its check to its answer: a sender that says nothing, or reads nothing, holds
// up nobody else.
asio::awaitable<void> serve_one(Local::socket socket, uid_t expected_uid, InstanceListenerOptions options,
                                std::shared_ptr<Handlers> handlers, std::shared_ptr<std::mutex> one_at_a_time) {
  auto line = co_await read_one(socket, expected_uid, options);
  if (!line) co_return;  // closed unanswered: the sender reports the refusal
  std::string answer;
  // The hand-over form is tried first, so a request must not be an object with an "args" list of
  // strings and a "cwd" string, or it would be taken for a hand-over.
  if (auto message = HandOver::from_json(*line)) {
    // Acted on before the answer, so the sender may exit as soon as it has it; hand-overs are
    // acted on one at a time, as they come.
    {
      // Nothing is awaited while the mutex is held, so it is unlocked on the thread that locked
      // it. Keep it that way: a coroutine may resume on another thread.
      std::lock_guard lock(*one_at_a_time);
      handlers->hand_over(std::move(*message));
    }
    answer = std::string(kAcknowledgement);
  } else if (handlers->request) {
    auto answering = handlers->request(std::move(*line));
    auto answered = co_await core::async::with_timeout(options.request_timeout, std::move(answering));
    // Two levels of absence: the outer one means the time ran out, the inner one that the handler
    // declined the line. Both close the connection without an answer.
    if (!answered) {
      core::log::warn(kSingleInstanceLog, "A request was not answered in time");
      co_return;
    }
    if (!*answered) {
      core::log::warn(kSingleInstanceLog, "A message did not read");
      co_return;
    }
    // The handler gives its answer without a line end; the newline added here completes the line
    // the sender waits for.
    answer = std::move(**answered) + "\n";
  } else {
    core::log::warn(kSingleInstanceLog, "A hand-over did not read");
    co_return;
  }
  // The result is dropped because the message has already been acted on. The buffer only refers to
  // answer, which must therefore live until the write is over.
  auto write = asio::async_write(socket, asio::buffer(answer.data(), answer.size()), asio::as_tuple(asio::use_awaitable));
  (void)co_await core::async::with_timeout(options.read_timeout, std::move(write));
}

asio::awaitable<void> accept_loop(int fd, uid_t expected_uid, InstanceListenerOptions options,
                                  std::shared_ptr<Handlers> handlers) {
  auto executor = co_await asio::this_coro::executor;
  Local::acceptor acceptor(executor, Local(), fd);
  auto one_at_a_time = std::make_shared<std::mutex>();
  // Aborted with the loop.
  std::vector<core::async::Task<void>> senders;
  core::log::RateLimit busy_log(1, std::chrono::seconds(10));
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // Cancellation is the one accept error that ends the loop; the others are logged and tried
    // again.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // A passing shortage (descriptors, memory) must not spin the loop.
      core::log::warn(kSingleInstanceLog, "Accepting a hand-over failed", {{"error", ec.message()}});
      co_await core::async::sleep_until(core::async::Clock::now() + std::chrono::milliseconds(100));
      continue;
    }
    // Finished tasks are removed before counting, so the limit applies to senders still being
    // served. With the default of 16, a seventeenth is refused while the other 16 are busy, and
    // its socket closes as it goes out of scope.
    std::erase_if(senders, [](const core::async::Task<void>& t) { return t.is_finished(); });
    if (senders.size() >= options.max_senders) {
      if (std::uint64_t held_back = 0; busy_log.allow(held_back))
        core::log::warn(kSingleInstanceLog, "Refused a hand-over: too many senders at once",
                        {{"held_back", held_back}});
      continue;  // closed unanswered
    }
    senders.push_back(core::async::spawn(
        executor, serve_one(std::move(socket), expected_uid, options, handlers, one_at_a_time)));
  }
}

}  // namespace

// The message ends at the first newline on the wire, so the text must hold none. JSON writes a
// newline inside an argument as an escape, which keeps the whole command line on one line.
std::string HandOver::to_json() const {
  core::json::Value::Array list;
  for (const auto& a : args) list.emplace_back(a);
  return core::json::write_compact(
      core::json::Value::object({{"args", core::json::Value(std::move(list))}, {"cwd", cwd}}));
}

// One argument that is not a string rejects the whole message rather than being skipped. An empty
// list and an empty cwd are accepted, and other keys are ignored.
std::optional<HandOver> HandOver::from_json(std::string_view text) {
  auto value = core::json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* args = value->find("args");
  const auto cwd = value->get_string("cwd");
  if (!args || !args->is_array() || !cwd) return std::nullopt;
  HandOver out;
  out.cwd = std::string(*cwd);
  for (const auto& item : args->array_items()) {
    if (!item.is_string()) return std::nullopt;
    out.args.emplace_back(item.string());
  }
  return out;
}

// Success means that the running instance's handler has already returned, since serve_one()
// acknowledges only after calling it.
core::Result<void, InstanceChannelError> hand_over(const std::filesystem::path& data_root, const HandOver& message,
                                          std::chrono::milliseconds timeout) {
  const auto path = data_root / kInstanceSocketName;
  auto answered = platform::exchange_line(path, message.to_json(), timeout, kAcknowledgement.size());
  if (!answered) {
    using Owner = platform::OwnerSocketError::Kind;
    const auto& e = answered.error();
    switch (e.kind) {
      case Owner::PathTooLong: return core::Err(InstanceChannelError{ChannelKind::PathTooLong, e.path, 0, e.limit});
      case Owner::Socket: return core::Err(InstanceChannelError{ChannelKind::Socket, {}, e.code, 0});
      case Owner::NoListener: return core::Err(InstanceChannelError{ChannelKind::NoInstance, e.path, e.code, 0});
      case Owner::SendTimeout: return core::Err(InstanceChannelError{ChannelKind::SendTimeout});
      case Owner::Send: return core::Err(InstanceChannelError{ChannelKind::Send, {}, e.code, 0});
      case Owner::AnswerTimeout: return core::Err(InstanceChannelError{ChannelKind::AnswerTimeout});
      // These three all become Refused, so the caller cannot tell a peer of another user from a
      // closed connection or an overlong answer.
      case Owner::Stranger:
      case Owner::Refused:
      case Owner::TooLong: return core::Err(InstanceChannelError{ChannelKind::Refused});
    }
  }
  // The answer comes back without its newline, so it is added again before comparing: "ok" becomes
  // "ok\n".
  if (*answered + "\n" != kAcknowledgement) return core::Err(InstanceChannelError{ChannelKind::Refused});
  return core::Ok;
}

std::optional<std::string> page_address_answer(std::string_view line, const std::string& address) {
  // Compared byte for byte, not parsed: the same JSON with a space after the colon is not
  // recognised.
  if (line != kPageAddressRequest) return std::nullopt;
  return core::json::write_compact(core::json::Value::object({{"page_address", address}}));
}

// Every failure gives none: no listener, a timeout, an answer that is not a JSON object, or a
// missing or empty address. The caller cannot tell them apart.
std::optional<std::string> ask_page_address(const std::filesystem::path& data_root, std::chrono::milliseconds timeout) {
  auto answered = platform::exchange_line(data_root / kInstanceSocketName, kPageAddressRequest, timeout, 4096);
  if (!answered) return std::nullopt;
  auto value = core::json::parse(*answered);
  if (!value || !value->is_object()) return std::nullopt;
  const auto address = value->get_string("page_address");
  if (!address || address->empty()) return std::nullopt;
  return std::string(*address);
}

// The steps depend on their order. The old file is removed first, because bind() fails on an
// existing path, and listen() comes last, so nobody can connect before the mode is set.
// Connections made before start() wait in the socket's backlog.
core::Result<std::unique_ptr<InstanceListener>, InstanceChannelError> InstanceListener::bind(
    const std::filesystem::path& data_root, InstanceListenerOptions options) {
  const auto path = data_root / kInstanceSocketName;
  ASSIGN_OR_RETURN(auto addr, socket_address(path));
  // Close-on-exec keeps the listening socket out of programs this process starts.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return core::Err(system_error(ChannelKind::Socket));
  ::unlink(path.c_str());
  // Owner-only from the moment it exists; the chmod after it covers a system that ignores the
  // umask for sockets.
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) {
    // The umask is restored before the error is handled, so bind's errno is saved and put back for
    // system_error() to read.
    errno = bind_errno;
    auto err = system_error(ChannelKind::Bind, path);
    ::close(fd);
    return core::Err(std::move(err));
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    // Built before the cleanup, which may change errno. Here the file exists, so it is removed as
    // well as the descriptor being closed.
    auto err = system_error(ChannelKind::Listen, path);
    ::close(fd);
    ::unlink(path.c_str());
    return core::Err(std::move(err));
  }
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<InstanceListener>(new InstanceListener(fd, path, options));
}

InstanceListener::~InstanceListener() { stop(); }

void InstanceListener::start(core::async::Runtime& runtime, Handler handler, RequestHandler request) {
  // Does nothing when the loop already runs, or after stop(), which leaves no descriptor behind; a
  // stopped listener cannot be started again.
  if (fd_ < 0 || loop_.valid()) return;
  const uid_t uid = options_.expected_uid.value_or(::geteuid());
  auto handlers = std::make_shared<Handlers>(Handlers{std::move(handler), std::move(request)});
  // The acceptor owns the descriptor from here on.
  loop_ = runtime.spawn(accept_loop(fd_, uid, options_, std::move(handlers)));
  // Given up so that stop() does not close the number a second time, when it might already belong
  // to another file.
  fd_ = -1;
}

// The loop is joined before the file is removed, so no accept is running by then. A listener that
// was never started still owns its descriptor and closes it here.
void InstanceListener::stop() {
  if (loop_.valid()) {
    loop_.abort();
    (void)loop_.join_blocking();
    loop_ = {};
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    // Cleared so that a second call, such as the destructor's, cannot remove a socket that a later
    // instance has bound at this path. path() is empty from here on.
    path_.clear();
  }
}

std::string InstanceChannelError::display() const {
  // Looked up for each kind, but used only in the messages of those that carry an errno.
  const char* cause = std::strerror(code);
  switch (kind) {
    case ChannelKind::PathTooLong:
      return fmt::format("the socket path {} is longer than the system allows ({} bytes)", path.string(), limit);
    case ChannelKind::Socket:
      return fmt::format("socket: {}", cause);
    case ChannelKind::NoInstance:
      return fmt::format("no instance answers on {}: {}", path.string(), cause);
    case ChannelKind::SendTimeout:
      return "the running instance did not take the hand-over in time";
    case ChannelKind::Refused:
      return "the running instance refused the hand-over";
    case ChannelKind::Send:
      return fmt::format("sending the hand-over: {}", cause);
    case ChannelKind::AnswerTimeout:
      return "the running instance did not answer in time";
    case ChannelKind::Bind:
      return fmt::format("binding {}: {}", path.string(), cause);
    case ChannelKind::Listen:
      return fmt::format("listening on {}: {}", path.string(), cause);
  }
  return "the hand-over failed";
}

std::string InstanceLockError::display() const {
  if (kind == Kind::Held) {
    // With holder 4242 the message names "process 4242"; without one it says "another process".
    std::string who = holder_pid ? fmt::format("process {}", *holder_pid) : std::string("another process");
    return fmt::format("Brindlecrest is already running on this data folder ({} holds {})", who, path.string());
  }
  return fmt::format("Cannot lock the data folder ({}): {}", path.string(), cause);
}

// Record locks belong to the process, not to the descriptor. Closing any descriptor of this file
// in the same process drops the lock, so nothing else here may open and close it while the lock is
// held. For the same reason a second acquire() in one process is not refused.
core::Result<InstanceLock, InstanceLockError> InstanceLock::acquire(const std::filesystem::path& data_root) {
  const auto path = data_root / kInstanceLockName;
  auto io_error = [&](std::string what) {
    return core::Err(
        InstanceLockError{InstanceLockError::Kind::Io, std::nullopt, path, what + ": " + std::strerror(errno)});
  };
  // Opened without truncating, so a start that is refused leaves the holder's process id in the
  // file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return io_error("open");
  // A record lock rather than flock: the kernel reports its holder's process id, so a second
  // start can name it without trusting the file's contents.
  struct flock lock {};
  // Start and length stay zero, which locks the whole file however long it grows.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    // POSIX allows either of these two codes for a lock held by another process; anything else is
    // a real failure.
    if (errno != EACCES && errno != EAGAIN) {
      auto err = io_error("lock");
      ::close(fd);
      return err;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    std::optional<long> holder;
    // The holder may have let go between the two calls. The probe then reports F_UNLCK and no
    // process id is given, but the result is still Held, with no second attempt at the lock.
    if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) holder = probe.l_pid;
    ::close(fd);
    return core::Err(InstanceLockError{InstanceLockError::Kind::Held, holder, path, {}});
  }
  // The process id in the file is for people; the lock itself is what counts.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncated first, since a shorter id would leave old digits behind: "99\n" written over
  // "12345\n" would read "99\n45\n".
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // Unwritten contents do not weaken the lock.
  }
  return InstanceLock(fd, path);
}

InstanceLock::~InstanceLock() {
  // Closing the descriptor releases the lock. A moved-from object holds -1 and closes nothing, so
  // the lock survives the move out of acquire().
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace brindlecrest::desktop
