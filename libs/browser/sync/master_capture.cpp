#include "browser/sync/master_capture.hpp"

#include <algorithm>
#include <cstddef>
#include <set>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "browser/cdp/json_support.hpp"
#include "browser/guard/spawn_util.hpp"
#include "core/async/select.hpp"
#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::sync {

namespace detail {
extern const unsigned char kCaptureScriptBytes[];
extern const std::size_t kCaptureScriptSize;
}  // namespace detail

namespace {

namespace asio = boost::asio;
namespace async = core::async;
using cdp::Json;
using cdp::object_with;
using cdp::text_member;

constexpr std::string_view kMasterCaptureLog = "brindlecrest_browser::synchronizer::capture";
constexpr std::size_t kFocusRequests = 64;

// The transitions that a page's own input (a link, a form, a frame) brings about.
bool follows_input(std::string_view transition) {
  return transition == "link" || transition == "form_submit" || transition == "manual_subframe" ||
         transition == "auto_subframe";
}

struct History {
  std::int64_t index = -1;
  std::vector<std::int64_t> ids;
  std::string transition;  // of the current entry
};

// The history as it stood at the navigation to `url`. It is asked for after the event, and the
// person may have moved on meanwhile (back, or another link): when the current entry is not
// `url`, the entry of `url` nearest to it is the one the navigation made.
std::optional<History> read_history(const Json& reply, std::string_view url) {
  auto index = cdp::i64_of(reply.find("currentIndex"));
  auto entries = cdp::array_of(reply.find("entries"));
  if (!index || !entries || *index < 0 || static_cast<std::size_t>(*index) >= entries->size()) return std::nullopt;
  const auto url_at = [&](std::int64_t i) { return text_member((*entries)[static_cast<std::size_t>(i)], "url"); };
  History h;
  h.index = *index;
  if (url_at(h.index) != url) {
    const auto n = static_cast<std::int64_t>(entries->size());
    for (std::int64_t d = 1; d < n; ++d) {
      if (h.index - d >= 0 && url_at(h.index - d) == url) {
        h.index -= d;
        break;
      }
      if (h.index + d < n && url_at(h.index + d) == url) {
        h.index += d;
        break;
      }
    }
  }
  for (const auto& entry : *entries) h.ids.push_back(cdp::i64_of(entry.find("id")).value_or(-1));
  h.transition = text_member((*entries)[static_cast<std::size_t>(h.index)], "transitionType");
  return h;
}

}  // namespace

std::string_view capture_script_template() {
  return {reinterpret_cast<const char*>(detail::kCaptureScriptBytes), detail::kCaptureScriptSize};
}

MasterCapture::MasterCapture(std::shared_ptr<cdp::CdpClient> browser, CaptureOptions options)
    : browser_(std::move(browser)), options_(std::move(options)) {
  // A fresh binding name per capture, so that two captures on one browser never cross.
  std::array<std::uint8_t, 8> random{};
  core::secure_random_or_abort(random);
  binding_ = "__sync_" + core::hex_encode(random);
  script_ = core::replace_all(capture_script_template(), kBindingPlaceholder, binding_);
  auto [tx, rx] = async::mpsc::channel<InputEvent>(options_.queue_capacity);
  sender_.emplace(std::move(tx));
  receiver_.emplace(std::move(rx));
  // A request waiting already covers the ones that do not fit.
  auto [focus_tx, focus_rx] = async::mpsc::channel<std::uint32_t>(kFocusRequests);
  focus_sender_.emplace(std::move(focus_tx));
  focus_requests_.emplace(std::move(focus_rx));
}

MasterCapture::~MasterCapture() { abort(); }

