#include "browser/sync/slave_actor.hpp"

#include <algorithm>

#include "browser/cdp/json_support.hpp"
#include "core/async/runtime.hpp"
#include "core/async/select.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"

namespace brindlecrest::browser::sync {

namespace {

namespace asio = boost::asio;
namespace async = core::async;
using cdp::Json;
using cdp::object_with;
using cdp::text_member;
using proto::SlaveActorState;

constexpr std::string_view kSlaveActorLog = "brindlecrest_browser::synchronizer::slave";

bool lost_connection(const BrowserError& e) {
  using K = BrowserError::Kind;
  return e.kind() == K::Io || e.kind() == K::WebSocket || e.kind() == K::Connection;
}

std::string_view state_name(SlaveActorState s) {
  switch (s) {
    case SlaveActorState::Active: return "Active";
    case SlaveActorState::Degraded: return "Degraded";
    case SlaveActorState::Recovering: return "Recovering";
    case SlaveActorState::Replaying: return "Replaying";
    case SlaveActorState::SnapshotRestoring: return "SnapshotRestoring";
    case SlaveActorState::Reconnecting: return "Reconnecting";
    case SlaveActorState::Terminated: return "Terminated";
  }
  return "Active";
}

// Once the page's own scrolling has come to rest (at most about 1.5 s), sets its scroll position
// when it is more than a pixel away; answers whether it moved it. Set earlier, a smooth scroll
// still running would carry on past it.
std::string scroll_check(double x, double y) {
  const std::string sx = core::json::write_compact(Json(x));
  const std::string sy = core::json::write_compact(Json(y));
  return "new Promise((done) => { let lx = NaN, ly = NaN, still = 0, tries = 0;"
         " const finish = () => { if (Math.abs(scrollX - " + sx + ") <= 1 && Math.abs(scrollY - " + sy +
         ") <= 1) { done(false); return; } scrollTo(" + sx + ", " + sy + "); done(true); };"
         " const look = () => { if (scrollX === lx && scrollY === ly) { if (++still >= 3) { finish(); return; } }"
         " else { still = 0; lx = scrollX; ly = scrollY; } if (++tries >= 30) { finish(); return; }"
         " setTimeout(look, 50); }; look(); })";
}

// The DOM `buttons` bit of a DOM `button` number.
std::uint8_t button_bit(std::uint8_t dom_button) {
  static constexpr std::uint8_t kBits[] = {1, 4, 2, 8, 16};
  return dom_button < 5 ? kBits[dom_button] : 0;
}

bool is_input(EventKind kind) {
  switch (kind) {
    case EventKind::MouseMove:
    case EventKind::MouseDown:
    case EventKind::MouseUp:
    case EventKind::Wheel:
    case EventKind::KeyDown:
    case EventKind::KeyUp:
    case EventKind::Text: return true;
    default: return false;
  }
}

}  // namespace

void MasterView::apply(const InputEvent& e) {
  std::lock_guard lock(mu_);
  switch (e.kind) {
    case EventKind::TabOpened: tabs_[e.tab] = Tab{e.tab, e.text, 0, 0}; break;
    case EventKind::TabClosed: tabs_.erase(e.tab); break;
    case EventKind::Navigate: {
      auto& tab = tabs_[e.tab];
      tab.index = e.tab;
      if (tab.url != e.text) tab.scroll_x = tab.scroll_y = 0;
      tab.url = e.text;
      break;
    }
    case EventKind::Scroll: {
      auto it = tabs_.find(e.tab);
      if (it == tabs_.end()) break;
      it->second.scroll_x = e.x;
      it->second.scroll_y = e.y;
      break;
    }
    default: break;
  }
}

std::vector<MasterView::Tab> MasterView::tabs() const {
  std::lock_guard lock(mu_);
  std::vector<Tab> out;
  for (const auto& [index, tab] : tabs_) out.push_back(tab);
  return out;
}

SlaveActor::SlaveActor(std::string session_id, std::string profile_id, cdp::CdpTarget target,
                       proto::InputSyncMode mode, SlaveOptions options)
    : session_id_(std::move(session_id)),
      profile_id_(std::move(profile_id)),
      target_(std::move(target)),
      mode_(mode),
      options_(std::move(options)) {}

SlaveActor::~SlaveActor() {
  if (browser_) browser_->shutdown();
}

asio::awaitable<core::Result<std::shared_ptr<SlaveActor>, BrowserError>> SlaveActor::connect(
    std::string session_id, std::string profile_id, cdp::CdpTarget target, proto::InputSyncMode mode,
    SlaveOptions options) {
  auto browser = co_await cdp::browser_for_target(target, options.discovery);
  if (!browser) co_return core::Err(std::move(browser).error());
  std::shared_ptr<SlaveActor> actor(
      new SlaveActor(std::move(session_id), std::move(profile_id), std::move(target), mode, std::move(options)));
  auto taken = co_await actor->take_browser(std::move(*browser));
  if (!taken) co_return core::Err(std::move(taken).error());
  co_return actor;
}

asio::awaitable<core::Result<void, BrowserError>> SlaveActor::take_browser(std::shared_ptr<cdp::CdpClient> browser) {
  browser_ = std::move(browser);
  {
    std::lock_guard lock(mu_);
    current_browser_ = browser_;
  }
  events_.emplace(browser_->subscribe());
  closed_.emplace(browser_->watch_closed());
  lost_ = false;
  unanswered_ = false;
  tabs_.clear();
  new_pages_.clear();

  auto discover = co_await browser_->send_with_timeout("Target.setDiscoverTargets", object_with("discover", true),
                                                       options_.command_timeout);
  if (!discover) co_return core::Err(std::move(discover).error());
  auto listed = co_await browser_->send_with_timeout("Target.getTargets", Json::empty_object(), options_.command_timeout);
  if (!listed) co_return core::Err(std::move(listed).error());
  // The pages open now stand ready for the master's tabs, in order.
  spare_.clear();
  if (auto infos = cdp::array_of(listed->find("targetInfos"))) {
    for (const auto& info : *infos) {
      const std::string url = text_member(info, "url");
      if (text_member(info, "type") != "page" || url.starts_with("devtools://")) continue;
      auto tab = co_await attach(text_member(info, "targetId"), url);
      if (!tab) co_return core::Err(std::move(tab).error());
      spare_.push_back(std::move(*tab));
    }
  }
  co_return core::Ok;
}

asio::awaitable<core::Result<SlaveActor::Tab, BrowserError>> SlaveActor::attach(std::string target_id,
                                                                                std::string url) {
  Json params = Json::empty_object();
  params.set("targetId", target_id);
  params.set("flatten", true);
  auto attached = co_await browser_->send_with_timeout("Target.attachToTarget", std::move(params),
                                                       options_.command_timeout);
  if (!attached) co_return core::Err(std::move(attached).error());
  Tab tab;
  tab.session_id = text_member(*attached, "sessionId");
  if (tab.session_id.empty()) co_return core::Err(BrowserError::cdp(0, "Target.attachToTarget answered no session"));
  tab.target_id = std::move(target_id);
  tab.session = browser_->with_session(tab.session_id);
  tab.url = std::move(url);
  // Page events tell where the tab is and when its document is ready.
  auto enabled = co_await tab.session->send_with_timeout("Page.enable", Json::empty_object(), options_.command_timeout);
  if (!enabled) co_return core::Err(std::move(enabled).error());
  co_return tab;
}

void SlaveActor::start(BusReceiver bus, std::shared_ptr<const MasterView> master, StateListener listener,
                       FocusListener focus_listener, const asio::any_io_executor& ex) {
  master_ = std::move(master);
  {
    std::lock_guard lock(mu_);
    listener_ = std::move(listener);
    focus_listener_ = std::move(focus_listener);
  }
  // Before the task runs, so that the master's state is taken as the bus stands now.
  queue_restore();
  auto task = async::spawn(ex, async::keeping(shared_from_this(), run(std::move(bus))));
  std::lock_guard lock(mu_);
  if (stopped_) {
    task.abort();
    return;
  }
  task_ = std::move(task);
}

void SlaveActor::stop(std::string reason) {
  async::Task<void> task;
  std::shared_ptr<cdp::CdpClient> browser;
  StateListener listener;
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    task = std::move(task_);
    browser = current_browser_;
    changed = stats_.state != SlaveActorState::Terminated;
    stats_.state = SlaveActorState::Terminated;
    stats_.queue_depth = 0;
    listener = listener_;
  }
  task.abort();
  if (browser) browser->shutdown();
  if (!changed) return;
  core::log::info(kSlaveActorLog, "Synchronizer slave stopped", {{"profile_id", profile_id_}, {"reason", reason}});
  if (listener) listener({session_id_, profile_id_, SlaveActorState::Terminated, std::move(reason)});
}

