#include "mcp/page_session.hpp"

#include <map>

#include <unistd.h>

#include <atomic>

#include "app/assistant_fence.hpp"
#include "app/assistant_tabs.hpp"
#include "app/desktop_runs.hpp"
#include "browser/cdp/page.hpp"
#include "core/async/runtime.hpp"
#include "core/async/semaphore.hpp"
#include "core/log/log.hpp"
#include "platform/process_tree.hpp"
#include "mcp/protocol.hpp"
#include "mcp/router.hpp"

namespace brindlecrest::mcp::tools {

namespace {

constexpr std::uint32_t kDiscoveryAttempts = 4;

struct Kept {
  std::shared_ptr<PageSession> session;
  std::uint64_t used = 0;
};

struct Sessions {
  std::mutex mu;
  std::map<std::string, Kept, std::less<>> by_profile;
  std::uint64_t clock = 0;
};

Sessions& sessions() {
  static Sessions* s = new Sessions();  // outlives every call; its connections close in close_page_sessions
  return *s;
}

std::shared_ptr<PageSession> kept_for(std::string_view profile_id, std::uint16_t port, std::uint32_t pid) {
  auto& s = sessions();
  std::lock_guard lock(s.mu);
  auto it = s.by_profile.find(profile_id);
  if (it == s.by_profile.end() || !it->second.session->serves(port, pid)) return nullptr;
  it->second.used = ++s.clock;
  return it->second.session;
}

// Keeps `fresh` unless another call kept a session for the same browser meanwhile.
std::shared_ptr<PageSession> keep(const std::string& profile_id, std::shared_ptr<PageSession> fresh,
                                  std::uint16_t port, std::uint32_t pid) {
  auto& s = sessions();
  std::shared_ptr<PageSession> dropped;
  std::shared_ptr<PageSession> evicted;
  std::shared_ptr<PageSession> out;
  {
    std::lock_guard lock(s.mu);
    auto& slot = s.by_profile[profile_id];
    if (slot.session && slot.session->serves(port, pid)) {
      dropped = std::move(fresh);
    } else {
      dropped = std::exchange(slot.session, std::move(fresh));
    }
    slot.used = ++s.clock;
    out = slot.session;
    if (s.by_profile.size() > kMaxKeptPages) {
      auto oldest = s.by_profile.begin();
      for (auto it = s.by_profile.begin(); it != s.by_profile.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      evicted = std::move(oldest->second.session);
      s.by_profile.erase(oldest);
    }
  }
  for (auto* gone : {&dropped, &evicted})
    if (*gone) (*gone)->shutdown();
  return out;
}

// Each profile's turn in this process: one semaphore of one permit while any call holds or
// awaits it.
struct Turns {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<core::async::Semaphore>, std::less<>> by_profile;
};

std::shared_ptr<core::async::Semaphore> turn_of(std::string_view profile_id) {
  static Turns* turns = new Turns();
  std::lock_guard lock(turns->mu);
  if (auto it = turns->by_profile.find(profile_id); it != turns->by_profile.end())
    if (auto live = it->second.lock()) return live;
  std::erase_if(turns->by_profile, [](const auto& entry) { return entry.second.expired(); });
  auto made = std::make_shared<core::async::Semaphore>(1);
  turns->by_profile.insert_or_assign(std::string(profile_id), made);
  return made;
}

std::uint64_t next_claim() {
  static std::atomic<std::uint64_t> claims{0};
  return ++claims;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// Whether the desktop that runs the browser fences the tab too (it then stays fenced after this
// process): false when no desktop runs on the data folder; a failure when one refused.
boost::asio::awaitable<core::Result<bool, ToolFailure>> entrust(std::filesystem::path data_dir, std::string profile_id,
                                                                std::string target_id) {
  namespace runs = app::desktop_runs;
  auto ask = [data_dir, profile_id, target_id]() -> core::Result<bool, std::string> {
    if (!runs::desktop_listens(data_dir)) return false;
    runs::Request request;
    request.kind = runs::Request::Kind::KeepTab;
    request.profile_id = profile_id;
    request.target_id = target_id;
    auto answered = runs::send(data_dir, request);
    if (!answered) {
      if (answered.error().kind == runs::SendError::Kind::NoDesktop) return false;
      return core::Err(answered.error().display());
    }
    if (!answered->ok) return core::Err(answered->error);
    return true;
  };
  auto job = core::async::run_blocking(std::move(ask));
  auto done = co_await std::move(job);
  if (!done) co_return core::Err(ToolFailure{"Task join error: " + done.error().display()});
  if (!*done)
    co_return core::Err(ToolFailure{"Brindlecrest Desktop did not take the assistant's tab of profile '" + profile_id +
                                    "' in its care, so it is not used: " + done->error()});
  co_return **done;
}

// A connection to the assistant's tab in the browser `found` names, kept for the profile.
boost::asio::awaitable<core::Result<std::shared_ptr<PageSession>, ToolFailure>> connected(
    std::filesystem::path data_dir, std::string profile_id, storage::BrowserEndpoint found, bool open_tab) {
  if (!found.pid) co_return core::Err(ToolFailure{not_running_message(profile_id)});
  if (auto kept = kept_for(profile_id, found.debug_port, *found.pid)) co_return kept;
  auto opening = open_database(data_dir);
  auto db = co_await std::move(opening);
  if (!db) co_return core::Err(db.error());
  const auto lost = [&](const browser::BrowserError& error) {
    core::log::debug(kToolsTarget, "The debugging port of a published browser does not answer",
                     {{"profile_id", profile_id}, {"error", error.display()}});
    return ToolFailure{not_running_message(profile_id)};
  };
  auto keeper = app::AssistantTabs::of(app::TabsBrowser{profile_id, found.debug_port, *found.pid, std::move(*db)});
  auto finding = keeper->current();
  auto current = co_await std::move(finding);
  if (!current) co_return core::Err(lost(current.error()));
  std::optional<app::FencedTab> tab = std::move(*current);
  bool fresh = false;
  if (!tab) {
    if (!open_tab) co_return core::Err(ToolFailure{no_tab_message(profile_id)});
    auto making = keeper->open();
    auto made = co_await std::move(making);
    if (!made)
      co_return core::Err(ToolFailure{"Failed to open a tab of the assistant's in the browser of profile '" + profile_id +
                                      "': " + made.error().display()});
    tab = std::move(*made);
    fresh = true;
  }
  // A tab opened here that cannot be used is not left behind.
  const auto give_up = [&]() -> boost::asio::awaitable<void> {
    if (!fresh) co_return;
    auto closing = keeper->close_tab(tab->target_id);
    co_await std::move(closing);
  };
  auto entrusting = entrust(data_dir, profile_id, tab->target_id);
  auto entrusted = co_await std::move(entrusting);
  if (!entrusted) {
    co_await give_up();
    co_return core::Err(entrusted.error());
  }
  if (*entrusted) keeper->entrusted(tab->target_id);
  auto aw = browser::cdp::CdpClient::connect_page_target(found.debug_port, tab->target_id);
  auto client = co_await std::move(aw);
  if (!client) {
    co_await give_up();
    co_return core::Err(lost(client.error()));
  }
  auto fresh_session = std::make_shared<PageSession>(
      profile_id, app::agent::PageConnection{found.pid, std::move(*client), found.debug_port}, std::move(*tab));
  co_return keep(profile_id, std::move(fresh_session), found.debug_port, *found.pid);
}

void give_back_claim(const storage::Database& db, const std::string& profile_id, std::uint64_t claim) {
  auto r = storage::browser_endpoints::release_driver_claim(db, profile_id, own_pid(), claim);
  if (!r)
    core::log::warn(kToolsTarget, "Failed to give back a page's claim in the registry of running browsers",
                    {{"profile_id", profile_id}, {"error", r.error().display()}});
}

}  // namespace

PageHold::~PageHold() {
  if (!db_) return;
  auto release = [db = std::move(*db_), id = std::move(profile_id_), claim = claim_] {
    give_back_claim(db, id, claim);
  };
  // Given back off the task; a later call of this process on the profile may claim it meanwhile,
  // and this release then leaves that claim alone.
  if (core::async::Runtime::current()) core::async::spawn_blocking(std::move(release)).detach();
  else release();
}

boost::asio::awaitable<void> PageHold::give_back() {
  if (db_) {
    auto release = [db = std::move(*db_), id = profile_id_, claim = claim_] { give_back_claim(db, id, claim); };
    db_.reset();
    auto job = core::async::run_blocking(std::move(release));
    (void)co_await std::move(job);
  }
  turn_.reset();
}

boost::asio::awaitable<core::Result<std::shared_ptr<void>, ToolFailure>> profile_turn(std::string profile_id) {
  auto turn = turn_of(profile_id);
  auto waiting = turn->acquire();
  auto permit = co_await std::move(waiting);
  if (!permit) co_return core::Err(ToolFailure{busy_message(profile_id, kAssistantDriver)});
  // The semaphore is kept with its permit: while a call holds it, the next call finds it.
  struct Turn {
    std::shared_ptr<core::async::Semaphore> semaphore;
    core::async::SemaphorePermit permit;
  };
  co_return std::make_shared<Turn>(Turn{std::move(turn), std::move(*permit)});
}

boost::asio::awaitable<core::Result<ClaimedPage, ToolFailure>> claim_page(std::filesystem::path data_dir,
                                                                          std::string profile_id,
                                                                          std::shared_ptr<void> turn) {
  auto opening = open_database(std::move(data_dir));
  auto db = co_await std::move(opening);
  if (!db) co_return core::Err(db.error());
  const std::uint64_t claim = next_claim();
  auto fn = [db = *db, id = profile_id, claim] {
    return storage::browser_endpoints::claim_driver(db, id, kAssistantDriver, own_pid(), claim,
                                                    platform::process::process_runs);
  };
  auto aw = core::async::run_blocking(std::move(fn));
  auto job = co_await std::move(aw);
  if (!job) co_return core::Err(ToolFailure{"Task join error: " + job.error().display()});
  if (!*job)
    co_return core::Err(
        ToolFailure{"Failed to read the running browsers of Brindlecrest Desktop: " + job->error().display()});
  using Outcome = storage::browser_endpoints::DriverClaim::Outcome;
  const auto& claimed = **job;
  if (claimed.outcome == Outcome::NotPublished) co_return core::Err(ToolFailure{not_running_message(profile_id)});
  if (claimed.outcome == Outcome::Busy)
    co_return core::Err(ToolFailure{busy_message(profile_id, claimed.entry.driver.value_or(""))});
  co_return ClaimedPage{std::make_unique<PageHold>(std::move(turn), std::move(*db), profile_id, claim), claimed.entry};
}

boost::asio::awaitable<core::Result<std::shared_ptr<PageSession>, ToolFailure>> claimed_page_session(
    std::filesystem::path data_dir, std::string profile_id, storage::BrowserEndpoint entry, bool open_tab) {
  auto connecting = connected(std::move(data_dir), std::move(profile_id), std::move(entry), open_tab);
  co_return co_await std::move(connecting);
}

std::string no_tab_message(std::string_view profile_id) {
  return "Profile '" + std::string(profile_id) +
         "' has no tab of the assistant's open: open a page in it first with brindlecrest_navigate. The tool server "
         "reads and acts only in tabs it opened, never in the tabs of the person using the profile.";
}

boost::asio::awaitable<std::optional<std::string>> judge_page(std::shared_ptr<browser::cdp::DocumentFence> fence,
                                                              std::string profile_id) {
  auto judging = app::judge_fenced_page(std::move(fence), "profile '" + profile_id + "'");
  co_return co_await std::move(judging);
}

boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::DocumentFence>, ToolFailure>> PageSession::fence() {
  if (tab_.fence->closed())
    co_return core::Err(ToolFailure{"Failed to watch where the page of profile '" + profile_id_ +
                                    "' goes: the browser no longer tells of its tab"});
  co_return tab_.fence;
}

void PageSession::shutdown() { page_.client->shutdown(); }

bool PageSession::serves(std::uint16_t port, std::uint32_t pid) const {
  return page_.port == port && page_.pid == pid && !page_.client->cancel_token().is_cancelled() &&
         !tab_.fence->page_gone() && !tab_.fence->closed();
}

void PageSession::remember(browser::page_snapshot::PageSnapshot& snapshot) {
  // Process-wide, so that neither a new connection nor another profile's page starts again at e1.
  static std::atomic<std::uint64_t> next_ref{1};
  const std::uint64_t first = next_ref.fetch_add(std::max<std::uint64_t>(snapshot.elements.size(), 1));
  std::vector<browser::page_snapshot::SnapshotActionTarget> refs;
  refs.reserve(snapshot.elements.size());
  for (std::size_t i = 0; i < snapshot.elements.size(); ++i) {
    auto& e = snapshot.elements[i];
    e.ref_id = "e" + std::to_string(first + i);
    refs.push_back(e.to_action_target());
  }
  const auto document = driver_->documents();
  std::lock_guard lock(mu_);
  refs_ = std::move(refs);
  first_ref_ = first;
  refs_document_ = document;
}

core::Result<proto::SelectorConfig, ToolFailure> PageSession::element(std::string_view ref) {
  const auto document = driver_->documents();
  std::lock_guard lock(mu_);
  const std::string quoted = "'" + std::string(ref) + "'";
  if (!refs_document_)
    return fail("Ref " + quoted + " names an element of the last page snapshot, and there is none of profile '" +
                profile_id_ + "' yet: read the page first (brindlecrest_browser_inspect).");
  if (document != refs_document_)
    return fail("The page of profile '" + profile_id_ + "' has changed since the snapshot that named ref " + quoted +
                ": read the page again and use its refs.");
  std::uint64_t n = 0;
  for (char c : ref.substr(1)) n = n * 10 + static_cast<std::uint64_t>(c - '0');  // at most 11 digits
  if (n < first_ref_)
    return fail("Ref " + quoted + " belongs to an earlier page snapshot of profile '" + profile_id_ +
                "', which a later answer replaced: take a new snapshot (brindlecrest_browser_inspect) and use its "
                "refs.");
  if (n - first_ref_ >= refs_.size())
    return fail("Ref " + quoted + " is not in the last page snapshot of profile '" + profile_id_ + "', which names " +
                (refs_.empty() ? std::string("no element")
                               : "e" + std::to_string(first_ref_) + " to e" +
                                     std::to_string(first_ref_ + refs_.size() - 1)) +
                ".");
  const auto& t = refs_[n - first_ref_];
  return proto::SelectorConfig{t.selector, t.xpath, t.text};
}

bool is_element_ref(std::string_view selector) {
  if (selector.size() < 2 || selector.size() > 12 || selector[0] != 'e' || selector[1] == '0') return false;
  for (char c : selector.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

boost::asio::awaitable<core::Result<std::shared_ptr<PageSession>, ToolFailure>> page_session(
    std::filesystem::path data_dir, std::string profile_id, bool busy_check, bool open_tab) {
  auto find = find_published_browser(data_dir, profile_id);
  auto found = co_await std::move(find);
  if (!found) co_return core::Err(found.error());
  if (busy_check && found->driver) co_return core::Err(ToolFailure{busy_message(profile_id, *found->driver)});
  auto connecting = connected(std::move(data_dir), profile_id, std::move(*found), open_tab);
  co_return co_await std::move(connecting);
}

void forget_page_session(std::string_view profile_id, const std::shared_ptr<PageSession>& session) {
  auto& s = sessions();
  {
    std::lock_guard lock(s.mu);
    auto it = s.by_profile.find(profile_id);
    if (it == s.by_profile.end() || it->second.session != session) return;
    s.by_profile.erase(it);
  }
  session->shutdown();
}

boost::asio::awaitable<void> leave_page_sessions() {
  std::vector<std::shared_ptr<PageSession>> kept;
  {
    auto& s = sessions();
    std::lock_guard lock(s.mu);
    for (auto& [id, k] : s.by_profile) kept.push_back(k.session);
  }
  for (auto& session : kept) {
    auto leaving = session->driver()->leave();
    co_await std::move(leaving);
  }
  // Nobody would fence them after this process.
  for (auto& keeper : app::AssistantTabs::all()) {
    auto closing = keeper->close_opened();
    co_await std::move(closing);
  }
}

void close_page_sessions() {
  auto& s = sessions();
  std::map<std::string, Kept, std::less<>> all;
  {
    std::lock_guard lock(s.mu);
    all.swap(s.by_profile);
  }
  for (auto& [id, kept] : all) kept.session->shutdown();
  app::AssistantTabs::close_all();
}

}  // namespace brindlecrest::mcp::tools