asio::awaitable<core::Result<std::shared_ptr<MasterCapture>, BrowserError>> MasterCapture::start(
    cdp::CdpTarget master, CaptureOptions options) {
  auto connected = co_await cdp::browser_for_target(master, options.discovery);
  if (!connected) co_return core::Err(std::move(connected).error());
  std::shared_ptr<MasterCapture> self(new MasterCapture(std::move(*connected), std::move(options)));
  auto& browser = self->browser_;
  // Subscribed first, so that nothing the browser reports from here on is missed.
  auto events = browser->subscribe();
  auto closed = browser->watch_closed();

  auto discover =
      co_await browser->send_with_timeout("Target.setDiscoverTargets", object_with("discover", true),
                                          self->options_.command_timeout);
  if (!discover) co_return core::Err(std::move(discover).error());
  auto listed =
      co_await browser->send_with_timeout("Target.getTargets", Json::empty_object(), self->options_.command_timeout);
  if (!listed) co_return core::Err(std::move(listed).error());
  std::optional<BrowserError> first_failure;
  if (auto infos = cdp::array_of(listed->find("targetInfos"))) {
    for (const auto& info : *infos) {
      const std::string type = text_member(info, "type");
      const std::string url = text_member(info, "url");
      if (type != "page" || url.starts_with("devtools://")) continue;
      auto attached = co_await self->attach_tab(text_member(info, "targetId"), url, true);
      if (!attached && !first_failure) first_failure = std::move(attached).error();
    }
  }
  if (self->tabs_.empty()) {
    co_return core::Err(first_failure ? std::move(*first_failure)
                                      : BrowserError::target_not_found("the master's browser has no page open"));
  }
  auto ex = co_await asio::this_coro::executor;
  auto task = guard::detail::spawn_task(ex, async::keeping(self, self->run(std::move(events), std::move(closed))));
  {
    std::lock_guard lock(self->mu_);
    self->task_ = std::move(task);
  }
  co_return self;
}

std::optional<async::mpsc::Receiver<InputEvent>> MasterCapture::take_events() {
  std::lock_guard lock(mu_);
  auto taken = std::move(receiver_);
  receiver_.reset();
  return taken;
}

asio::awaitable<core::Result<void, BrowserError>> MasterCapture::attach_tab(std::string target_id, std::string url,
                                                                            bool initial) {
  const auto timeout = options_.command_timeout;
  Json attach = Json::empty_object();
  attach.set("targetId", target_id);
  attach.set("flatten", true);
  auto attached = co_await browser_->send_with_timeout("Target.attachToTarget", std::move(attach), timeout);
  if (!attached) co_return core::Err(std::move(attached).error());
  const std::string session_id = text_member(*attached, "sessionId");
  if (session_id.empty()) co_return core::Err(BrowserError::cdp(0, "Target.attachToTarget answered no session"));
  auto session = browser_->with_session(session_id);

  // The script goes into the capture's world of every new document; the binding is added to
  // each document's world as it commits (by name it would need the Runtime domain enabled, which
  // a page can notice).
  Json script = Json::empty_object();
  script.set("source", script_);
  script.set("worldName", std::string(kCaptureWorld));
  std::vector<std::pair<std::string, Json>> setup;
  setup.emplace_back("Page.enable", Json::empty_object());
  setup.emplace_back("Page.addScriptToEvaluateOnNewDocument", std::move(script));
  setup.emplace_back("Page.getFrameTree", Json::empty_object());
  setup.emplace_back("Page.getNavigationHistory", Json::empty_object());
  auto replies = co_await session->send_batch(std::move(setup), timeout);
  for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
    if (!replies[i]) co_return core::Err(std::move(replies[i]).error());
  }

  Tab tab;
  tab.target_id = target_id;
  tab.session_id = session_id;
  tab.session = session;
  tab.script_id = text_member(*replies[1], "identifier");
  tab.url = std::move(url);
  const Json* tree = replies[2]->find("frameTree");
  const Json* frame = tree ? tree->find("frame") : nullptr;
  tab.main_frame_id = frame ? text_member(*frame, "id") : std::string();
  if (frame) {
    if (const std::string* u = cdp::string_of(frame->find("url"))) tab.url = *u;
  }
  if (replies[3]) {
    if (auto history = read_history(*replies[3], tab.url)) {
      tab.history_index = history->index;
      tab.history_ids = std::move(history->ids);
    }
  }

  auto installed = co_await install(tab);
  if (!installed) co_return core::Err(std::move(installed).error());
  if (tree) {
    auto worlds = co_await frame_worlds(session, *tree);
    for (auto& [context, frame_id] : worlds) tab.frame_contexts.emplace(context, std::move(frame_id));
  }

  tab.index = next_tab_++;
  InputEvent opened;
  opened.kind = EventKind::TabOpened;
  opened.tab = tab.index;
  opened.text = tab.url;
  opened.initial = initial;
  tabs_.insert_or_assign(target_id, std::move(tab));
  emit(std::move(opened));
  // Frames of other sites run in processes of their own: each comes as a target of its own.
  Json frames_only = Json::empty_object();
  frames_only.set("type", "iframe");
  Json filter = Json::empty_array();
  filter.push_back(std::move(frames_only));
  Json auto_attach = Json::empty_object();
  auto_attach.set("autoAttach", true);
  auto_attach.set("waitForDebuggerOnStart", false);
  auto_attach.set("flatten", true);
  auto_attach.set("filter", std::move(filter));
  auto remote = co_await session->send_with_timeout("Target.setAutoAttach", std::move(auto_attach), timeout);
  if (!remote) {
    core::log::debug(kMasterCaptureLog, "The master's tab does not report its remote frames",
                     {{"error", remote.error().display()}});
  }
  co_return core::Ok;
}