SlaveActorState SlaveActor::state() const {
  std::lock_guard lock(mu_);
  return stats_.state;
}

proto::SlaveTelemetrySnapshot SlaveActor::telemetry() const {
  std::lock_guard lock(mu_);
  proto::SlaveTelemetrySnapshot s;
  s.profile_id = profile_id_;
  s.state = stats_.state;
  s.last_applied_sequence = std::to_string(stats_.last_applied);
  s.sequence_gap_count = stats_.gaps;
  s.queue_depth = stats_.queue_depth;
  s.events_coalesced_count = stats_.coalesced;
  s.events_dropped_count = stats_.dropped;
  s.events_replayed_count = stats_.replayed;
  s.events_resynced_count = stats_.resynced;
  s.cdp_latency_p50_ms = stats_.latency.percentile(50);
  s.cdp_latency_p95_ms = stats_.latency.percentile(95);
  s.cdp_latency_p99_ms = stats_.latency.percentile(99);
  return s;
}

void SlaveActor::set_state(SlaveActorState state, std::string reason) {
  StateListener listener;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || stats_.state == state) return;
    stats_.state = state;
    listener = listener_;
  }
  const bool bad = state == SlaveActorState::Degraded || state == SlaveActorState::Reconnecting ||
                   state == SlaveActorState::Recovering || state == SlaveActorState::Terminated;
  core::log::log(bad ? core::log::Level::kWarn : core::log::Level::kInfo, kSlaveActorLog,
                 "Synchronizer slave state changed",
                 {{"profile_id", profile_id_}, {"state", state_name(state)}, {"reason", reason}});
  if (listener) listener({session_id_, profile_id_, state, std::move(reason)});
}

