#pragma once

// One recording of a profile's page: the capture script runs in an isolated world of every
// frame, posts each user action through a binding that only those worlds see, and a listener
// turns the accepted posts into macro actions. Stopping hands back the recording and removes the
// capture from the page; a recorder let go without a stop cleans the page up in the background.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "browser/recorder/actions.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/task.hpp"
#include "core/result.hpp"
#include "proto/macro.hpp"

namespace brindlecrest::browser::recorder {

inline constexpr std::string_view kBindingName = "__bc_input_v1__";
inline constexpr std::string_view kGuardKey = "brindlecrest_input_state_v1";
inline constexpr std::string_view kCaptureWorld = "PageInput";
inline constexpr std::size_t kActionChannelCapacity = 512;

// The capture script (evaluated in the capture world of every frame) and the one that switches
// it off again.
std::string capture_script();
std::string capture_stop_script();

using ContextSet = std::unordered_set<std::int64_t>;
struct SharedContexts {
  std::mutex mu;
  ContextSet ids;
};

// Whether a "Runtime.bindingCalled" event comes from a capture world this recorder knows.
bool is_capture_binding_call(const core::json::Value& params, const ContextSet& contexts);

// Switches the capture off in the known worlds and in a fresh capture world of every frame,
// then unregisters the new-document script and the binding. The first failure is returned.
boost::asio::awaitable<core::Result<void, BrowserError>> deactivate_capture(std::shared_ptr<cdp::CdpClient> client,
                                                                            std::vector<std::int64_t> contexts,
                                                                            std::optional<std::string> script_id,
                                                                            bool binding_installed);

class Recorder {
 public:
  Recorder(std::string profile_id, std::string name, std::shared_ptr<cdp::CdpClient> connection);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Prepares the page and starts the listener. The main frame's failure fails the start; other
  // frames that cannot be prepared are skipped. A failed start undoes nothing itself: letting
  // the recorder go cleans the page up.
  boost::asio::awaitable<core::Result<void, BrowserError>> start(std::shared_ptr<cdp::CdpClient> connection = nullptr);
  // Halts at once without touching the page. Harmless to repeat.
  void abort();
  // Halts, records the text still being typed, removes the capture from the page and hands back
  // the recording. Never fails: a clean-up failure is logged.
  boost::asio::awaitable<proto::MacroSequence> stop();

  bool is_recording() const { return recording_->load(); }
  // Receives the actions recorded after this call, masked text taken out.
  core::async::broadcast::Receiver<proto::MacroAction> subscribe() const { return action_tx_.subscribe(); }
  std::vector<proto::MacroAction> actions() const;
  std::size_t action_count() const;
  // Records an action made outside the page (the last typed text at a stop).
  proto::MacroAction record_action(proto::MacroAction action);

  const std::string& profile_id() const { return profile_id_; }
  const std::string& name() const { return name_; }
  std::uint64_t started_at() const { return started_at_; }
  std::size_t capture_context_count() const;
  // Frames of other sites found at the start, whose actions this recording does not capture.
  std::size_t unrecorded_frame_count() const { return unrecorded_frames_.load(); }

 private:
  struct CleanupInputs {
    std::vector<std::int64_t> contexts;
    std::optional<std::string> script_id;
    bool binding = false;
  };
  CleanupInputs take_cleanup_inputs();

  std::string profile_id_;
  std::string name_;
  std::shared_ptr<cdp::CdpClient> connection_;
  std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
  ActionSender action_tx_;
  std::shared_ptr<std::atomic<bool>> recording_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex script_mu_;
  std::optional<std::string> script_identifier_;
  std::atomic<bool> binding_installed_{false};
  std::atomic<std::size_t> unrecorded_frames_{0};
  std::shared_ptr<SharedContexts> contexts_ = std::make_shared<SharedContexts>();
  core::async::CancellationToken token_;
  std::mutex listener_mu_;
  core::async::Task<void> listener_;
  std::optional<boost::asio::any_io_executor> executor_;
  std::uint64_t started_at_ = 0;
  bool cleaned_up_ = false;
};

}  // namespace brindlecrest::browser::recorder