asio::awaitable<core::Result<std::int64_t, BrowserError>> MasterCapture::install_in_remote(RemoteFrame& frame) {
  co_return co_await install_in_frame(frame.session, frame.frame_id);
}

asio::awaitable<void> MasterCapture::attach_remote_frame(std::string tab_session, std::string frame_session,
                                                         std::string frame_id) {
  RemoteFrame frame;
  frame.frame_id = frame_id;
  frame.session = browser_->with_session(frame_session);
  Json script = Json::empty_object();
  script.set("source", script_);
  script.set("worldName", std::string(kCaptureWorld));
  std::vector<std::pair<std::string, Json>> setup;
  setup.emplace_back("Page.enable", Json::empty_object());
  setup.emplace_back("Page.addScriptToEvaluateOnNewDocument", std::move(script));
  auto replies = co_await frame.session->send_batch(std::move(setup), options_.command_timeout);
  if (replies.size() == 2 && replies[1]) frame.script_id = text_member(*replies[1], "identifier");
  auto context = co_await install_in_remote(frame);
  if (context) frame.context_id = *context;
  else
    core::log::debug(kMasterCaptureLog, "A remote frame of the master could not take the capture",
                     {{"error", context.error().display()}});
  Tab* tab = tab_by_session(tab_session);
  if (tab) tab->remote_frames.insert_or_assign(std::move(frame_session), std::move(frame));
}

asio::awaitable<core::Result<void, BrowserError>> MasterCapture::install(Tab& tab) {
  // The tab's own frame is installed as any frame is; the tab keeps its context.
  auto installing = install_in_frame(tab.session, tab.main_frame_id);
  auto context = co_await std::move(installing);
  if (!context) co_return core::Err(std::move(context).error());
  tab.context_id = *context;
  co_return core::Ok;
}

asio::awaitable<core::Result<std::int64_t, BrowserError>> MasterCapture::install_in_frame(
    std::shared_ptr<cdp::CdpClient> session, std::string frame_id) {
  const auto timeout = options_.command_timeout;
  Json world = Json::empty_object();
  world.set("frameId", frame_id);
  world.set("worldName", std::string(kCaptureWorld));
  auto created = co_await session->send_with_timeout("Page.createIsolatedWorld", std::move(world), timeout);
  if (!created) co_return core::Err(std::move(created).error());
  auto context = cdp::i64_of(created->find("executionContextId"));
  if (!context) co_return core::Err(BrowserError::cdp(0, "Page.createIsolatedWorld answered no context"));
  Json binding = Json::empty_object();
  binding.set("name", binding_);
  binding.set("executionContextId", *context);
  Json eval = Json::empty_object();
  eval.set("expression", script_);
  eval.set("contextId", *context);
  std::vector<std::pair<std::string, Json>> steps;
  steps.emplace_back("Runtime.addBinding", std::move(binding));
  steps.emplace_back("Runtime.evaluate", std::move(eval));
  auto replies = co_await session->send_batch(std::move(steps), timeout);
  for (auto& r : replies) {
    if (!r) co_return core::Err(std::move(r).error());
  }
  co_return *context;
}