void SlaveActor::focus_taken(std::uint32_t master_tab) {
  FocusListener listener;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    listener = focus_listener_;
  }
  if (listener) listener(master_tab);
}

void SlaveActor::count(std::uint64_t Stats::*counter, std::uint64_t n) {
  std::lock_guard lock(mu_);
  stats_.*counter += n;
}

SlaveActor::Tab* SlaveActor::tab_of_session(std::string_view session_id) {
  if (session_id.empty()) return nullptr;
  for (auto& [index, tab] : tabs_) {
    if (tab.session_id == session_id) return &tab;
  }
  return nullptr;
}

// ---- the actor's loop ----

asio::awaitable<void> SlaveActor::run(BusReceiver bus) {
  std::string end_reason = "the session ended";
  for (;;) {
    take_browser_events();
    if (lost_) {
      if (co_await reconnect()) continue;
      end_reason = "the slave's browser closed";
      break;
    }
    if (!take_bus_events(bus)) break;
    co_await settle_replies();
    if (lost_) continue;
    co_await advance();
    if (lost_) continue;
    update_state();

    const auto deadline = next_deadline();
    const bool room = queue_.size() < options_.queue_limit;
    auto& closed = *closed_;
    auto& events = *events_;
    if (!in_flight_.empty()) {
      auto& reply = in_flight_.front().command.slot;
      if (room) (void)co_await async::wait_any(deadline, closed, events, bus, reply);
      else (void)co_await async::wait_any(deadline, closed, events, reply);
    } else if (room) {
      (void)co_await async::wait_any(deadline, closed, events, bus);
    } else {
      (void)co_await async::wait_any(deadline, closed, events);
    }
  }
  set_state(SlaveActorState::Terminated, end_reason);
  if (browser_) browser_->shutdown();
}

void SlaveActor::take_browser_events() {
  if (closed_->has_changed() && closed_->borrow_and_update()) lost_ = true;
  for (;;) {
    auto next = events_->try_recv();
    if (!next) {
      if (next.error().lagged()) {
        core::log::warn(kSlaveActorLog, "Synchronizer slave fell behind on its browser's events",
                        {{"profile_id", profile_id_}, {"skipped", next.error().missed}});
        continue;
      }
      return;
    }
    note_browser_event(*next);
  }
}

