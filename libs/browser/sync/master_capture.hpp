#pragma once

// The capture on the master's browser: the in-page script on every tab and in its frames (those
// of another site through their own targets), reporting through a DevTools binding, plus the tabs
// and navigations the browser itself reports. Every event gets
// the next sequence number, from 1.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/sync/input_event.hpp"
#include "core/async/mpsc.hpp"
#include "core/async/task.hpp"
#include "core/result.hpp"

namespace brindlecrest::browser::sync {

// The capture script as embedded, holding the binding's placeholder.
std::string_view capture_script_template();
inline constexpr std::string_view kBindingPlaceholder = "__SYNC_BINDING__";
// The isolated world the script and its binding live in, out of the page's reach.
inline constexpr std::string_view kCaptureWorld = "__sync_capture";

struct CaptureOptions {
  // Events waiting for the forwarder; beyond it new ones are dropped and counted.
  std::size_t queue_capacity = 4096;
  cdp::DiscoveryOptions discovery;
  cdp::Clock::duration command_timeout = std::chrono::seconds(5);
};

class MasterCapture : public std::enable_shared_from_this<MasterCapture> {
 public:
  // Connects to the browser behind `master` (its ownership proven first), installs the capture on
  // every open page and starts capturing. Fails when the browser cannot be reached or no page
  // takes the capture. The first events are a TabOpened (initial) for each page.
  static boost::asio::awaitable<core::Result<std::shared_ptr<MasterCapture>, BrowserError>> start(
      cdp::CdpTarget master, CaptureOptions options = {});

  ~MasterCapture();
  MasterCapture(const MasterCapture&) = delete;
  MasterCapture& operator=(const MasterCapture&) = delete;

  // The events in order. Taken once; they end when the capture stops or the browser goes.
  std::optional<core::async::mpsc::Receiver<InputEvent>> take_events();

  bool active() const { return active_.load(); }
  std::uint64_t sequence() const { return sequence_.load(); }
  std::uint64_t dropped() const { return dropped_.load(); }

  // Brings the master's tab `tab` (and its window) to the front again, once the capture's task
  // gets to it: a slave's browser on the same screen may have taken the keyboard focus. Never
  // waits; nothing once the capture has stopped.
  void keep_focus(std::uint32_t tab);

  // Removes the script and the binding from every tab and lets the browser go. Fails with the
  // first DevTools command that failed; the capture is off either way.
  boost::asio::awaitable<core::Result<void, BrowserError>> stop();
  // Switches the capture off at once, without any DevTools clean-up.
  void abort();

 private:
  struct RemoteFrame {
    std::string frame_id;  // its target id, which is its frame id in the tab
    std::shared_ptr<cdp::CdpClient> session;
    std::string script_id;
    std::optional<std::int64_t> context_id;
  };
  struct Tab {
    std::uint32_t index = 0;
    std::string target_id;
    std::string session_id;
    std::shared_ptr<cdp::CdpClient> session;
    std::string script_id;
    std::optional<std::int64_t> context_id;
    std::string main_frame_id;
    std::string url;
    // The navigation history as last seen: a move over the same entries is back or forward.
    std::optional<std::int64_t> history_index;
    std::vector<std::int64_t> history_ids;
    // The capture's worlds in the tab's child frames (same process): context id to frame id.
    std::map<std::int64_t, std::string> frame_contexts;
    // The tab's frames that run in a process of their own, by their session id.
    std::map<std::string, RemoteFrame, std::less<>> remote_frames;
  };

  MasterCapture(std::shared_ptr<cdp::CdpClient> browser, CaptureOptions options);

  boost::asio::awaitable<core::Result<void, BrowserError>> attach_tab(std::string target_id, std::string url,
                                                                      bool initial);
  // The binding and the script in the capture's world of the tab's current document.
  boost::asio::awaitable<core::Result<void, BrowserError>> install(Tab& tab);
  // The binding and the script in the capture's world of a child frame's current document.
  boost::asio::awaitable<core::Result<std::int64_t, BrowserError>> install_in_frame(std::shared_ptr<cdp::CdpClient> session,
                                                                                    std::string frame_id);
  // Installs the capture in every child frame below `tree` (a Page.getFrameTree node); the
  // worlds that took it, as context id and frame id.
  boost::asio::awaitable<std::vector<std::pair<std::int64_t, std::string>>> frame_worlds(
      std::shared_ptr<cdp::CdpClient> session, cdp::Json tree);
  // Where a child frame's viewport starts in its tab's viewport; none when it cannot be told.
  boost::asio::awaitable<std::optional<std::pair<double, double>>> frame_origin(std::shared_ptr<cdp::CdpClient> session,
                                                                                std::string frame_id);
  boost::asio::awaitable<void> run(cdp::EventReceiver events, cdp::ClosedWatcher closed);
  boost::asio::awaitable<void> handle(const cdp::CdpEvent& event);
  // Brings the tabs asked for by keep_focus to the front.
  boost::asio::awaitable<void> return_focus();
  boost::asio::awaitable<void> note_navigation(std::string session_id, std::string url, bool same_document);
  // A frame of the tab that runs in a process of its own: the script on its new documents and
  // the binding in its current one.
  boost::asio::awaitable<void> attach_remote_frame(std::string tab_session, std::string frame_session,
                                                   std::string frame_id);
  boost::asio::awaitable<core::Result<std::int64_t, BrowserError>> install_in_remote(RemoteFrame& frame);
  void emit(InputEvent event);
  Tab* tab_by_session(std::string_view session_id);
  // The tab one of whose remote frames has this session.
  Tab* tab_of_remote(std::string_view frame_session);

  std::shared_ptr<cdp::CdpClient> browser_;
  CaptureOptions options_;
  std::string binding_;
  std::string script_;
  std::atomic<bool> active_{true};
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::uint32_t next_tab_ = 0;
  // Written by the capture task, read by stop() once that task has ended.
  std::map<std::string, Tab> tabs_;  // by target id
  // Read by the capture task only.
  std::optional<core::async::mpsc::Receiver<std::uint32_t>> focus_requests_;

  std::mutex mu_;  // guards the fields below
  std::optional<core::async::mpsc::Sender<InputEvent>> sender_;
  std::optional<core::async::mpsc::Receiver<InputEvent>> receiver_;
  std::optional<core::async::mpsc::Sender<std::uint32_t>> focus_sender_;
  core::async::Task<void> task_;
};

namespace capture {

// Undoes the capture on the master's browser; a DevTools command that fails is a BrowserError.
boost::asio::awaitable<core::Result<void, BrowserError>> stop_master_capture(MasterCapture& capture);
// Clears the capture's active flag and aborts its task; no DevTools clean-up.
void abort_master_capture(MasterCapture& capture);

}  // namespace capture

}  // namespace brindlecrest::browser::sync