asio::awaitable<std::vector<std::pair<std::int64_t, std::string>>> MasterCapture::frame_worlds(
    std::shared_ptr<cdp::CdpClient> session, Json tree) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  const Json* children = tree.find("childFrames");
  if (children == nullptr || !children->is_array()) co_return out;
  for (const Json& child : children->array_items()) {
    const Json* frame = child.find("frame");
    const std::string frame_id = frame ? text_member(*frame, "id") : std::string();
    if (frame_id.empty()) continue;
    auto context = co_await install_in_frame(session, frame_id);
    // A frame of another process has no world here; its own frames are skipped with it.
    if (!context) continue;
    out.emplace_back(*context, frame_id);
    auto nested = co_await frame_worlds(session, child);
    for (auto& world : nested) out.push_back(std::move(world));
  }
  co_return out;
}

asio::awaitable<std::optional<std::pair<double, double>>> MasterCapture::frame_origin(
    std::shared_ptr<cdp::CdpClient> session, std::string frame_id) {
  const auto timeout = options_.command_timeout;
  auto owner = co_await session->send_with_timeout("DOM.getFrameOwner", object_with("frameId", frame_id), timeout);
  if (!owner) co_return std::nullopt;
  auto node = cdp::i64_of(owner->find("backendNodeId"));
  if (!node) co_return std::nullopt;
  Json box = Json::empty_object();
  box.set("backendNodeId", *node);
  auto model = co_await session->send_with_timeout("DOM.getBoxModel", std::move(box), timeout);
  if (!model) co_return std::nullopt;
  // The content box, inside the frame element's border and padding, in the tab's viewport.
  const Json* m = model->find("model");
  const Json* content = m ? m->find("content") : nullptr;
  if (content == nullptr || !content->is_array() || content->array_items().size() < 2) co_return std::nullopt;
  const auto& quad = content->array_items();
  const auto x = quad[0].as_f64();
  const auto y = quad[1].as_f64();
  if (!x || !y) co_return std::nullopt;
  co_return std::pair{*x, *y};
}

asio::awaitable<void> MasterCapture::run(cdp::EventReceiver events, cdp::ClosedWatcher closed) {
  auto& focus_requests = *focus_requests_;
  for (;;) {
    auto ready = co_await async::wait_any(std::nullopt, closed, events, focus_requests);
    if (!ready) continue;
    if (*ready == 0) {
      if (!closed.has_changed() || closed.borrow_and_update()) break;
      continue;
    }
    if (*ready == 2) {
      co_await return_focus();
      continue;
    }
    auto next = events.try_recv();
    if (!next) {
      if (next.error().lagged()) {
        core::log::warn(kMasterCaptureLog, "Synchronizer capture fell behind on browser events",
                        {{"skipped", next.error().missed}});
        continue;
      }
      if (next.error().empty()) continue;
      break;
    }
    co_await handle(*next);
  }
  core::log::info(kMasterCaptureLog, "The master's browser connection closed; the capture ends");
  active_ = false;
  std::lock_guard lock(mu_);
  sender_.reset();
}

void MasterCapture::keep_focus(std::uint32_t tab) {
  std::lock_guard lock(mu_);
  if (!sender_ || !focus_sender_) return;
  (void)focus_sender_->try_send(tab);
}

asio::awaitable<void> MasterCapture::return_focus() {
  std::set<std::uint32_t> asked;
  while (auto next = focus_requests_->try_recv()) asked.insert(*next);
  for (const std::uint32_t index : asked) {
    auto it = std::find_if(tabs_.begin(), tabs_.end(), [&](const auto& entry) { return entry.second.index == index; });
    if (it == tabs_.end()) continue;
    // Its session outlives the tab's entry, which may go while this waits.
    const auto session = it->second.session;
    auto front = co_await session->send_with_timeout("Page.bringToFront", Json::empty_object(), options_.command_timeout);
    if (!front) {
      core::log::debug(kMasterCaptureLog, "The master's tab could not take the focus back",
                       {{"error", front.error().display()}});
    }
  }
}