void SlaveActor::note_browser_event(const cdp::CdpEvent& event) {
  const std::string& m = event.method;
  if (m != "Target.targetCreated" && m != "Target.targetInfoChanged" && m != "Target.targetDestroyed" &&
      m != "Target.detachedFromTarget" && m != "Page.frameNavigated" && m != "Page.navigatedWithinDocument" &&
      m != "Page.domContentEventFired" && m != "Page.frameStoppedLoading") {
    return;
  }
  auto params = cdp::parse_json_text(event.params);
  if (!params || !params->is_object()) return;
  auto tab_of_target = [&](const std::string& id) -> Tab* {
    for (auto& [index, tab] : tabs_) {
      if (tab.target_id == id) return &tab;
    }
    for (auto& tab : spare_) {
      if (tab.target_id == id) return &tab;
    }
    return nullptr;
  };

  if (m == "Target.targetCreated" || m == "Target.targetInfoChanged") {
    const Json* info = params->find("targetInfo");
    if (!info || text_member(*info, "type") != "page") return;
    const std::string id = text_member(*info, "targetId");
    const std::string url = text_member(*info, "url");
    if (Tab* tab = tab_of_target(id)) {
      tab->url = url;
      return;
    }
    auto known = std::find_if(new_pages_.begin(), new_pages_.end(), [&](const NewPage& p) { return p.target_id == id; });
    if (known != new_pages_.end()) {
      known->url = url;
    } else if (m == "Target.targetCreated" && !url.starts_with("devtools://")) {
      new_pages_.push_back({id, url, cdp::Clock::now()});
    }
  } else if (m == "Target.targetDestroyed") {
    const std::string id = text_member(*params, "targetId");
    std::erase_if(new_pages_, [&](const NewPage& p) { return p.target_id == id; });
    std::erase_if(tabs_, [&](const auto& entry) { return entry.second.target_id == id; });
    std::erase_if(spare_, [&](const Tab& tab) { return tab.target_id == id; });
  } else if (m == "Target.detachedFromTarget") {
    const std::string session = text_member(*params, "sessionId");
    std::erase_if(tabs_, [&](const auto& entry) { return entry.second.session_id == session; });
    std::erase_if(spare_, [&](const Tab& tab) { return tab.session_id == session; });
  } else if (Tab* tab = tab_of_session(event.session_id)) {
    if (m == "Page.frameNavigated") {
      const Json* frame = params->find("frame");
      if (!frame || frame->find("parentId")) return;
      tab->url = text_member(*frame, "url") + text_member(*frame, "urlFragment");
      // A page back from the back-forward cache is loaded already; it fires no load events.
      tab->ready = text_member(*params, "type") == "BackForwardCacheRestore";
      ++tab->loads;
    } else if (m == "Page.navigatedWithinDocument") {
      if (text_member(*params, "frameId") == tab->target_id) tab->url = text_member(*params, "url");
    } else if (m == "Page.domContentEventFired" || text_member(*params, "frameId") == tab->target_id) {
      tab->ready = true;
    }
  }
}

bool SlaveActor::take_bus_events(BusReceiver& bus) {
  while (queue_.size() < options_.queue_limit) {
    auto next = bus.try_recv();
    if (!next) {
      const auto& error = next.error();
      if (error.lagged()) {
        // What waits here is older than what was lost: the master's current state replaces it.
        count(&Stats::dropped, error.missed + queue_.size());
        queue_.clear();
        restoring_ = 0;
        set_state(SlaveActorState::Recovering, "missed " + std::to_string(error.missed) + " events of the master");
        queue_restore();
        continue;
      }
      return !error.closed();
    }
    EventPtr event = std::move(*next);
    if (event->sequence != 0) {
      if (last_received_ != 0 && event->sequence > last_received_ + 1) count(&Stats::gaps);
      last_received_ = event->sequence;
    }
    enqueue(std::move(event));
  }
  return true;
}

bool push_coalescing(std::deque<EventPtr>& queue, EventPtr event) {
  // Only where the pointer ends up matters, so a move still waiting is overtaken by the next
  // one of the same drag.
  if (event->kind == EventKind::MouseMove && !queue.empty()) {
    EventPtr& last = queue.back();
    if (last->kind == EventKind::MouseMove && last->sequence != 0 && last->tab == event->tab &&
        last->buttons == event->buttons && last->modifiers == event->modifiers) {
      last = std::move(event);
      return true;
    }
  }
  queue.push_back(std::move(event));
  return false;
}

void SlaveActor::enqueue(EventPtr event) {
  if (push_coalescing(queue_, std::move(event))) count(&Stats::coalesced);
}

