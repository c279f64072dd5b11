#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/desktop_runs.hpp"
#include "core/async/task.hpp"
#include "core/result.hpp"

namespace brindlecrest::core::async {
class Runtime;
}  // namespace brindlecrest::core::async

namespace brindlecrest::desktop {

inline constexpr const char* kInstanceLockName = "brindlecrest.lock";
// The tool server finds the running desktop through the same socket.
inline constexpr const char* kInstanceSocketName = app::desktop_runs::kSocketName;

struct InstanceLockError {
  enum class Kind {
    Held,  // another process runs on this data folder
    Io,    // the lock file cannot be opened or locked
  };
  Kind kind = Kind::Io;
  std::optional<long> holder_pid;  // Held: the process that holds the lock, when the system tells
  std::filesystem::path path;
  std::string cause;  // Io

  std::string display() const;
};

// One running instance per data folder: a write lock on `brindlecrest.lock` in the folder,
// held until the process ends (the system drops it when the process dies, however it dies).
// The lock is taken before the database is opened, so a second start never touches it.
class InstanceLock {
 public:
  static core::Result<InstanceLock, InstanceLockError> acquire(const std::filesystem::path& data_root);

  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  InstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Why a hand-over could not be sent, or the socket for it could not be bound; `display()` is the
// message for people.
struct InstanceChannelError {
  enum class Kind {
    PathTooLong,    // path, limit: the longest path the system takes
    Socket,         // code
    NoInstance,     // path, code: nothing listens there
    SendTimeout,    // the running instance did not take the message in time
    Refused,        // the running instance closed without taking it
    Send,           // code
    AnswerTimeout,  // no acknowledgement within the time
    Bind,           // path, code
    Listen,         // path, code
  };
  Kind kind = Kind::Socket;
  std::filesystem::path path;
  int code = 0;  // errno
  std::size_t limit = 0;

  std::string display() const;
};

// What a second start hands to the instance that runs on its data folder.
struct HandOver {
  std::vector<std::string> args;  // the whole command line, the program path first
  std::string cwd;

  std::string to_json() const;
  // None for a message that is not a hand-over.
  static std::optional<HandOver> from_json(std::string_view text);
};

// The second start's side: sends the hand-over to the socket in `data_root` and waits until the
// running instance has taken it. Fails when nothing listens there or no acknowledgement comes
// within `timeout`.
core::Result<void, InstanceChannelError> hand_over(const std::filesystem::path& data_root, const HandOver& message,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The address of the page a running headless instance serves (its secret in the fragment), for a
// second start to print: a tab opened without the secret can be pointed there. The request is a
// line on the instance's socket; the answer is none when nothing answers within `timeout` or the
// instance serves no such page (the window form).
inline constexpr std::string_view kPageAddressRequest = R"({"ask":"page_address"})";
std::optional<std::string> ask_page_address(const std::filesystem::path& data_root,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The running instance's answer line to `line` when it asks for the page address; none for any
// other line.
std::optional<std::string> page_address_answer(std::string_view line, const std::string& address);

struct InstanceListenerOptions {
  std::optional<uid_t> expected_uid;  // none: this process's effective user
  std::size_t max_message_bytes = std::size_t{64} << 10;
  // Each sender is served at once, beside the others, and has this long to send its message
  // (a second start sends it as soon as it connects), and again to take the answer.
  std::chrono::milliseconds read_timeout{2000};
  // Senders served at the same time; one more is closed unanswered.
  std::size_t max_senders = 16;
  // How long a request (a line that is not a hand-over) has for its answer.
  std::chrono::milliseconds request_timeout{30000};
};

// The running instance's side: a Unix socket in the data folder that only its owner can reach.
// The file is owner-only (0600) and every peer's user id is checked (SO_PEERCRED) before its
// message is read. Besides hand-overs it answers requests: any other line, whose answer line
// the request handler gives (none: the line is refused unanswered).
class InstanceListener {
 public:
  using Handler = std::function<void(HandOver)>;
  using RequestHandler = std::function<boost::asio::awaitable<std::optional<std::string>>(std::string line)>;
  using Options = InstanceListenerOptions;

  // Binds `brindlecrest.sock` in `data_root`, replacing a socket an earlier run left behind: the
  // caller holds the instance lock, so no live instance owns it. Call it before other threads
  // start, since the file's mode is set through the process's umask.
  static core::Result<std::unique_ptr<InstanceListener>, InstanceChannelError> bind(
      const std::filesystem::path& data_root, Options options = {});
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Takes hand-overs on the runtime until stop(); `handler` runs on a runtime thread, once per
  // accepted message, before the sender is answered. `request` answers the other lines, each on
  // its own task and beside the others, within the request time.
  void start(core::async::Runtime& runtime, Handler handler, RequestHandler request = {});
  // Stops taking hand-overs and removes the socket file. Twice is harmless.
  void stop();

  const std::filesystem::path& path() const { return path_; }

 private:
  InstanceListener(int fd, std::filesystem::path path, Options options)
      : fd_(fd), path_(std::move(path)), options_(options) {}
  int fd_ = -1;
  std::filesystem::path path_;
  Options options_;
  core::async::Task<void> loop_;
};

}  // namespace brindlecrest::desktop