asio::awaitable<void> MasterCapture::handle(const cdp::CdpEvent& event) {
  const std::string& method = event.method;
  if (method != "Runtime.bindingCalled" && method != "Page.frameNavigated" && method != "Page.navigatedWithinDocument" &&
      method != "Page.javascriptDialogClosed" && !method.starts_with("Target.")) {
    co_return;
  }
  auto params = cdp::parse_json_text(event.params);
  if (!params || !params->is_object()) co_return;

  if (method == "Runtime.bindingCalled") {
    Tab* tab = tab_by_session(event.session_id);
    std::optional<std::string> frame_id;
    if (!tab) {
      tab = tab_of_remote(event.session_id);
      if (tab) frame_id = tab->remote_frames.find(event.session_id)->second.frame_id;
    }
    if (!tab || text_member(*params, "name") != binding_) co_return;
    auto report = parse_page_report(text_member(*params, "payload"));
    if (!report) co_return;
    report->tab = tab->index;
    const auto context = cdp::i64_of(params->find("executionContextId"));
    if (!frame_id && context) {
      if (auto it = tab->frame_contexts.find(*context); it != tab->frame_contexts.end()) frame_id = it->second;
    }
    if (frame_id) {
      // A frame scrolls itself: the slaves' frames follow the wheel, not a position of the tab.
      if (report->kind == EventKind::Scroll) co_return;
      const bool placed = report->kind == EventKind::MouseMove || report->kind == EventKind::MouseDown ||
                          report->kind == EventKind::MouseUp || report->kind == EventKind::Wheel;
      if (placed) {
        // The slaves replay in tab coordinates: the frame's own are moved by where it sits.
        const std::string session_id = tab->session_id;
        auto origin = co_await frame_origin(tab->session, *frame_id);
        if (!origin || !tab_by_session(session_id)) co_return;
        report->x += origin->first;
        report->y += origin->second;
      }
    }
    emit(std::move(*report));
  } else if (method == "Page.frameNavigated") {
    const Json* frame = params->find("frame");
    if (!frame) co_return;
    if (Tab* owner = tab_of_remote(event.session_id)) {
      // A remote frame's new document: the binding again. Its own frames are not followed.
      if (frame->find("parentId")) co_return;
      const std::string session_id = event.session_id;
      RemoteFrame remote = owner->remote_frames.find(session_id)->second;
      auto context = co_await install_in_remote(remote);
      owner = tab_of_remote(session_id);
      if (context && owner) owner->remote_frames.find(session_id)->second.context_id = *context;
      co_return;
    }
    if (frame->find("parentId")) {
      Tab* tab = tab_by_session(event.session_id);
      if (!tab) co_return;
      const std::string session_id = event.session_id;
      const std::string frame_id = text_member(*frame, "id");
      auto context = co_await install_in_frame(tab->session, frame_id);
      tab = tab_by_session(session_id);
      if (!context || !tab) co_return;
      std::erase_if(tab->frame_contexts, [&](const auto& entry) { return entry.second == frame_id; });
      tab->frame_contexts.emplace(*context, frame_id);
      co_return;
    }
    if (Tab* tab = tab_by_session(event.session_id)) {
      tab->frame_contexts.clear();
      auto installed = co_await install(*tab);
      if (!installed) {
        core::log::debug(kMasterCaptureLog, "The master's new document could not take the capture",
                         {{"error", installed.error().display()}});
      }
    }
    co_await note_navigation(event.session_id, text_member(*frame, "url") + text_member(*frame, "urlFragment"),
                             false);
  } else if (method == "Page.navigatedWithinDocument") {
    Tab* tab = tab_by_session(event.session_id);
    if (!tab || text_member(*params, "frameId") != tab->main_frame_id) co_return;
    co_await note_navigation(event.session_id, text_member(*params, "url"), true);
  } else if (method == "Page.javascriptDialogClosed") {
    Tab* tab = tab_by_session(event.session_id);
    if (!tab) co_return;
    InputEvent closed;
    closed.kind = EventKind::DialogClosed;
    closed.tab = tab->index;
    closed.accept = params->get_bool("result").value_or(false);
    closed.text = text_member(*params, "userInput");
    emit(std::move(closed));
  } else if (method == "Target.targetCreated") {
    const Json* info = params->find("targetInfo");
    if (!info || text_member(*info, "type") != "page") co_return;
    const std::string id = text_member(*info, "targetId");
    const std::string url = text_member(*info, "url");
    if (id.empty() || tabs_.contains(id) || url.starts_with("devtools://")) co_return;
    auto attached = co_await attach_tab(id, url, false);
    if (!attached) {
      core::log::debug(kMasterCaptureLog, "A new tab of the master could not take the capture",
                       {{"error", attached.error().display()}});
    }
  } else if (method == "Target.targetDestroyed") {
    auto it = tabs_.find(text_member(*params, "targetId"));
    if (it == tabs_.end()) co_return;
    InputEvent closed;
    closed.kind = EventKind::TabClosed;
    closed.tab = it->second.index;
    tabs_.erase(it);
    emit(std::move(closed));
  } else if (method == "Target.attachedToTarget") {
    const Json* info = params->find("targetInfo");
    if (!info || text_member(*info, "type") != "iframe" || !tab_by_session(event.session_id)) co_return;
    co_await attach_remote_frame(event.session_id, text_member(*params, "sessionId"), text_member(*info, "targetId"));
  } else if (method == "Target.detachedFromTarget") {
    // Our session went (the page crashed, or something detached it): nothing more comes from it.
    const std::string session = text_member(*params, "sessionId");
    std::erase_if(tabs_, [&](const auto& entry) { return entry.second.session_id == session; });
    for (auto& [id, tab] : tabs_) tab.remote_frames.erase(session);
  }
}