void SlaveActor::queue_restore() {
  if (!master_) return;
  const auto tabs = master_->tabs();
  std::vector<EventPtr> restore;
  // Buttons and keys left held by events that never came are let go first.
  for (std::uint8_t dom_button = 0; dom_button < 5; ++dom_button) {
    if (!(pressed_ & button_bit(dom_button))) continue;
    auto up = std::make_shared<InputEvent>();
    up->kind = EventKind::MouseUp;
    up->tab = pointer_tab_;
    up->x = pointer_x_;
    up->y = pointer_y_;
    up->button = dom_button;
    up->buttons = static_cast<std::uint8_t>(pressed_ & ~button_bit(dom_button));
    up->captured_at = cdp::Clock::now();
    restore.push_back(std::move(up));
  }
  for (auto& key : keys_.held()) {
    auto up = std::make_shared<InputEvent>(std::move(key));
    up->kind = EventKind::KeyUp;
    up->sequence = 0;
    up->captured_at = cdp::Clock::now();
    restore.push_back(std::move(up));
  }
  if (tabs.empty() && restore.empty()) return;
  for (const auto& tab : tabs) {
    auto opened = std::make_shared<InputEvent>();
    opened->kind = EventKind::TabOpened;
    opened->tab = tab.index;
    opened->text = tab.url;
    opened->initial = true;
    opened->captured_at = cdp::Clock::now();
    restore.push_back(std::move(opened));
    if (tab.scroll_x != 0 || tab.scroll_y != 0) {
      auto scroll = std::make_shared<InputEvent>();
      scroll->kind = EventKind::Scroll;
      scroll->tab = tab.index;
      scroll->x = tab.scroll_x;
      scroll->y = tab.scroll_y;
      scroll->captured_at = cdp::Clock::now();
      restore.push_back(std::move(scroll));
    }
  }
  queue_.insert(queue_.begin(), restore.begin(), restore.end());
  restoring_ = restore.size();
  catching_up_ = true;
  set_state(SlaveActorState::SnapshotRestoring, "bringing the slave to the master's pages");
}

asio::awaitable<void> SlaveActor::settle_replies() {
  while (!in_flight_.empty()) {
    InFlight& f = in_flight_.front();
    auto got = f.command.slot.try_recv();
    cdp::ReplyResult reply = core::Err(BrowserError::connection("CDP response dropped"));
    if (got) {
      reply = std::move(*got);
    } else if (got.error() == async::oneshot::RecvError::kEmpty) {
      if (cdp::Clock::now() < f.deadline) co_return;
      // Past its deadline: this answers the time-out at once and forgets the command.
      reply = co_await f.client->await_reply(f.command, f.method, f.deadline);
    }
    if (reply && unanswered_) {
      // It answers again: what it missed meanwhile is made good from the master's state.
      unanswered_ = false;
      queue_restore();
    }
    if (reply) {
      const double ms = std::chrono::duration<double, std::milli>(cdp::Clock::now() - f.sent).count();
      {
        std::lock_guard lock(mu_);
        stats_.latency.add(ms);
        if (f.purpose == Purpose::Input && f.sequence != 0) {
          ++stats_.replayed;
          stats_.last_applied = std::max(stats_.last_applied, f.sequence);
        } else if (f.purpose == Purpose::ScrollCheck) {
          const Json* result = reply->find("result");
          if (result && result->get_bool("value") == true) ++stats_.resynced;
        }
      }
      // The press has been handled, and the slave's window activated with it by now.
      if (f.press_tab) focus_taken(*f.press_tab);
    } else if (lost_connection(reply.error())) {
      lost_ = true;
      co_return;
    } else {
      if (reply.error().kind() == BrowserError::Kind::Timeout) unanswered_ = true;
      core::log::debug(kSlaveActorLog, "A command on a synchronizer slave failed",
                       {{"profile_id", profile_id_}, {"method", f.method}, {"error", reply.error().display()}});
      if (f.purpose == Purpose::Input && f.sequence != 0) count(&Stats::dropped);
      // A navigation that failed brings no load to wait for.
      if (f.purpose == Purpose::Navigation && barrier_ && barrier_->kind == Barrier::Kind::Load) barrier_.reset();
    }
    in_flight_.pop_front();
  }
}

asio::awaitable<void> SlaveActor::advance() {
  for (;;) {
    if (!co_await check_barrier()) co_return;
    if (lost_ || queue_.empty() || in_flight_.size() >= options_.max_in_flight) co_return;
    // One move at a time: the last one waiting may yet be overtaken by the next, which spares a
    // slave that is a little slower than the master's pointer the moves it would only lag on.
    if (queue_.size() == 1 && queue_.front()->kind == EventKind::MouseMove &&
        std::any_of(in_flight_.begin(), in_flight_.end(), [](const InFlight& f) { return f.move; })) {
      co_return;
    }
    // Keys wait for the press before them to be handled: a press into a frame of another site moves
    // the focus there only once that frame's process has taken it, and keys sent sooner reach the
    // page around the frame.
    const EventKind next = queue_.front()->kind;
    if ((next == EventKind::KeyDown || next == EventKind::KeyUp || next == EventKind::Text) &&
        std::any_of(in_flight_.begin(), in_flight_.end(), [](const InFlight& f) { return f.press_tab.has_value(); })) {
      co_return;
    }
    EventPtr event = std::move(queue_.front());
    queue_.pop_front();
    if (event->sequence == 0 && restoring_ > 0) --restoring_;
    co_await apply(event);
  }
}

