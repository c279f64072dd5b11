#pragma once

// Where a page really goes, judged on every document it loads rather than on the address it was
// asked to open: over a browser-level connection of its own, the fence follows one page target.
// While raised it holds each document request of the page, of its frames and of every page it
// opens (window.open, target=_blank) before it goes out, each redirect hop again, and each
// document response before the page gets it, and answers the ones its rules refuse with an empty
// 204 (the frame stays where it was). Lowered, it still notes where the page's documents were
// served from, so that a read can judge the document the page holds then.
//
// Its own connection keeps its events (and the Fetch domain of its sessions) apart from every
// other user of the page: the fingerprint guard's interception and a driver's own holds go on
// beside it, each on its own DevTools session, and the browser asks each in turn.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/notify.hpp"
#include "core/async/semaphore.hpp"
#include "core/result.hpp"

namespace brindlecrest::browser::cdp {

// Where a document was served from, as the browser reported its response.
struct ServedFrom {
  std::string url;
  std::string remote_ip;                     // empty when the browser did not say
  std::optional<std::uint16_t> remote_port;  // none when it did not say
  std::string address_space;                 // "Loopback", "Local", "Public", "Unknown"; empty when not said
};

// What the fence judges by. Each answers none when the document may load, else why not.
struct FenceRules {
  std::function<std::optional<std::string>(std::string_view url)> address;
  std::function<std::optional<std::string>(const ServedFrom& served)> served_from;
  // The host name and port to look up for a page whose document arrived before the fence
  // followed it, so that each address the name leads to is judged by served_from; none when the
  // address is not a name. Unset: such a page is judged by its address alone.
  std::function<std::optional<std::pair<std::string, std::uint16_t>>(std::string_view url)> resolvable;
};

// A document the fence refused, or the page's document a read found refused.
struct FencedDocument {
  std::string url;
  std::string problem;  // the rule's words
  friend bool operator==(const FencedDocument&, const FencedDocument&) = default;
};

// The fragment that marks a navigation begun only to close a dialog of the document a page is
// leaving: the browser takes no answer for that dialog, the navigation it holds is already
// committing, and beginning any other navigation closes the dialog. While raised, the fence
// fails the main-frame request of such a navigation before it goes out, so the site is not
// asked for the page a second time, and the held navigation commits as it was.
inline constexpr std::string_view kDialogCloseFragment = "#brindlecrest-close-dialog";

class DocumentFence : public std::enable_shared_from_this<DocumentFence> {
 public:
  // How long a held response waits for the browser's word on the address it came from.
  static constexpr std::chrono::milliseconds kAddressSpaceWait{500};
  // How long a read waits for the resolver on a page whose document the fence did not see.
  static constexpr std::chrono::milliseconds kResolveLimit{2000};

  // Follows the page target `target_id` over `browser` (a browser-level connection, which the
  // fence owns from here on and closes in close()). Lowered at first.
  static boost::asio::awaitable<core::Result<std::shared_ptr<DocumentFence>, BrowserError>> open(
      std::shared_ptr<CdpClient> browser, std::string target_id, FenceRules rules);

  DocumentFence(const DocumentFence&) = delete;
  DocumentFence& operator=(const DocumentFence&) = delete;
  ~DocumentFence();

  // Holds and judges from here on, until each raise has its lower(): raises are counted, so a
  // lower that comes late (from a call abandoned midway) leaves a later raise in force.
  boost::asio::awaitable<core::Result<void, BrowserError>> raise();
  // Gives back one raise; the last one lets documents go unheld again, and lets go of the pages
  // the page opened meanwhile. Never fails; a lower without a raise does nothing.
  boost::asio::awaitable<void> lower();
  // Until no document has been held for `window` (a navigation an action set going is held
  // within it), or `limit` has passed.
  boost::asio::awaitable<void> quiet(std::chrono::milliseconds window, std::chrono::milliseconds limit);
  // When the fence last held a document; the clock's epoch when it never did.
  std::chrono::steady_clock::time_point last_held() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_held_ns_.load()));
  }
  // The documents refused since the last take, oldest first.
  std::vector<FencedDocument> take_refused();
  // The page's main-frame document now, judged by its address and by where it was served from:
  // as the fence saw it arrive, else by where the system's resolver says its name leads (asked
  // once per host and port, within kResolveLimit; no answer in time judges nothing). The refusal
  // when it fails, or none.
  boost::asio::awaitable<core::Result<std::optional<FencedDocument>, BrowserError>> judge_page();
  // Whether the page's documents are held now (raised, and the browser has confirmed it), so that
  // a navigation marked with kDialogCloseFragment is stopped before its request.
  bool holds_documents() const { return holding_.load(); }
  // Stops following and closes the connection. Idempotent.
  void close();
  bool closed() const;

 private:
  DocumentFence(std::shared_ptr<CdpClient> browser, std::string target_id, std::string session, FenceRules rules);

  struct Hops {
    std::vector<std::string> spaces;  // the browser's word on each response of one request, in order
    std::size_t responses_held = 0;
  };

  static boost::asio::awaitable<void> follow(std::shared_ptr<DocumentFence> self, EventReceiver events);
  void note(const CdpEvent& event);
  boost::asio::awaitable<void> answer_paused(CdpEvent event);
  boost::asio::awaitable<void> answer_opened_paused(CdpEvent event);
  void note_created(const CdpEvent& event);
  boost::asio::awaitable<void> adopt(CdpEvent event);
  boost::asio::awaitable<void> judge_opened(CdpEvent event);
  boost::asio::awaitable<void> follow_network();
  boost::asio::awaitable<core::Result<void, BrowserError>> fence_session(const std::string& session);
  std::optional<std::string> judge_request(const std::string& url) const;
  // The served-from rule on each address `name` leads to, for `url`: the first refusal, or none.
  boost::asio::awaitable<std::optional<std::string>> resolved_problem(std::string url,
                                                                      std::pair<std::string, std::uint16_t> name);
  void refuse(std::string url, std::string problem);

  std::shared_ptr<CdpClient> browser_;
  std::string target_id_;
  std::string session_;  // the page's own session on the fence's connection
  FenceRules rules_;
  core::async::CancellationToken stop_;
  core::async::Notify spaces_changed_;
  core::async::Notify held_;  // a document was held
  std::atomic<std::int64_t> last_held_ns_{0};
  std::atomic<bool> holding_{false};
  core::async::Semaphore switching_{1};  // one raise or lower at a time talks to the browser
  std::size_t raises_ = 0;               // under switching_

  mutable std::mutex mu_;
  bool raised_ = false;
  std::set<std::string> fenced_targets_;           // the page and the pages it opened while raised
  std::map<std::string, std::string> opened_;      // session -> target of a page it opened
  std::set<std::string> started_raised_;           // pages the browser started while raised
  std::map<std::string, Hops> hops_;               // by network request id
  std::deque<std::string> hops_order_;
  std::optional<ServedFrom> main_document_;        // the last one the main frame was answered with
  // The last name judged by the addresses it leads to (host and port), and the rule's words.
  std::optional<std::pair<std::pair<std::string, std::uint16_t>, std::optional<std::string>>> resolved_;
  std::atomic<bool> network_followed_{false};
  std::vector<FencedDocument> refused_;
};

}  // namespace brindlecrest::browser::cdp