asio::awaitable<void> MasterCapture::note_navigation(std::string session_id, std::string url, bool same_document) {
  Tab* tab = tab_by_session(session_id);
  if (!tab) co_return;
  auto session = tab->session;
  auto reply =
      co_await session->send_with_timeout("Page.getNavigationHistory", Json::empty_object(), options_.command_timeout);
  // The tab may have gone while the history was asked for.
  tab = tab_by_session(session_id);
  if (!tab) co_return;

  InputEvent nav;
  nav.kind = EventKind::Navigate;
  nav.tab = tab->index;
  nav.text = url;
  nav.navigation = same_document ? NavigationKind::Followed : NavigationKind::Load;
  std::optional<History> history = reply ? read_history(*reply, url) : std::nullopt;
  if (history) {
    const bool same_entries = tab->history_index && history->ids == tab->history_ids;
    if (same_entries && history->index != *tab->history_index) {
      nav.navigation = NavigationKind::History;
      nav.history_delta = static_cast<std::int32_t>(history->index - *tab->history_index);
    } else if (same_entries || history->transition == "reload") {
      nav.navigation = NavigationKind::Reload;
    } else if (!same_document && follows_input(history->transition)) {
      nav.navigation = NavigationKind::Followed;
    }
    tab->history_index = history->index;
    tab->history_ids = std::move(history->ids);
  } else if (!same_document) {
    // Without the history the cause is unknown; the slaves' own input is trusted to follow.
    nav.navigation = NavigationKind::Followed;
  }
  // A fragment or history-state change to where the tab already is moves nothing.
  if (same_document && nav.navigation == NavigationKind::Reload) co_return;
  tab->url = url;
  emit(std::move(nav));
}

void MasterCapture::emit(InputEvent event) {
  event.captured_at = Clock::now();
  std::lock_guard lock(mu_);
  if (!sender_) return;
  event.sequence = sequence_.load() + 1;
  if (sender_->try_send(std::move(event))) {
    sequence_.store(sequence_.load() + 1);
  } else {
    dropped_.fetch_add(1);
  }
}