asio::awaitable<bool> SlaveActor::check_barrier() {
  if (!barrier_) co_return true;
  const Barrier b = *barrier_;
  const auto now = cdp::Clock::now();
  auto it = tabs_.find(b.tab);
  switch (b.kind) {
    case Barrier::Kind::Load:
      if (it == tabs_.end() || (it->second.loads > b.loads && it->second.ready) || now >= b.deadline) break;
      co_return false;
    case Barrier::Kind::Url:
      if (it == tabs_.end()) break;
      if (it->second.url == b.url && it->second.ready) break;
      if (now < b.deadline) co_return false;
      // The slave's own input did not get it there: it is sent.
      barrier_.reset();
      count(&Stats::resynced);
      co_await navigate(b.tab, b.url);
      co_return !barrier_;
    case Barrier::Kind::Popup: {
      // A page of the slave that appeared about when the master's did is the same popup.
      const auto since = b.deadline - 2 * options_.popup_wait;
      auto page = std::find_if(new_pages_.begin(), new_pages_.end(), [&](const NewPage& p) { return p.seen >= since; });
      if (page != new_pages_.end()) {
        NewPage claimed = *page;
        new_pages_.erase(page);
        barrier_.reset();
        auto tab = co_await attach(claimed.target_id, claimed.url);
        if (tab) {
          tabs_[b.tab] = std::move(*tab);
          focus_taken(b.tab);
        } else if (lost_connection(tab.error())) {
          lost_ = true;
        }
        co_return true;
      }
      if (now < b.deadline) co_return false;
      barrier_.reset();
      co_await open_tab(b.tab, b.url, true);
      co_return !barrier_;
    }
  }
  barrier_.reset();
  co_return true;
}

asio::awaitable<bool> SlaveActor::send(const std::shared_ptr<cdp::CdpClient>& client, std::string method,
                                       Json params, Purpose purpose, std::uint64_t sequence) {
  auto queued = co_await client->enqueue_command(method, std::move(params));
  if (!queued) {
    if (lost_connection(queued.error())) lost_ = true;
    else if (purpose == Purpose::Input && sequence != 0) count(&Stats::dropped);
    co_return false;
  }
  const auto now = cdp::Clock::now();
  in_flight_.push_back({std::move(*queued), std::move(method), client, now, now + options_.command_timeout, purpose,
                        sequence});
  co_return true;
}

