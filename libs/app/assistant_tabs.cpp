/*
 * Keeps, per running browser, the assistant's tabs and the fences that hold them. A keeper is
 * looked up by port and process in a map for the whole process; finding, opening or keeping a tab
 * then takes the keeper's single turn and ends in the shared fencing step, which reuses a live
 * fence or opens and raises a new one. The stored registry entry decides which tabs are the
 * assistant's, while the fences and the list of tabs opened here exist in memory. Each mutex
 * guards brief reads and swaps and is let go before anything is awaited. Closing a keeper is
 * final, and a later lookup makes a fresh one.
 */
#include "app/assistant_tabs.hpp"

#include <algorithm>
#include <set>

#include "app/assistant_fence.hpp"
#include "browser/cdp/json_support.hpp"
#include "browser/cdp/page.hpp"
#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "storage/browser_endpoints.hpp"

namespace brindlecrest::app {

namespace {

namespace cdp = browser::cdp;
using browser::BrowserError;
constexpr std::string_view kTabsLog = "brindlecrest_app::assistant_tabs";

// The mutex guards the map alone; what a keeper holds is guarded by its own mu_.
struct Keepers {
  std::mutex mu;
  std::map<std::pair<std::uint16_t, std::uint32_t>, std::shared_ptr<AssistantTabs>> by_browser;
};

Keepers& keepers() {
  static Keepers* k = new Keepers();  // outlives every keeper; their connections close in close_all
  return *k;
}

// The profile's entry when it is still that browser's.
boost::asio::awaitable<core::Result<std::optional<storage::BrowserEndpoint>, BrowserError>> entry_of(
    const TabsBrowser& b) {
  // The job copies the database handle and the id, since it runs on another thread and should not
  // lean on the caller's reference. Its outcome has three layers: the join, the storage result,
  // and an optional entry.
  auto job = core::async::run_blocking(
      [db = b.db, id = b.profile_id] { return storage::browser_endpoints::lookup(db, id); });
  auto looked = co_await std::move(job);
  if (!looked) co_return core::Err(BrowserError::connection("Task join error: " + looked.error().display()));
  if (!*looked)
    co_return core::Err(BrowserError::connection("Failed to read the running browsers: " + looked->error().display()));
  auto& entry = **looked;
  // Both process and port must match, because the profile may have been started again since. A
  // mismatch is answered as no entry and not as an error, so current() finds no tab and keep()
  // refuses.
  if (!entry || entry->pid != b.pid || entry->debug_port != b.port) co_return std::optional<storage::BrowserEndpoint>{};
  co_return std::move(entry);
}

// False, as opposed to an error, means the tab was not recorded; open() takes it as a sign that
// the profile's browser has changed.
boost::asio::awaitable<core::Result<bool, BrowserError>> record(const TabsBrowser& b, storage::AssistantTab tab) {
  auto job = core::async::run_blocking([db = b.db, id = b.profile_id, pid = b.pid, tab = std::move(tab)] {
    return storage::browser_endpoints::record_assistant_tab(db, id, pid, tab);
  });
  auto done = co_await std::move(job);
  if (!done) co_return core::Err(BrowserError::connection("Task join error: " + done.error().display()));
  if (!*done)
    co_return core::Err(BrowserError::connection("Failed to record the assistant's tab: " + done->error().display()));
  co_return **done;
}

}  // namespace

std::shared_ptr<AssistantTabs> AssistantTabs::of(const TabsBrowser& browser) {
  auto& k = keepers();
  std::lock_guard lock(k.mu);
  auto& slot = k.by_browser[{browser.port, browser.pid}];
  // Indexing the map makes an empty slot for a browser not seen before, hence the null test. A
  // closed keeper is replaced because closed_ is never set back.
  if (!slot || slot->closed()) slot = std::shared_ptr<AssistantTabs>(new AssistantTabs(browser));
  // Another profile's browser at a port and process of an earlier one is another keeper's.
  if (slot->browser_.profile_id != browser.profile_id) slot = std::shared_ptr<AssistantTabs>(new AssistantTabs(browser));
  return slot;
}

// Hands out shared pointers copied under the lock, so the caller can await on the keepers without
// holding it and they outlive a close_all() meanwhile.
std::vector<std::shared_ptr<AssistantTabs>> AssistantTabs::all() {
  auto& k = keepers();
  std::lock_guard lock(k.mu);
  std::vector<std::shared_ptr<AssistantTabs>> out;
  for (auto& [key, keeper] : k.by_browser) out.push_back(keeper);
  return out;
}

void AssistantTabs::close_all() {
  std::map<std::pair<std::uint16_t, std::uint32_t>, std::shared_ptr<AssistantTabs>> closing;
  {
    auto& k = keepers();
    std::lock_guard lock(k.mu);
    // The map is emptied under the lock and the keepers are closed outside it, so a call to of()
    // need not wait for fences and connections to close.
    closing.swap(k.by_browser);
  }
  for (auto& [key, keeper] : closing) keeper->close();
}

void AssistantTabs::close() {
  std::map<std::string, std::shared_ptr<cdp::DocumentFence>> fences;
  std::shared_ptr<cdp::CdpClient> connection;
  {
    std::lock_guard lock(mu_);
    // Set in the same locked step that takes the fences away. A fencing still under way then sees
    // the flag when it comes to store its fence, and closes that fence itself.
    closed_ = true;
    fences.swap(fences_);
    connection = std::move(connection_);
  }
  for (auto& [target, fence] : fences) fence->close();
  if (connection) connection->shutdown();
}

bool AssistantTabs::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

// Reuses the connection until its token is cancelled, then makes another. The lock ends before the
// await: a coroutine may resume on a different thread, and a std::mutex must be unlocked by the
// thread that locked it.
boost::asio::awaitable<core::Result<std::shared_ptr<cdp::CdpClient>, BrowserError>> AssistantTabs::connection() {
  {
    std::lock_guard lock(mu_);
    if (closed_) co_return core::Err(BrowserError::connection("the assistant's tabs are no longer followed"));
    if (connection_ && !connection_->cancel_token().is_cancelled()) co_return connection_;
  }
  auto connecting = cdp::browser_for_target(cdp::CdpTarget{browser_.pid, nullptr, browser_.port});
  auto made = co_await std::move(connecting);
  if (!made) co_return core::Err(std::move(made.error()));
  std::lock_guard lock(mu_);
  connection_ = *made;
  co_return std::move(*made);
}

// Called with the turn held by current(), open() and keep(), so two of them cannot open a fence on
// the same target at once.
boost::asio::awaitable<core::Result<FencedTab, BrowserError>> AssistantTabs::fence(std::string target_id) {
  // Keeps the keeper alive across the awaits below, even if the process-wide map drops it
  // meanwhile.
  auto self = shared_from_this();
  {
    std::lock_guard lock(mu_);
    if (auto it = fences_.find(target_id); it != fences_.end()) {
      // A stored fence serves again only while it is open and its page exists; otherwise it is
      // dropped and a new one is made.
      if (!it->second->closed() && !it->second->page_gone()) co_return FencedTab{target_id, it->second};
      fences_.erase(it);
    }
  }
  cdp::FenceOptions options;
  // The tabs it opens are the assistant's too, for every process that looks.
  options.on_opened = [b = browser_](const std::string& target, const std::string& opener) {
    // The callback captures a copy of the browser's data and not the keeper: the keeper holds the
    // fence, so a shared pointer back would keep both alive. The database write goes to the
    // blocking pool, detached, so the fence does not wait for it.
    auto recording = [b, tab = storage::AssistantTab{target, opener}] {
      if (auto r = storage::browser_endpoints::record_assistant_tab(b.db, b.profile_id, b.pid, tab); !r)
        core::log::warn(kTabsLog, "Failed to record a tab the assistant's tab opened",
                        {{"profile_id", b.profile_id}, {"error", r.error().display()}});
    };
    core::async::spawn_blocking(std::move(recording)).detach();
  };
  auto opening = open_fence_on(browser_.port, browser_.pid, target_id, assistant_fence_rules(), std::move(options));
  auto opened = co_await std::move(opening);
  if (!opened) co_return core::Err(std::move(opened.error()));
  // Held for the tab's whole life: it is never lowered.
  auto raising = (*opened)->raise();
  if (auto raised = co_await std::move(raising); !raised) {
    (*opened)->close();
    co_return core::Err(std::move(raised.error()));
  }
  std::lock_guard lock(mu_);
  // close() may have run during the awaits above. Its swap of fences_ could not include this
  // fence, which would otherwise stay open with no keeper to close it.
  if (closed_) {
    (*opened)->close();
    co_return core::Err(BrowserError::connection("the assistant's tabs are no longer followed"));
  }
  fences_.insert_or_assign(target_id, *opened);
  co_return FencedTab{target_id, std::move(*opened)};
}

// The permit is returned to the caller, and the turn lasts as long as the caller's local holds it,
// which here is until the calling coroutine ends.
boost::asio::awaitable<core::Result<core::async::SemaphorePermit, BrowserError>> AssistantTabs::turn() {
  auto acquiring = one_at_a_time_.acquire();
  auto permit = co_await std::move(acquiring);
  if (!permit) co_return core::Err(BrowserError::connection("the assistant's tabs are no longer followed"));
  co_return std::move(*permit);
}

boost::asio::awaitable<core::Result<std::optional<FencedTab>, BrowserError>> AssistantTabs::current() {
  auto self = shared_from_this();
  auto taking = turn();
  auto permit = co_await std::move(taking);
  if (!permit) co_return core::Err(std::move(permit.error()));
  // The browser is proven to be the process the registry names before anything else.
  auto connecting = connection();
  auto browser = co_await std::move(connecting);
  if (!browser) co_return core::Err(std::move(browser.error()));
  auto looking = entry_of(browser_);
  auto entry = co_await std::move(looking);
  if (!entry) co_return core::Err(std::move(entry.error()));
  // No entry for this browser, or one without assistant tabs, is an ordinary "none"; the caller
  // may then open a tab.
  if (!*entry || (*entry)->assistant_tabs.empty()) co_return std::optional<FencedTab>{};
  auto listed = co_await (*browser)->send("Target.getTargets", cdp::Json::empty_object());
  if (!listed) co_return core::Err(std::move(listed.error()));
  std::set<std::string> live;
  if (const auto infos = cdp::array_of(listed->find("targetInfos")))
    for (const auto& info : *infos)
      if (cdp::text_member(info, "type") == "page") live.insert(cdp::text_member(info, "targetId"));
  std::vector<std::string> gone;
  std::optional<std::string> newest;
  // Goes through the entry in its stored order, the last match winning. With A (no opener), B
  // (opened by A) and C (no opener) recorded and C no longer live, C goes to gone and newest is A;
  // B is passed over because it has an opener.
  for (const auto& tab : (*entry)->assistant_tabs) {
    if (!live.contains(tab.target_id)) gone.push_back(tab.target_id);
    else if (tab.opener_id.empty()) newest = tab.target_id;
  }
  if (!gone.empty()) {
    // The outcome is ignored: if forgetting fails, the ids stay recorded and the next call finds
    // them gone again.
    auto forgetting = core::async::run_blocking([b = browser_, gone] {
      return storage::browser_endpoints::forget_assistant_tabs(b.db, b.profile_id, b.pid, gone);
    });
    (void)co_await std::move(forgetting);
  }
  if (!newest) co_return std::optional<FencedTab>{};
  auto fencing = fence(*newest);
  auto fenced = co_await std::move(fencing);
  if (!fenced) co_return core::Err(std::move(fenced.error()));
  co_return std::optional<FencedTab>(std::move(*fenced));
}

// The order matters: create the tab blank, fence it, record it, then count it as opened here. Each
// failure after creation closes the tab, so no half-made tab is left for another process to find.
boost::asio::awaitable<core::Result<FencedTab, BrowserError>> AssistantTabs::open() {
  auto self = shared_from_this();
  auto taking = turn();
  auto permit = co_await std::move(taking);
  if (!permit) co_return core::Err(std::move(permit.error()));
  auto connecting = connection();
  auto browser = co_await std::move(connecting);
  if (!browser) co_return core::Err(std::move(browser.error()));
  cdp::Json params = cdp::Json::empty_object();
  // A blank page loads nothing from the network, which leaves time to put the fence up before the
  // first real address.
  params.set("url", cdp::Json("about:blank"));
  params.set("background", cdp::Json(true));
  auto created = co_await (*browser)->send("Target.createTarget", std::move(params));
  if (!created) co_return core::Err(std::move(created.error()));
  const std::string target = cdp::text_member(*created, "targetId");
  if (target.empty()) co_return core::Err(BrowserError::target_not_found("the browser named no new tab"));
  // The captures live in the lambda object and not in the coroutine it starts, so close_it has to
  // outlive each await on it; as a local of this coroutine it does.
  const auto close_it = [browser = *browser, target]() -> boost::asio::awaitable<void> {
    (void)co_await browser->send("Target.closeTarget", cdp::object_with("targetId", cdp::Json(target)));
  };
  auto fencing = fence(target);
  auto fenced = co_await std::move(fencing);
  if (!fenced) {
    co_await close_it();
    co_return core::Err(std::move(fenced.error()));
  }
  // The empty opener marks a tab the assistant opened itself, the kind current() looks for.
  auto recording = record(browser_, storage::AssistantTab{target, ""});
  auto recorded = co_await std::move(recording);
  if (!recorded || !*recorded) {
    // Not the profile's browser any more: a tab nobody would take as the assistant's is closed.
    fenced->fence->close();
    co_await close_it();
    if (!recorded) co_return core::Err(std::move(recorded.error()));
    co_return core::Err(BrowserError::connection("the profile's browser changed while its tab was opened"));
  }
  {
    std::lock_guard lock(mu_);
    opened_.push_back(target);
  }
  co_return std::move(*fenced);
}

boost::asio::awaitable<core::Result<FencedTab, BrowserError>> AssistantTabs::keep(std::string target_id) {
  auto self = shared_from_this();
  auto taking = turn();
  auto permit = co_await std::move(taking);
  if (!permit) co_return core::Err(std::move(permit.error()));
  auto looking = entry_of(browser_);
  auto entry = co_await std::move(looking);
  if (!entry) co_return core::Err(std::move(entry.error()));
  // A missing entry counts as not recorded, so a browser that has been replaced gets the same
  // refusal as an unknown tab.
  const bool recorded = *entry && std::any_of((*entry)->assistant_tabs.begin(), (*entry)->assistant_tabs.end(),
                                              [&](const storage::AssistantTab& t) { return t.target_id == target_id; });
  if (!recorded)
    co_return core::Err(BrowserError::target_not_found("tab " + target_id + " is not one of the assistant's"));
  auto fencing = fence(std::move(target_id));
  co_return co_await std::move(fencing);
}

// Takes the tab off the list that close_opened() works through; its fence here stays in fences_.
// An id not on the list changes nothing.
void AssistantTabs::entrusted(std::string_view target_id) {
  std::lock_guard lock(mu_);
  std::erase(opened_, target_id);
}

boost::asio::awaitable<void> AssistantTabs::close_tab(std::string target_id) {
  auto self = shared_from_this();
  std::shared_ptr<cdp::DocumentFence> fence;
  {
    std::lock_guard lock(mu_);
    std::erase(opened_, target_id);
    if (auto it = fences_.find(target_id); it != fences_.end()) {
      fence = std::move(it->second);
      fences_.erase(it);
    }
  }
  auto connecting = connection();
  auto browser = co_await std::move(connecting);
  if (browser)
    (void)co_await (*browser)->send("Target.closeTarget", cdp::object_with("targetId", cdp::Json(target_id)));
  // Closed after the request to close the tab, so the page stays held until then, and closed too
  // when no connection could be made.
  if (fence) fence->close();
}

// Has to run before close(), after which connection() fails and the tabs would stay. The swap
// leaves the list empty, so a second call finds nothing to do.
boost::asio::awaitable<void> AssistantTabs::close_opened() {
  auto self = shared_from_this();
  std::vector<std::string> opened;
  {
    std::lock_guard lock(mu_);
    opened.swap(opened_);
  }
  if (opened.empty()) co_return;
  auto connecting = connection();
  auto browser = co_await std::move(connecting);
  if (!browser) co_return;
  // Each result is ignored, so a tab that is already gone does not keep the rest from being
  // closed.
  for (const auto& target : opened)
    (void)co_await (*browser)->send("Target.closeTarget", cdp::object_with("targetId", cdp::Json(target)));
}

}  // namespace brindlecrest::app