MasterCapture::Tab* MasterCapture::tab_of_remote(std::string_view frame_session) {
  if (frame_session.empty()) return nullptr;
  for (auto& [id, tab] : tabs_) {
    if (tab.remote_frames.contains(frame_session)) return &tab;
  }
  return nullptr;
}

MasterCapture::Tab* MasterCapture::tab_by_session(std::string_view session_id) {
  if (session_id.empty()) return nullptr;
  for (auto& [id, tab] : tabs_) {
    if (tab.session_id == session_id) return &tab;
  }
  return nullptr;
}

asio::awaitable<core::Result<void, BrowserError>> MasterCapture::stop() {
  active_ = false;
  async::Task<void> task;
  {
    std::lock_guard lock(mu_);
    task = std::move(task_);
  }
  task.abort();
  (void)co_await task.join();

  std::optional<BrowserError> failure;
  const auto timeout = options_.command_timeout;
  for (auto& [id, tab] : tabs_) {
    for (auto& [frame_session, frame] : tab.remote_frames) {
      std::vector<std::pair<std::string, Json>> undo_frame;
      undo_frame.emplace_back("Runtime.removeBinding", object_with("name", binding_));
      if (!frame.script_id.empty())
        undo_frame.emplace_back("Page.removeScriptToEvaluateOnNewDocument", object_with("identifier", frame.script_id));
      if (frame.context_id) {
        Json eval = Json::empty_object();
        eval.set("expression", std::string("globalThis.__syncCapture && globalThis.__syncCapture.uninstall()"));
        eval.set("contextId", *frame.context_id);
        undo_frame.emplace_back("Runtime.evaluate", std::move(eval));
      }
      // A frame that went meanwhile has nothing left to undo.
      (void)co_await frame.session->send_batch(std::move(undo_frame), timeout);
    }
    std::vector<std::pair<std::string, Json>> undo;
    undo.emplace_back("Runtime.removeBinding", object_with("name", binding_));
    if (!tab.script_id.empty())
      undo.emplace_back("Page.removeScriptToEvaluateOnNewDocument", object_with("identifier", tab.script_id));
    auto replies = co_await tab.session->send_batch(std::move(undo), timeout);
    for (auto& r : replies) {
      if (!r && !failure) failure = std::move(r).error();
    }
    // The listeners of the documents still open; a document whose world is gone has none left.
    std::vector<std::int64_t> contexts;
    if (tab.context_id) contexts.push_back(*tab.context_id);
    for (const auto& [context, frame_id] : tab.frame_contexts) contexts.push_back(context);
    for (const std::int64_t context : contexts) {
      Json eval = Json::empty_object();
      eval.set("expression", std::string("globalThis.__syncCapture && globalThis.__syncCapture.uninstall()"));
      eval.set("contextId", context);
      (void)co_await tab.session->send_with_timeout("Runtime.evaluate", std::move(eval), timeout);
    }
    auto detached =
        co_await browser_->send_with_timeout("Target.detachFromTarget", object_with("sessionId", tab.session_id), timeout);
    if (!detached && !failure) failure = std::move(detached).error();
  }
  tabs_.clear();
  auto undiscover =
      co_await browser_->send_with_timeout("Target.setDiscoverTargets", object_with("discover", false), timeout);
  if (!undiscover && !failure) failure = std::move(undiscover).error();
  abort();
  if (failure) co_return core::Err(std::move(*failure));
  co_return core::Ok;
}

void MasterCapture::abort() {
  active_ = false;
  std::lock_guard lock(mu_);
  task_.abort();
  sender_.reset();
  if (browser_) browser_->shutdown();
}

namespace capture {

asio::awaitable<core::Result<void, BrowserError>> stop_master_capture(MasterCapture& capture) {
  co_return co_await capture.stop();
}

void abort_master_capture(MasterCapture& capture) { capture.abort(); }

}  // namespace capture

}  // namespace brindlecrest::browser::sync