asio::awaitable<void> SlaveActor::apply(const EventPtr& event) {
  const InputEvent& e = *event;
  auto mark_applied = [&] {
    if (e.sequence == 0) return;
    std::lock_guard lock(mu_);
    stats_.last_applied = std::max(stats_.last_applied, e.sequence);
  };
  auto it = tabs_.find(e.tab);

  if (is_input(e.kind)) {
    if (it == tabs_.end()) {
      if (e.sequence != 0) count(&Stats::dropped);
      co_return;
    }
    auto commands = replay_commands(e, mode_, keys_);
    if (commands.empty()) {
      mark_applied();
      co_return;
    }
    if (e.kind == EventKind::MouseMove || e.kind == EventKind::MouseDown || e.kind == EventKind::MouseUp) {
      pressed_ = e.kind == EventKind::MouseMove ? e.buttons
                 : e.kind == EventKind::MouseDown ? static_cast<std::uint8_t>(pressed_ | button_bit(e.button))
                                                  : static_cast<std::uint8_t>(pressed_ & ~button_bit(e.button));
      pointer_x_ = e.x;
      pointer_y_ = e.y;
      pointer_tab_ = e.tab;
    }
    const auto session = it->second.session;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      auto& [method, params] = commands[i];
      const bool last = i + 1 == commands.size();
      if (!co_await send(session, std::move(method), std::move(params), Purpose::Input, last ? e.sequence : 0))
        co_return;
    }
    if (e.kind == EventKind::MouseMove) in_flight_.back().move = true;
    if (e.kind == EventKind::MouseDown) in_flight_.back().press_tab = e.tab;
    co_return;
  }

  switch (e.kind) {
    case EventKind::Navigate:
      if (it == tabs_.end()) co_await open_tab(e.tab, e.text, true);
      else co_await apply_navigation(e, it->second);
      break;
    case EventKind::TabOpened:
      if (it != tabs_.end()) {
        if (e.initial && !e.text.empty() && it->second.url != e.text) {
          count(&Stats::resynced);
          co_await navigate(e.tab, e.text);
        }
      } else if (e.initial) {
        // One of the master's first tabs (or its state after a gap): the slave's own page in the
        // same place, else a new one.
        if (spare_.empty()) {
          co_await open_tab(e.tab, e.text, true);
          break;
        }
        Tab& tab = tabs_[e.tab] = std::move(spare_.front());
        spare_.pop_front();
        if (!e.text.empty() && tab.url != e.text) {
          count(&Stats::resynced);
          co_await navigate(e.tab, e.text);
        }
      } else {
        barrier_ = Barrier{Barrier::Kind::Popup, e.tab, 0, e.text, cdp::Clock::now() + options_.popup_wait};
      }
      break;
    case EventKind::TabClosed:
      if (it != tabs_.end()) {
        const std::string target = it->second.target_id;
        tabs_.erase(it);
        (void)co_await send(browser_, "Target.closeTarget", object_with("targetId", target), Purpose::Quiet, 0);
      }
      break;
    case EventKind::Scroll:
      if (it != tabs_.end()) {
        Json params = object_with("expression", scroll_check(e.x, e.y));
        params.set("awaitPromise", true);
        params.set("returnByValue", true);
        (void)co_await send(it->second.session, "Runtime.evaluate", std::move(params), Purpose::ScrollCheck, 0);
      }
      break;
    case EventKind::DialogClosed:
      if (it != tabs_.end()) {
        Json params = Json::empty_object();
        params.set("accept", e.accept);
        params.set("promptText", e.text);
        (void)co_await send(it->second.session, "Page.handleJavaScriptDialog", std::move(params), Purpose::Quiet, 0);
      }
      break;
    default: break;
  }
  mark_applied();
}

asio::awaitable<void> SlaveActor::apply_navigation(const InputEvent& e, Tab& tab) {
  switch (e.navigation) {
    case NavigationKind::Load:
      if (tab.url != e.text) co_await navigate(e.tab, e.text);
      break;
    case NavigationKind::Reload: {
      barrier_ = Barrier{Barrier::Kind::Load, e.tab, tab.loads, {}, cdp::Clock::now() + options_.load_wait};
      (void)co_await send(tab.session, "Page.reload", Json::empty_object(), Purpose::Navigation, 0);
      break;
    }
    case NavigationKind::History: {
      if (tab.url == e.text) break;
      const auto session = tab.session;
      const auto loads = tab.loads;
      const auto sent = cdp::Clock::now();
      auto history =
          co_await session->send_with_timeout("Page.getNavigationHistory", Json::empty_object(), options_.command_timeout);
      if (!history) {
        if (lost_connection(history.error())) lost_ = true;
        break;
      }
      {
        std::lock_guard lock(mu_);
        stats_.latency.add(std::chrono::duration<double, std::milli>(cdp::Clock::now() - sent).count());
      }
      auto index = cdp::i64_of(history->find("currentIndex"));
      auto entries = cdp::array_of(history->find("entries"));
      const std::int64_t target = index ? *index + e.history_delta : -1;
      if (entries && target >= 0 && static_cast<std::size_t>(target) < entries->size()) {
        const Json& entry = (*entries)[static_cast<std::size_t>(target)];
        if (auto id = cdp::i64_of(entry.find("id")); id && text_member(entry, "url") == e.text) {
          barrier_ = Barrier{Barrier::Kind::Load, e.tab, loads, {}, cdp::Clock::now() + options_.load_wait};
          (void)co_await send(session, "Page.navigateToHistoryEntry", object_with("entryId", *id),
                              Purpose::Navigation, 0);
          break;
        }
      }
      // The slave's history differs from the master's: the page itself is loaded.
      count(&Stats::resynced);
      co_await navigate(e.tab, e.text);
      break;
    }
    case NavigationKind::Followed:
      if (tab.opened_here) {
        if (tab.url != e.text) co_await navigate(e.tab, e.text);
      } else if (tab.url != e.text || !tab.ready) {
        barrier_ = Barrier{Barrier::Kind::Url, e.tab, 0, e.text, cdp::Clock::now() + options_.follow_wait};
      }
      break;
  }
}

