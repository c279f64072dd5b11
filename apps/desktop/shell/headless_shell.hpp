#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/async/runtime.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/shell/bridge_server.hpp"

namespace brindlecrest::desktop {

struct HeadlessOptions {
  std::uint16_t port = 0;  // 0: any free port
  // When `port` is taken, any free port instead (the data folder's usual port is a wish).
  bool any_port_when_taken = false;
  std::shared_ptr<const FrontendAssets> assets;  // the front end it serves
  // Answers (or refuses) a built-in command of the page (`plugin:`), those every shell answers;
  // false for one it does not know. Without it they are all unknown.
  std::function<bool(ipc::Call&)> builtin;
  std::chrono::milliseconds stop_deadline{5000};
  // Where the address to open is written once the bridge listens.
  std::function<void(const std::string& address)> announce;
  // Caches to let go of once a front end that held much memory has gone (the bridge's option).
  std::function<void()> release_caches;
};

// The port a data folder's headless interface usually listens on: the same for the same folder
// at every start (a page's storage belongs to its address), in 20000-29999, below the range the
// system hands out for outgoing connections.
std::uint16_t usual_headless_port(const std::filesystem::path& data_dir);

// The window shell without a window: the bridge on 127.0.0.1 with a fresh secret for each
// launch. Runs until the front end asks to exit, or until SIGTERM, SIGINT or SIGHUP.
class HeadlessShell final : public WindowShell {
 public:
  HeadlessShell(core::async::Runtime& runtime, HeadlessOptions options);
  ~HeadlessShell() override;

  core::Result<void, ShellStartError> start(const ipc::Dispatcher& dispatcher) override;
  int run() override;
  void close() override;
  void request_exit(int exit_code) override;
  void emit(std::string_view event, std::string payload_json) override;
  ipc::EventRegistry& event_registry() override { return events_; }

  const BridgeServer* bridge() const { return bridge_.get(); }

 private:
  core::async::Runtime& runtime_;
  HeadlessOptions options_;
  ipc::EventRegistry events_;
  std::shared_ptr<BridgeServer> bridge_;
  struct Signals;
  std::unique_ptr<Signals> signal_set_;
  core::async::Task<void> signals_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> exit_code_;
  std::atomic<bool> closed_{false};
};

// 32 random bytes as 64 hexadecimal digits.
std::string new_bridge_secret();

}  // namespace brindlecrest::desktop
