#pragma once

// Where a page really goes, judged on every document it loads rather than on the address it was
// asked to open. Over a browser-level connection of its own, the fence follows one page and every
// page opened from it (the opener the browser reports, followed on from each page it follows), for
// as long as each lives. While raised it holds each document request of those pages and of their
// frames before it goes out, each redirect hop again, and each document response before the page
// gets it, and answers the ones its rules refuse with an empty 204 (the frame stays where it was)
// whose kRefusalHeader names the refusal to every other watcher of the page. Lowered, it still
// notes where the followed pages' documents were served from, so that a read can judge the
// document a page holds then.
//
// A page it does not follow is never held: nothing it asks of the browser waits on it for other
// pages. A page opened from a followed one is taken as the browser tells of it, a moment after its
// start; a client of this process that holds every page at its start (the fingerprint guard) lets
// the fence take it before it runs (adopt_before_start). Chromium's own local-network checks
// (browser/launch/command_line.hpp) stop a page's way to this computer before anything is sent,
// meanwhile too: a document they stopped is told as refused as well.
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
  // The words for a document the browser's own local-network checks stopped before it was sent.
  std::function<std::string(std::string_view url)> stopped_by_browser;
};

// A document the fence refused, or the page's document a read found refused.
struct FencedDocument {
  std::string url;
  std::string problem;  // the rule's words
  friend bool operator==(const FencedDocument&, const FencedDocument&) = default;
};

struct FenceOptions {
  // The browser's debugging port, by which a client holding the browser's new pages finds the
  // fence (adopt_before_start); 0 when none should.
  std::uint16_t port = 0;
  // Told of each page the fence takes from here on, with the followed page it was opened from.
  std::function<void(const std::string& target_id, const std::string& opener_id)> on_opened;
};

// The fragment that marks a navigation begun only to close a dialog of the document a page is
// leaving: the browser takes no answer for that dialog, the navigation it holds is already
// committing, and beginning any other navigation closes the dialog. While raised, the fence
// fails the main-frame request of such a navigation before it goes out, so the site is not
// asked for the page a second time, and the held navigation commits as it was.
inline constexpr std::string_view kDialogCloseFragment = "#brindlecrest-close-dialog";

// The header of the empty answer to a refused document, holding the rule's words
// (percent-encoded past printable ASCII): every fence on the page learns of the refusal, whichever
// of them the browser asked first.
inline constexpr std::string_view kRefusalHeader = "x-brindlecrest-refused";

class DocumentFence : public std::enable_shared_from_this<DocumentFence> {
 public:
  // How long a held response waits for the browser's word on the address it came from.
  static constexpr std::chrono::milliseconds kAddressSpaceWait{500};
  // How long a read waits for the resolver on a page whose document the fence did not see.
  static constexpr std::chrono::milliseconds kResolveLimit{2000};

  // Follows the page target `target_id` and the pages opened from it over `browser` (a
  // browser-level connection, which the fence owns from here on and closes in close()). Lowered
  // at first.
  static boost::asio::awaitable<core::Result<std::shared_ptr<DocumentFence>, BrowserError>> open(
      std::shared_ptr<CdpClient> browser, std::string target_id, FenceRules rules, FenceOptions options = {});

  DocumentFence(const DocumentFence&) = delete;
  DocumentFence& operator=(const DocumentFence&) = delete;
  ~DocumentFence();

  // Holds and judges from here on, until each raise has its lower(): raises are counted, so a
  // lower that comes late (from a call abandoned midway) leaves a later raise in force.
  boost::asio::awaitable<core::Result<void, BrowserError>> raise();
  // Gives back one raise; the last one lets documents go unheld again. The pages opened meanwhile
  // stay followed. Never fails; a lower without a raise does nothing.
  boost::asio::awaitable<void> lower();
  // Until no document has been held for `window` (a navigation an action set going is held
  // within it) and no page opened from a followed one is still being taken and judged, or `limit`
  // has passed.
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
  // The page the fence was opened on, and whether it is still there.
  const std::string& target_id() const { return target_id_; }
  bool page_gone() const { return page_gone_.load(); }
  // Whether `target_id` is one of the pages followed now.
  bool follows(std::string_view target_id) const;
  // Takes `target_id`, a page opened from `opener_id`, when the fence follows the opener: held
  // from then on like the others. Returns once it is (or cannot be: such a page is closed).
  boost::asio::awaitable<void> adopt(std::string target_id, std::string opener_id);
  // Stops following and closes the connection. Idempotent.
  void close();
  bool closed() const;

