/*
 * Serves three calls on the assistant's tab of a profile: reading the page, navigating it, and
 * performing one action on it. Arguments are checked before any browser is reached, and the work
 * then runs under a CallLimit that is told at each stage what is being waited for. Reading takes
 * neither turn nor claim; the two calls that change the page take both, and hold them from before
 * the connection until the outcome is known. On the page the order is fence, judgement, work,
 * settling, reading and judging again, so that a refused document ends as a refusal instead of as
 * page content. Kept sessions, with their refs and pending dialogs, are the state that successive
 * calls share.
 */
#include "mcp/page_tools.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/agent/page_driver.hpp"
#include "app/assistant_fence.hpp"
#include "app/web_address.hpp"
#include "browser/targeting/typing.hpp"
#include "core/async/runtime.hpp"
#include "core/async/waiter.hpp"
#include "mcp/args.hpp"
#include "mcp/call_limit.hpp"
#include "mcp/page_session.hpp"

namespace brindlecrest::mcp::tools {

namespace json = core::json;
using browser::page_snapshot::PageSnapshot;
using app::agent::AgentError;
using app::agent::ClosedDialog;
using Session = std::shared_ptr<PageSession>;

namespace {

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "é" is the
// bytes C3 A9: C3 masked with C0 gives C0 and counts, A9 gives 80 and does not, so the result is
// 1. The bytes are not checked for being well-formed. The limits on selectors and typed text are
// measured with this, so they are in characters, not bytes.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string trim(std::string_view s) {
  // Only ASCII whitespace is cut. A text of nothing else has no first character to keep and comes
  // back empty, which also means that the search from the end below always finds one.
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// The selector trimmed, refused when nothing is left or when what is left is too long; surrounding
// blanks do not count towards the limit. A snapshot's ref such as "e12" passes here like any CSS,
// and act_held tells the two apart later.
core::Result<std::string, ToolFailure> selector_target(const json::Object& args) {
  auto sel = required_str(args, "selector");
  if (!sel) return sel;
  std::string t = trim(*sel);
  if (t.empty()) return fail("selector must be a non-empty CSS selector");
  if (scalar_count(t) > kMaxSelectorChars)
    return fail("selector is longer than " + std::to_string(kMaxSelectorChars) + " characters");
  return t;
}

// Keeps the order of the snapshot. "ref" is taken as it stands in the element, so the snapshot
// must have gone through PageSession::remember before it is turned into an answer.
json::Value element_results(const std::vector<browser::page_snapshot::SnapshotElement>& elements) {
  json::Value out = json::Value::empty_array();
  for (const auto& e : elements)
    out.push_back(json::Value::object({{"checked", e.checked},
                                       {"disabled", e.disabled},
                                       {"filled", e.filled},
                                       {"href", e.href},
                                       {"in_viewport", e.in_viewport},
                                       {"kind", e.kind},
                                       {"label", e.label},
                                       {"name", e.name},
                                       {"placeholder", e.placeholder},
                                       {"ref", e.ref_id},
                                       {"secret", e.secret},
                                       {"selector", e.selector},
                                       {"tag", e.tag}}));
  return out;
}

}  // namespace

namespace {

// A lost page is connected again at the next call.
void forget_when_lost(std::string_view profile_id, const Session& session, const AgentError& error) {
  // Other errors leave the session kept, and with it the connection and the refs of the last
  // snapshot, so a click that merely failed can be tried again with the same ref.
  if (error.page_gone()) forget_page_session(profile_id, session);
}

using Fence = std::shared_ptr<browser::cdp::DocumentFence>;

std::string whose(std::string_view profile_id) { return "profile '" + std::string(profile_id) + "'"; }

// What a call that may move the page ends on: the first document its fence refused, else the
// page's document judged now.
boost::asio::awaitable<std::optional<std::string>> fenced_outcome(Fence fence, std::string profile_id) {
  // The fence's own refusals come first because the page may since have moved on to an address
  // that is allowed: judging only where it is now would miss the refused document in between. With
  // several refused, the first is the one reported.
  auto refused = fence->take_refused();
  if (!refused.empty()) co_return app::refused_document_text(refused.front());
  auto aw = judge_page(std::move(fence), std::move(profile_id));
  co_return co_await std::move(aw);
}

// The fence of the call's tab, raised for the tab's whole life.
boost::asio::awaitable<core::Result<Fence, ToolFailure>> raised_fence(Session session, std::string profile_id) {
  auto opening = session->fence();
  auto fence = co_await std::move(opening);
  if (!fence) {
    // Without a fence the session is forgotten whatever the error was, unlike in forget_when_lost,
    // so the next call starts from a new connection.
    forget_page_session(profile_id, session);
    co_return core::Err(fence.error());
  }
  // Whatever was refused before this call is not this call's.
  (void)(*fence)->take_refused();
  co_return std::move(*fence);
}

// Takes the snapshot, judges the address it was taken at, and only then records its refs. A
// snapshot that is refused therefore leaves the refs of the one before it in place, and none of
// its content goes into the answer.
boost::asio::awaitable<core::Result<PageSnapshot, ToolFailure>> read_page(Session session, std::string profile_id) {
  auto aw = session->driver()->snapshot();
  auto snap = co_await std::move(aw);
  if (!snap) {
    forget_when_lost(profile_id, session, snap.error());
    co_return core::Err(
        ToolFailure{"Failed to read the page of profile '" + profile_id + "': " + snap.error().display()});
  }
  // Judged on where the read found the page, which may have moved since it was judged.
  if (auto problem = app::check_assistant_document(snap->url))
    co_return core::Err(
        ToolFailure{app::refused_page_text(whose(profile_id), browser::cdp::FencedDocument{snap->url, *problem})});
  // Has to run before the snapshot is returned, since it renumbers the refs inside it. If the last
  // snapshot ended at e40, this one starts at e41, and the answer must carry those numbers for a
  // later call to find the elements.
  session->remember(*snap);
  co_return std::move(*snap);
}

// Until what the last action set going has settled, as the agent's page driver waits for it.
boost::asio::awaitable<core::Result<void, ToolFailure>> settle_page(Session session, std::string profile_id) {
  auto aw = session->driver()->wait_for();
  auto r = co_await std::move(aw);
  if (!r) {
    forget_when_lost(profile_id, session, r.error());
    co_return core::Err(
        ToolFailure{"The page of profile '" + profile_id + "' did not settle: " + r.error().display()});
  }
  co_return core::Ok;
}

json::Value dialog_results(const std::vector<ClosedDialog>& dialogs) {
  json::Value out = json::Value::empty_array();
  for (const auto& d : dialogs)
    out.push_back(json::Value::object(
        {{"answer", d.accepted ? "accepted" : "dismissed"}, {"message", d.message}, {"type", d.type}, {"url", d.url}}));
  return out;
}

// `extra` must be an object: it holds the call's own fields, such as "status", and the page is
// added to it under "page". The whole answer is marked as untrusted, since its text, labels and
// dialog messages come from the page.
ToolOutcome page_answer(std::string_view profile_id, const PageSnapshot& snap, const std::vector<ClosedDialog>& dialogs,
                        json::Value extra) {
  extra.set("page", page_result(profile_id, snap, dialogs));
  return answer_untrusted(std::move(extra), "page of profile " + std::string(profile_id));
}

static_assert(kLongestPageCall < kClientCallTimeout, "a page-tool call answers before its client gives up on it");

// What an action may take: reaching and reading the page, the readiness wait after it (within
// which a navigation a click sets going loads), and the time of a wait or of typing.
std::chrono::milliseconds action_limit(const PageAction& action) {
  using K = PageAction::Kind;
  // Stays zero for a click, a hover and a scroll, which have to fit in the shared reach and settle
  // times. A wait of 5000 ms adds 5 seconds to those. Typing adds its expected time, which
  // parse_page_action has already held to kMaxActionTime at most, or kMaxActionTime itself when
  // the text goes in at the immediate pace.
  std::chrono::milliseconds own{0};
  if (action.kind == K::Wait) own = std::chrono::milliseconds(action.ms);
  if (action.kind == K::Type)
    own = action.fast ? kMaxActionTime
                      : browser::targeting::expected_typing_time(scalar_count(action.text), kTypingDelayMs);
  return kPageReachTime + kPageSettleTime + own;
}

// Runs the one driver call that belongs to the action's kind and passes on its error. It does not
// wait for what the action sets going; act_held settles and judges the page afterwards. The
// arguments are taken by value because the coroutine still uses them after it has been suspended.
boost::asio::awaitable<app::agent::AgentResult<void>> perform(Session session, PageAction action,
                                                             std::optional<proto::SelectorConfig> element) {
  using K = PageAction::Kind;
  auto driver = session->driver();
  // An element resolved from a ref wins over the selector text, which in that case is only the
  // ref's name and would match nothing sensible as CSS. For a scroll or a wait the selector is
  // empty and the target goes unused.
  const proto::SelectorConfig target = element ? std::move(*element) : proto::SelectorConfig{action.selector, {}, {}};
  switch (action.kind) {
    case K::Click: {
      proto::NodeKind::Click click;
      click.selector = target;
      auto aw = driver->click(std::move(click), {});
      auto r = co_await std::move(aw);
      if (!r) co_return core::Err(std::move(r.error()));
      co_return core::Ok;
    }
    case K::Hover: {
      auto aw = driver->hover(target);
      co_return co_await std::move(aw);
    }
    case K::Type: {
      auto aw = driver->type_text_at(target, action.text,
                                     action.fast ? browser::targeting::Pace::kImmediate
                                                 : browser::targeting::Pace::kHumanized);
      co_return co_await std::move(aw);
    }
    case K::Scroll: {
      auto aw = driver->scroll(action.delta_y);
      co_return co_await std::move(aw);
    }
    case K::Wait: {
      // Suspends this coroutine alone; the thread goes on serving other work meanwhile.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
      timer.expires_after(std::chrono::milliseconds(action.ms));
      co_await timer.async_wait(boost::asio::use_awaitable);
      co_return core::Ok;
    }
  }
  co_return core::Ok;
}

}  // namespace

// The longest text that still fits into kMaxActionTime at the humanized pace. The loop tests n +
// 1, so if 100 characters fit and 101 do not, it stops with n at 100. It ends because the expected
// time grows with the length. parse_page_action makes the same comparison, so a text one character
// longer than this is the first to be typed at the immediate pace.
std::size_t max_typed_chars_per_call() {
  std::size_t n = 0;
  while (browser::targeting::expected_typing_time(n + 1, kTypingDelayMs) <= kMaxActionTime) ++n;
  return n;
}

// The same words that parse_page_action accepts as action_type; they go into the failure texts,
// the waiting texts and the "action" field of the answer. The views point at literals and stay
// valid after the action is gone.
std::string_view PageAction::name() const {
  switch (kind) {
    case Kind::Click: return "click";
    case Kind::Hover: return "hover";
    case Kind::Type: return "type";
    case Kind::Scroll: return "scroll";
    case Kind::Wait: return "wait";
  }
  return "click";
}

// Reads only the arguments that belong to the given type and leaves the other fields at their
// defaults. An empty selector therefore marks an action without a target, which act_held relies
// on.
core::Result<PageAction, ToolFailure> parse_page_action(const json::Object& args) {
  auto type = required_str(args, "action_type");
  if (!type) return core::Err(type.error());
  PageAction a;
  if (*type == "click" || *type == "hover" || *type == "type") {
    a.kind = *type == "click" ? PageAction::Kind::Click
             : *type == "hover" ? PageAction::Kind::Hover
                                : PageAction::Kind::Type;
    auto sel = selector_target(args);
    if (!sel) return core::Err(sel.error());
    a.selector = std::move(*sel);
    if (a.kind == PageAction::Kind::Type) {
      auto text = required_str(args, "text");
      if (!text) return core::Err(text.error());
      const std::size_t chars = scalar_count(*text);
      // A call replaces what the field holds, so a text is typed whole or not at all.
      if (chars > kMaxTypedChars)
        return fail("text is longer than " + std::to_string(kMaxTypedChars) + " characters" +
                    std::string(kWholeTextAdvice));
      // Decides the pace once, for both action_limit and perform. They must agree: a text typed at
      // the humanized pace under a limit reckoned for the other one could run out of time with the
      // field half filled.
      a.fast = browser::targeting::expected_typing_time(chars, kTypingDelayMs) > kMaxActionTime;
      a.text = std::move(*text);
    }
    return a;
  }
  if (*type == "scroll") {
    const auto* d = args.find("delta_y");
    // Empty both when the argument is absent and when it is not a number, so one message covers
    // the two.
    const auto v = d ? d->as_f64() : std::nullopt;
    if (!v) return fail("Missing or invalid number parameter: delta_y");
    // The finiteness test is what catches NaN, which compares unequal to 0 and is not greater than
    // any limit. The bound is on the size, so -300 passes as well as 300.
    if (*v == 0 || !std::isfinite(*v) || std::fabs(*v) > kMaxScrollPixels)
      return fail("delta_y must be a non-zero number of pixels, at most 10000 in either direction");
    a.kind = PageAction::Kind::Scroll;
    a.delta_y = *v;
    return a;
  }
  if (*type == "wait") {
    auto ms = required_u64(args, "ms");
    if (!ms) return core::Err(ms.error());
    // Both ends are accepted: 1 and kMaxWaitMs pass, 0 and kMaxWaitMs + 1 are refused.
    if (*ms == 0 || *ms > kMaxWaitMs) return fail("ms must be between 1 and " + std::to_string(kMaxWaitMs));
    a.kind = PageAction::Kind::Wait;
    a.ms = *ms;
    return a;
  }
  return fail("Unknown action_type '" + *type + "'. Use one of: click, type, hover, scroll, wait.");
}

// None means the address may be used. The text must already be trimmed, because the placeholder
// test looks at its very first characters. That test comes first so that "{{site}}/login" gets
// advice about placeholders instead of a general refusal of the address.
std::optional<std::string> check_navigation_url(std::string_view trimmed) {
  if (trimmed.starts_with("{{"))
    return "Invalid URL: parameter placeholders are not accepted, give the address itself.";
  return app::assistant_address_refusal(trimmed);
}

json::Value page_result(std::string_view profile_id, const PageSnapshot& snapshot,
                        const std::vector<ClosedDialog>& dialogs) {
  json::Value page = json::Value::object({{"elements", element_results(snapshot.elements)},
                                          {"profile_id", profile_id},
                                          {"text", snapshot.text},
                                          {"title", snapshot.title},
                                          {"truncated", snapshot.truncated},
                                          {"url", snapshot.url}});
  // The "dialogs" field is present only when there were some, so its absence means that none were
  // closed.
  if (!dialogs.empty()) page.set("dialogs", dialog_results(dialogs));
  return page;
}

namespace {

// Judges the page before reading it, and read_page judges the address again once the snapshot is
// there, as the page can move between the two steps.
boost::asio::awaitable<ToolOutcome> inspect_within(std::shared_ptr<CallLimit> call, std::filesystem::path data_dir,
                                                   std::string id) {
  call->waiting_for("the browser's DevTools port");
  // The false turns the busy check off: reading changes nothing, so it is allowed while the
  // desktop drives the browser. open_tab keeps its default of false, so a profile without an
  // assistant's tab is refused instead of being given one.
  auto opening = page_session(std::move(data_dir), id, false);
  auto session = co_await std::move(opening);
  if (!session) co_return core::Err(session.error());
  call->on_page(*session);
  call->waiting_for("the browser to tell where the page is");
  auto watching = (*session)->fence();
  auto fence = co_await std::move(watching);
  if (!fence) co_return core::Err(fence.error());
  auto judging = judge_page(*fence, id);
  if (auto refused = co_await std::move(judging))
    co_return fail(with_dialogs(*refused, (*session)->driver()->take_closed_dialogs()));
  call->waiting_for("the page to be read");
  auto r = read_page(*session, id);
  auto snap = co_await std::move(r);
  // Taken before the snapshot is checked, so that a failed read still reports the dialogs that may
  // explain it.
  const auto dialogs = (*session)->driver()->take_closed_dialogs();
  if (!snap) co_return fail(with_dialogs(snap.error().text, dialogs));
  co_return answer_untrusted(page_result(id, *snap, dialogs), "page of profile " + id);
}

}  // namespace

boost::asio::awaitable<ToolOutcome> inspect_page(json::Value arguments, std::filesystem::path data_dir) {
  auto args = args_object(arguments);
  if (!args) co_return core::Err(args.error());
  auto id = required_id(**args, "profile_id");
  if (!id) co_return core::Err(id.error());
  // Shared between `within`, which applies the limit, and the body, which records on it what it is
  // waiting for and which page it has reached.
  auto call = std::make_shared<CallLimit>(kPageReachTime);
  auto inspecting = within(call, *id, inspect_within(call, std::move(data_dir), *id));
  co_return co_await std::move(inspecting);
}

namespace {

// The profile's turn within the call's limit, then its page's claim.
boost::asio::awaitable<core::Result<ClaimedPage, ToolFailure>> claimed_call(std::shared_ptr<CallLimit> call,
                                                                            std::filesystem::path data_dir,
                                                                            std::string id) {
  call->waiting_for("the earlier calls on the profile to end");
  auto turning = within(call, id, profile_turn(id));
  auto turn = co_await std::move(turning);
  if (!turn) co_return core::Err(turn.error());
  // The turn is moved on and no copy stays here, so it lasts as long as the hold that comes back
  // with the claim. This await stands outside `within` on purpose: the limit must not cut a claim
  // short.
  auto claiming = claim_page(std::move(data_dir), std::move(id), std::move(*turn));
  co_return co_await std::move(claiming);
}

boost::asio::awaitable<core::Result<Session, ToolFailure>> connect_claimed(std::shared_ptr<CallLimit> call,
                                                                           std::filesystem::path data_dir,
                                                                           storage::BrowserEndpoint entry,
                                                                           std::string id, bool open_tab) {
  call->waiting_for("the browser's DevTools port");
  auto connecting = claimed_page_session(std::move(data_dir), std::move(id), std::move(entry), open_tab);
  auto session = co_await std::move(connecting);
  // The limit learns of the page only once there is one; after a failed connection there is no
  // session to give it.
  if (session) call->on_page(*session);
  co_return session;
}

// Expects the caller to hold the page's claim until this ends. Connects, raises the fence,
// navigates, settles, judges and reads, in that order; a failure at any step ends the call with
// the dialogs closed so far, once there is a driver to ask.
boost::asio::awaitable<ToolOutcome> navigate_held(std::shared_ptr<CallLimit> call, std::filesystem::path data_dir,
                                                  storage::BrowserEndpoint entry, std::string id, std::string url) {
  // The assistant's own tab: one is opened when it has none (or the one it had was closed).
  auto connecting = connect_claimed(call, std::move(data_dir), std::move(entry), id, true);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return core::Err(connected.error());
  Session session = std::move(*connected);
  auto driver = session->driver();
  // Every document the page loads from here on is judged, redirects and the pages it opens too.
  call->waiting_for("the browser to watch where the page goes");
  auto raising = raised_fence(session, id);
  auto fence = co_await std::move(raising);
  if (!fence) co_return core::Err(fence.error());
  const std::string failed = "Navigation to the URL failed on profile '" + id + "': ";
  call->waiting_for("the navigation to " + url);
  auto nav = driver->navigate(url, {});
  if (auto done = co_await std::move(nav); !done) {
    forget_when_lost(id, session, done.error());
    // A document the fence stopped can surface as a plain navigation error. When a redirect led to
    // a refused address, the answer names that refusal, and the driver's own error is used only
    // when nothing was refused.
    auto refused = (*fence)->take_refused();
    co_return fail(with_dialogs(
        failed + (refused.empty() ? done.error().display() : app::refused_document_text(refused.front())),
        driver->take_closed_dialogs()));
  }
  call->waiting_for("the page to settle");
  auto s = settle_page(session, id);
  if (auto settled = co_await std::move(s); !settled)
    co_return fail(with_dialogs(settled.error().text, driver->take_closed_dialogs()));
  call->waiting_for("the browser to tell where the page is");
  auto outcome = fenced_outcome(*fence, id);
  // Must come before the read below, so that the content of a refused page is not fetched at all.
  if (auto refused = co_await std::move(outcome))
    co_return fail(with_dialogs(failed + *refused, driver->take_closed_dialogs()));
  call->waiting_for("the page to be read");
  auto r = read_page(session, id);
  auto snap = co_await std::move(r);
  const auto dialogs = driver->take_closed_dialogs();
  if (!snap) co_return fail(with_dialogs(snap.error().text, dialogs));
  // "url" is where the page was when it was read, which after a redirect differs from the address
  // that was asked for.
  co_return page_answer(id, *snap, dialogs, json::Value::object({{"status", "navigated"}, {"url", snap->url}}));
}

boost::asio::awaitable<ToolOutcome> act_held(std::shared_ptr<CallLimit> call, std::filesystem::path data_dir,
                                             storage::BrowserEndpoint entry, std::string id, PageAction action) {
  auto connecting = connect_claimed(call, std::move(data_dir), std::move(entry), id, false);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return core::Err(connected.error());
  Session session = std::move(*connected);
  // A ref names an element of the last snapshot the assistant was given.
  std::optional<proto::SelectorConfig> element;
  // Resolved ahead of the read further down, because read_page replaces the refs with those of the
  // new snapshot. A ref the session refuses ends the call before anything on the page is touched.
  if (!action.selector.empty() && is_element_ref(action.selector)) {
    auto named = session->element(action.selector);
    if (!named) co_return core::Err(named.error());
    element = std::move(*named);
  }
  auto driver = session->driver();
  // Acting on the page begins with where it is: a page that went somewhere refused between calls
  // is not acted on (a navigation leaves it).
  call->waiting_for("the browser to watch where the page goes");
  auto raising = raised_fence(session, id);
  auto fence = co_await std::move(raising);
  if (!fence) co_return core::Err(fence.error());
  const std::string failed = "Action '" + std::string(action.name()) + "' failed on profile '" + id + "': ";
  auto judging = judge_page(*fence, id);
  if (auto refused = co_await std::move(judging))
    co_return fail(with_dialogs(failed + *refused, driver->take_closed_dialogs()));
  // What the action sets going shows in the page's events, or in the fence's holds.
  const std::uint64_t requested_before = driver->navigations_requested().value_or(0);
  const auto acted_at = core::async::Clock::now();
  call->waiting_for(action.kind == PageAction::Kind::Type ? std::string("the typing on the page")
                                                           : "the " + std::string(action.name()) + " on the page");
  // The action is copied, not moved, since its name is needed again for the texts and the answer
  // below.
  auto p = perform(session, action, std::move(element));
  if (auto done = co_await std::move(p); !done) {
    forget_when_lost(id, session, done.error());
    auto refused = (*fence)->take_refused();
    co_return fail(with_dialogs(
        failed + (refused.empty() ? done.error().display() : app::refused_document_text(refused.front())),
        driver->take_closed_dialogs()));
  }
  call->waiting_for("the page to settle");
  auto s = settle_page(session, id);
  if (auto settled = co_await std::move(s); !settled)
    co_return fail(with_dialogs(settled.error().text, driver->take_closed_dialogs()));
  call->waiting_for("the page to be read");
  auto r = read_page(session, id);
  // A failed read is not reported yet. It may have failed because the page was just leaving for a
  // refused address, and then the refusal found below is the better answer.
  auto snap = co_await std::move(r);
  // The dialogs of the action: one the page opens from here on is the next call's, as between
  // calls.
  auto dialogs = driver->take_closed_dialogs();
  // A navigation the action set going that had not begun when the page read as settled (a
  // link's, a form's, a script's a task later) is given its moment, and held and judged like the
  // others. The page's next turns show whether there is one; an action that set nothing going
  // answers then. Waited after the read, with nothing of the driver's running.
  call->waiting_for("a navigation the " + std::string(action.name()) + " set going");
  auto turning = driver->page_turns();
  co_await std::move(turning);
  // With 4 navigations requested before the action and 5 now, the documents are given time to
  // settle. With 4 still, and the fence's last hold earlier than acted_at, the wait is skipped and
  // the call answers without delay.
  if (driver->navigations_requested().value_or(0) > requested_before || (*fence)->last_held() >= acted_at) {
    auto settling = app::settle_documents(*fence);
    co_await std::move(settling);
  }
  call->waiting_for("the browser to tell where the page is");
  auto outcome = fenced_outcome(*fence, id);
  if (auto refused = co_await std::move(outcome)) co_return fail(with_dialogs(failed + *refused, std::move(dialogs)));
  // Checked after the fence's outcome, so a refusal wins over a read error. The snapshot is the
  // one read before the late navigation was waited for; it is not read again here.
  if (!snap) co_return fail(with_dialogs(snap.error().text, dialogs));
  co_return page_answer(id, *snap, dialogs, json::Value::object({{"action", action.name()}, {"status", "done"}}));
}

}  // namespace

boost::asio::awaitable<ToolOutcome> navigate_page(json::Value arguments, std::filesystem::path data_dir) {
  auto args = args_object(arguments);
  if (!args) co_return core::Err(args.error());
  auto id = required_id(**args, "profile_id");
  if (!id) co_return core::Err(id.error());
  auto url_arg = required_str(**args, "url");
  if (!url_arg) co_return core::Err(url_arg.error());
  const std::string url = trim(*url_arg);
  // Refuses the address itself before the turn or the claim is taken, so a bad address neither
  // waits for other calls nor disturbs the page. Addresses reached by redirects are left to the
  // fence.
  if (auto refused = check_navigation_url(url)) co_return fail(*refused);
  auto call = std::make_shared<CallLimit>(kPageReachTime + kNavigationLoadTime + kPageSettleTime);
  auto claiming = claimed_call(call, data_dir, *id);
  auto claimed = co_await std::move(claiming);
  if (!claimed) co_return core::Err(claimed.error());
  // Only the entry is moved out of the claim. The hold stays in this frame, outside `within`, so
  // it outlives a call that ran out of time and can still be given back below.
  auto navigating = within(call, *id, navigate_held(call, std::move(data_dir), std::move(claimed->entry), *id, url));
  auto outcome = co_await std::move(navigating);
  // The page is free before the answer goes out, also when the call ran out of time.
  auto giving_back = claimed->hold->give_back();
  co_await std::move(giving_back);
  co_return outcome;
}

boost::asio::awaitable<ToolOutcome> execute_page_action(json::Value arguments, std::filesystem::path data_dir) {
  auto args = args_object(arguments);
  if (!args) co_return core::Err(args.error());
  auto id = required_id(**args, "profile_id");
  if (!id) co_return core::Err(id.error());
  // Parsed in full before the claim, so a malformed action costs the profile's other calls
  // nothing, and because the time limit depends on the kind, the wait and the text.
  auto action = parse_page_action(**args);
  if (!action) co_return core::Err(action.error());
  auto call = std::make_shared<CallLimit>(action_limit(*action));
  auto claiming = claimed_call(call, data_dir, *id);
  auto claimed = co_await std::move(claiming);
  if (!claimed) co_return core::Err(claimed.error());
  auto acting =
      within(call, *id, act_held(call, std::move(data_dir), std::move(claimed->entry), *id, std::move(*action)));
  auto outcome = co_await std::move(acting);
  // Awaited on success and on failure alike, before the outcome is returned; the caller's next
  // call on the profile would otherwise find the page still claimed.
  auto giving_back = claimed->hold->give_back();
  co_await std::move(giving_back);
  co_return outcome;
}

}  // namespace brindlecrest::mcp::tools