asio::awaitable<void> SlaveActor::navigate(std::uint32_t index, std::string url) {
  auto it = tabs_.find(index);
  if (it == tabs_.end() || url.empty()) co_return;
  barrier_ = Barrier{Barrier::Kind::Load, index, it->second.loads, {}, cdp::Clock::now() + options_.load_wait};
  (void)co_await send(it->second.session, "Page.navigate", object_with("url", url), Purpose::Navigation, 0);
}

asio::awaitable<void> SlaveActor::open_tab(std::uint32_t index, const std::string& url, bool counted) {
  // Opened blank and navigated once its page events are on, so that its load is seen.
  auto created = co_await browser_->send_with_timeout("Target.createTarget", object_with("url", "about:blank"),
                                                      options_.command_timeout);
  if (!created) {
    if (lost_connection(created.error())) lost_ = true;
    co_return;
  }
  auto tab = co_await attach(text_member(*created, "targetId"), "about:blank");
  if (!tab) {
    if (lost_connection(tab.error())) lost_ = true;
    co_return;
  }
  tab->opened_here = true;
  tabs_[index] = std::move(*tab);
  focus_taken(index);
  if (counted) count(&Stats::resynced);
  if (!url.empty() && url != "about:blank") co_await navigate(index, url);
}

asio::awaitable<bool> SlaveActor::reconnect() {
  set_state(SlaveActorState::Reconnecting, "the connection to the slave's browser was lost");
  std::uint64_t lost_events = 0;
  for (const auto& f : in_flight_) {
    if (f.purpose == Purpose::Input && f.sequence != 0) ++lost_events;
  }
  count(&Stats::dropped, lost_events);
  in_flight_.clear();
  barrier_.reset();
  if (browser_) browser_->shutdown();
  std::string failure;
  for (std::uint32_t attempt = 0; attempt < options_.reconnect_attempts; ++attempt) {
    if (attempt > 0) co_await async::sleep_for(options_.reconnect_interval);
    auto connected = co_await cdp::browser_for_target(target_, options_.discovery);
    if (!connected) {
      failure = connected.error().display();
      continue;
    }
    auto taken = co_await take_browser(*connected);
    if (!taken) {
      failure = taken.error().display();
      (*connected)->shutdown();
      continue;
    }
    set_state(SlaveActorState::Recovering, "reconnected to the slave's browser");
    queue_restore();
    co_return true;
  }
  core::log::warn(kSlaveActorLog, "Synchronizer slave could not reconnect",
                  {{"profile_id", profile_id_}, {"error", failure}});
  co_return false;
}

void SlaveActor::update_state() {
  const auto now = cdp::Clock::now();
  const std::size_t depth = queue_.size() + in_flight_.size();
  SlaveActorState current;
  {
    std::lock_guard lock(mu_);
    stats_.queue_depth = depth;
    current = stats_.state;
  }
  if (unanswered_) {
    set_state(SlaveActorState::Degraded, "the slave's browser does not answer");
    return;
  }
  if (restoring_ > 0) return;
  if (catching_up_) {
    if (depth == 0 && !barrier_) {
      catching_up_ = false;
      set_state(SlaveActorState::Active, "caught up with the master");
    } else {
      set_state(SlaveActorState::Replaying, "replaying what the master did meanwhile");
    }
    return;
  }
  const auto age = queue_.empty() ? cdp::Clock::duration::zero() : now - queue_.front()->captured_at;
  if (current == SlaveActorState::Degraded) {
    if (depth <= options_.behind_depth / 4 && age < options_.behind_age / 2)
      set_state(SlaveActorState::Active, "caught up with the master");
    return;
  }
  if (depth >= options_.behind_depth || age >= options_.behind_age) {
    set_state(SlaveActorState::Degraded, "falling behind: " + std::to_string(depth) + " events waiting");
  } else if (current != SlaveActorState::Active) {
    set_state(SlaveActorState::Active, "caught up with the master");
  }
}

std::optional<cdp::Clock::time_point> SlaveActor::next_deadline() const {
  std::optional<cdp::Clock::time_point> at;
  auto earliest = [&](cdp::Clock::time_point t) {
    if (!at || t < *at) at = t;
  };
  if (!in_flight_.empty()) earliest(in_flight_.front().deadline);
  if (barrier_) earliest(barrier_->deadline);
  // To see a slave fall behind while it waits for a page.
  if (!queue_.empty()) {
    const auto behind_at = queue_.front()->captured_at + options_.behind_age;
    if (behind_at > cdp::Clock::now()) earliest(behind_at);
  }
  return at;
}

}  // namespace brindlecrest::browser::sync