 private:
  DocumentFence(std::shared_ptr<CdpClient> browser, std::string target_id, std::string session, FenceRules rules,
                FenceOptions options);

  struct Hops {
    std::vector<std::string> spaces;  // the browser's word on each response of one request, in order
    std::size_t responses_held = 0;
  };

  static boost::asio::awaitable<void> follow(std::shared_ptr<DocumentFence> self, EventReceiver events);
  void note(const CdpEvent& event, boost::asio::any_io_executor ex);
  void note_target(const CdpEvent& event, boost::asio::any_io_executor ex);
  boost::asio::awaitable<void> answer_paused(CdpEvent event);
  boost::asio::awaitable<void> judge_opened(std::string target_id, std::string url);
  // `taking` is the page's share of taking_, given back when it has been judged.
  boost::asio::awaitable<void> watch_opened(std::string target_id, std::string session, std::shared_ptr<void> taking);
  // An opened page showing the browser's error page for `url` is refused when its own checks
  // stopped it.
  boost::asio::awaitable<void> judge_unreachable(std::string session, std::string url);
  boost::asio::awaitable<void> follow_network(std::string session);
  boost::asio::awaitable<core::Result<void, BrowserError>> hold(const std::string& session);
  std::optional<std::string> judge_request(const std::string& url) const;
  // The served-from rule on each address `name` leads to, for `url`: the first refusal, or none.
  boost::asio::awaitable<std::optional<std::string>> resolved_problem(std::string url,
                                                                      std::pair<std::string, std::uint16_t> name);
  void refuse(std::string url, std::string problem);
  bool is_our_session(const std::string& session) const;

  std::shared_ptr<CdpClient> browser_;
  std::string target_id_;
  std::string session_;  // the page's own session on the fence's connection
  FenceRules rules_;
  FenceOptions options_;
  core::async::CancellationToken stop_;
  core::async::Notify spaces_changed_;
  core::async::Notify held_;     // a document was held
  core::async::Notify adopted_;  // a page was taken, or given up
  std::atomic<std::int64_t> last_held_ns_{0};
  std::atomic<int> taking_{0};  // opened pages being taken and judged now
  std::atomic<bool> holding_{false};
  std::atomic<bool> page_gone_{false};
  core::async::Semaphore switching_{1};  // one raise or lower at a time talks to the browser
  std::size_t raises_ = 0;               // under switching_

  mutable std::mutex mu_;
  bool raised_ = false;
  std::map<std::string, std::string> followed_;    // target -> its session on the fence's connection
  std::set<std::string> adopting_;                 // pages being taken now
  std::map<std::string, std::string> openers_;     // page -> the page it was opened from, of every page told of
  std::map<std::string, Hops> hops_;               // by network request id
  std::deque<std::string> hops_order_;
  std::map<std::string, std::string> documents_;   // network request id -> address, of the document requests seen
  std::deque<std::string> documents_order_;
  std::set<std::string> refused_here_;             // network request ids this fence answered refused
  std::deque<std::string> refused_here_order_;
  std::optional<ServedFrom> main_document_;        // the last one the main frame was answered with
  // The last name judged by the addresses it leads to (host and port), and the rule's words.
  std::optional<std::pair<std::pair<std::string, std::uint16_t>, std::optional<std::string>>> resolved_;
  std::set<std::string> network_followed_;         // sessions whose documents' answers are told
  std::vector<FencedDocument> refused_;
};

// Before a page the browser at `port` started from `opener_id` runs: each fence of this process
// that follows the opener takes it (within a bound, so that a page is never held for long).
boost::asio::awaitable<void> adopt_before_start(std::uint16_t port, std::string target_id, std::string opener_id);

}  // namespace brindlecrest::browser::cdp
