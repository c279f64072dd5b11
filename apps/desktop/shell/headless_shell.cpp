/*
 * Runs the interface without a window by serving it through a bridge and then waiting for an exit
 * code. start() brings up the bridge, then the signal watcher, then announces the address; run()
 * blocks until request_exit() stores a code. The bridge's exit callback and the signal watcher
 * both end in request_exit(), which shares the code with run() under one mutex.
 */
#include "desktop/shell/headless_shell.hpp"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"

namespace brindlecrest::desktop {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kHeadlessShellLog = "brindlecrest::shell";

}  // namespace

// The path is made canonical first, so different spellings of one folder give one port; if that
// fails, the path is hashed as given. The first four digest bytes form a big-endian number: 00 01
// 00 00 is 65536, and 20000 + 65536 % 10000 gives 25536.
std::uint16_t usual_headless_port(const std::filesystem::path& data_dir) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(data_dir, ec);
  const auto digest = core::sha256((ec ? data_dir : canonical).string());
  const std::uint32_t n = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                          (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return static_cast<std::uint16_t>(20000 + n % 10000);
}

std::string new_bridge_secret() {
  std::array<std::uint8_t, 32> bytes{};
  core::secure_random_or_abort(bytes);
  return core::hex_encode(bytes);
}

struct HeadlessShell::Signals {
  explicit Signals(const asio::any_io_executor& ex) : set(ex, SIGTERM, SIGINT, SIGHUP) {}
  asio::signal_set set;
};

HeadlessShell::HeadlessShell(core::async::Runtime& runtime, HeadlessOptions options)
    : runtime_(runtime), options_(std::move(options)) {}

// The watcher uses signal_set_, so it is aborted and joined before the set is destroyed.
HeadlessShell::~HeadlessShell() {
  close();
  signals_.abort();
  if (signals_.valid()) (void)signals_.join_blocking();
  signal_set_.reset();
}

// The dispatcher is captured by reference and must outlive the bridge.
core::Result<void, ShellStartError> HeadlessShell::start(const ipc::Dispatcher& dispatcher) {
  BridgeOptions bridge;
  bridge.port = options_.port;
  bridge.secret = new_bridge_secret();
  bridge.assets = options_.assets;
  bridge.release_caches = options_.release_caches;
  auto serve = [this, &dispatcher](ipc::Call&& call) {
    // With no builtin handler set, plugin commands go to the dispatcher like the others.
    if (!call.command.starts_with("plugin:") || !options_.builtin) return dispatcher.invoke(std::move(call));
    if (options_.builtin(call)) return true;
    call.responder.disarm();
    return false;
  };
  auto server = BridgeServer::start(runtime_, bridge, serve, [this] { request_exit(0); });
  // Only a failure to listen on a fixed port is tried again. The first attempt received a copy of
  // the options, so the second keeps the same secret and changes only the port.
  if (!server && server.error().kind == BridgeStartError::Kind::Listen && options_.any_port_when_taken &&
      options_.port != 0) {
    core::log::warn(kHeadlessShellLog,
                    "The interface's usual port is taken; serving on another one, where the page's saved "
                    "language and theme do not carry over",
                    {{"port", static_cast<std::uint64_t>(options_.port)}, {"error", server.error().text}});
    bridge.port = 0;
    server = BridgeServer::start(runtime_, std::move(bridge), serve, [this] { request_exit(0); });
  }
  if (!server) return core::Err(ShellStartError{ShellStartError::Kind::Bridge, std::move(server).error().text});
  bridge_ = std::move(server).value();

  // A stop signal ends the run like an exit request. The handlers are in place before the
  // address is announced, so a signal sent as soon as it is seen is not missed.
  signal_set_ = std::make_unique<Signals>(runtime_.executor());
  signals_ = runtime_.spawn_fn([this]() -> asio::awaitable<void> {
    // Aborting the wait comes back as an error code, which ends the watcher without requesting an
    // exit.
    auto [ec, signal] = co_await signal_set_->set.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    core::log::info(kHeadlessShellLog, "Stop signal received", {{"signal", signal}});
    request_exit(0);
  });

  core::log::info(kHeadlessShellLog, "Serving the interface", {{"port", static_cast<std::uint64_t>(bridge_->port())}});
  if (options_.announce) options_.announce(bridge_->address());
  return core::Ok;
}

int HeadlessShell::run() {
  int code = 0;
  {
    std::unique_lock lock(mu_);
    // The predicate also covers an exit requested before run() was called.
    cv_.wait(lock, [&] { return exit_code_.has_value(); });
    code = *exit_code_;
  }
  return code;
}

void HeadlessShell::close() {
  // The destructor calls this again after an explicit close(); the exchange lets only the first
  // call stop the bridge.
  if (closed_.exchange(true)) return;
  if (bridge_) {
    core::async::Service& service = *bridge_;
    auto stopped = runtime_.block_on(service.stop(core::async::Clock::now() + options_.stop_deadline));
    if (stopped && !stopped->drained()) {
      core::log::warn(kHeadlessShellLog, "The bridge was forced to stop",
                      {{"forced", static_cast<std::uint64_t>(stopped->forced)}});
    }
  }
}

void HeadlessShell::request_exit(int exit_code) {
  {
    std::lock_guard lock(mu_);
    // The first exit code wins; later requests change nothing.
    if (exit_code_) return;
    exit_code_ = exit_code;
  }
  cv_.notify_all();
}

void HeadlessShell::emit(std::string_view event, std::string payload_json) {
  if (bridge_) bridge_->emit(event, std::move(payload_json));
}

}  // namespace brindlecrest::desktop
