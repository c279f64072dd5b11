// The seven page tools: arguments read, guard consulted, the user asked when needed, the page
// driven, the action recorded and the page looked at again.

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "app/agent/session.hpp"
#include "app/agent/texts.hpp"
#include "app/agent/tools.hpp"
#include "core/async/runtime.hpp"
#include "core/async/select.hpp"
#include "core/async/waiter.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::agent {

namespace {

using browser::page_snapshot::PageSnapshot;
using browser::page_snapshot::SnapshotElement;
using core::json::Value;

// Also the answer when there is no snapshot at all, which is the case after page_refusal has
// dropped it.
constexpr std::string_view kUnknownRef = "ERROR: unknown element ref; refs are only valid for the latest page view";
constexpr std::string_view kDeclined = "ERROR: the user declined this action";
// Redirects of one navigate the user may approve one after the other before it is refused.
constexpr int kMaxApprovedRedirects = 5;

// The arguments object with the given fields of the given kinds; the reader's message otherwise.
core::Result<Value, std::string> read_args(std::string_view text,
                                           std::initializer_list<std::pair<std::string_view, char>> fields) {
  // Blank arguments count as {}, so a call without any is told which field is missing instead of
  // getting a parse error.
  auto v = core::json::parse(core::is_blank(text) ? std::string_view("{}") : text);
  if (!v) return core::Err(v.error().display());
  if (!v->is_object()) return core::Err(std::string("expected an object"));
  // Kinds: 's' is a required string, 'o' a string that may be absent or null, 'n' a number, and
  // any other letter a whole number of zero or more. Fields that are not listed are let through
  // unchecked. The callers rely on this check when they dereference a required field without
  // testing it.
  for (const auto& [key, kind] : fields) {
    const Value* f = v->find(key);
    if (!f) {
      if (kind == 'o') continue;
      return core::Err("missing field `" + std::string(key) + "`");
    }
    // With kind 'u', 250 fits while -250 and the string "250" do not; with kind 'o', null fits,
    // but under 's' it is refused.
    const bool fits = (kind == 's' || kind == 'o') ? (f->is_string() || (kind == 'o' && f->is_null()))
                      : kind == 'n'                ? f->is_number()
                                                   : (f->is_u64() || (f->is_i64() && f->i64_value() >= 0));
    if (!fits) return core::Err("invalid type for field `" + std::string(key) + "`");
  }
  return std::move(*v);
}

// This gives an AgentError, which leaves the tool through core::Err. Refusals that the tools
// phrase as "ERROR: ..." text are ordinary results instead.
AgentError bad_args(const llm::ToolCall& call, const std::string& why) {
  return AgentError::bad_answer("arguments of tool call '" + call.name + "' are not valid: " + why);
}

proto::SelectorConfig selector_of(const SnapshotElement& e) {
  auto t = e.to_action_target();
  return proto::SelectorConfig{t.selector, t.xpath, t.text};
}

// Puts values in place of {{parameters.NAME}}. With user = x1, "id {{ parameters.user }}!" becomes
// "id x1!". A placeholder of another form, or one whose name has no value, is copied as written.
// Inserted values are not scanned again, so braces inside a value stay plain text.
std::string fill_values(std::string_view text, const std::map<std::string, std::string>& values) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    auto open = text.find("{{", at);
    if (open == std::string_view::npos) break;
    auto close = text.find("}}", open + 2);
    // An opening without a closing ends the scan, and the tail from `at` is then copied unchanged.
    if (close == std::string_view::npos) break;
    auto inner = core::trim_white_space(text.substr(open + 2, close - open - 2));
    out += text.substr(at, open - at);
    std::optional<std::string> value;
    // 11 is the length of "parameters."; what follows it is the key looked up in the map.
    if (inner.starts_with("parameters."))
      if (auto it = values.find(std::string(inner.substr(11))); it != values.end()) value = it->second;
    out += value ? *value : std::string(text.substr(open, close + 2 - open));
    at = close + 2;
  }
  out += text.substr(at);
  return out;
}

}  // namespace

// The note starts with ". " and has no closing stop of its own, so callers put it straight after
// an unfinished sentence and add the stop themselves. Without dialogs it is empty and the sentence
// is unaffected.
std::string AgentSession::dialogs_note(AgentBrowser& browser) const {
  std::string out;
  for (const auto& d : browser.take_closed_dialogs())
    out += ". The page opened a JavaScript dialog, which was closed: " + untrusted_text("browser", describe(d));
  return out;
}

// Secrets are replaced while the text is still as given; defusing first could alter a secret so
// that it no longer matched.
std::string AgentSession::masked_text(std::string_view text) const {
  return session::defuse_untrusted(session::redact_secret_values(text, secret_values_), 200);
}

std::string AgentSession::display_text(std::string_view text) const {
  return session::hide_placeholders(masked_text(text), vietnamese());
}

// An unknown ref or a missing snapshot gives general words rather than an error, so a call that is
// going to fail can still be described.
std::string AgentSession::describe_element(std::string_view ref) const {
  const SnapshotElement* e = latest_snapshot_ ? PageSnapshot::element_by_ref(*latest_snapshot_, ref) : nullptr;
  if (!e) return vietnamese() ? "phần tử này" : "the element";
  return display_text(session::element_description(*e, vietnamese()));
}

// Describes a call without running or validating it. Missing fields turn into empty text or zero
// through value_or, so bad arguments still yield a line; the tool itself reports them.
std::string AgentSession::step_summary(const llm::ToolCall& call) const {
  const bool vi = vietnamese();
  auto parsed = core::json::parse(call.arguments);
  const Value args = parsed ? *parsed : Value();
  auto text_arg = [&](std::string_view key) { return std::string(args.get_string(key).value_or("")); };
  auto quoted = [&](std::string_view key) { return "\"" + describe_element(text_arg(key)) + "\""; };
  const std::string& n = call.name;
  std::string line;
  if (n == "observe_page") line = vi ? "Xem trang" : "Look at the page";
  else if (n == "navigate") line = (vi ? "Mở " : "Open ") + session::defuse_untrusted(text_arg("url"), 200);
  else if (n == "click") line = (vi ? "Nhấp " : "Click ") + quoted("element");
  else if (n == "hover") line = (vi ? "Rê chuột vào " : "Hover ") + quoted("element");
  else if (n == "type_text") {
    const std::string typed = text_arg("text");
    std::string label;
    // A label is worked out just for text that placeholder_name recognises. The order is the
    // call's own label, then the element's description, then the placeholder's name; a label of
    // blanks is trimmed to nothing and skipped.
    if (auto name = session::placeholder_name(typed)) {
      const std::string given(core::trim_white_space(display_text(text_arg("parameter_label"))));
      const std::string element(core::trim_white_space(describe_element(text_arg("element"))));
      label = !given.empty() ? given : !element.empty() ? element : *name;
    }
    line = (vi ? "Nhập " : "Type ") + session::typed_value_text(typed, label, vi) + (vi ? " vào " : " into ") +
           quoted("element");
  } else if (n == "scroll") {
    line = (vi ? "Cuộn " : "Scroll ") + session::shortest_number(args.get_f64("delta_y").value_or(0)) + "px";
  } else if (n == "wait") {
    // This shows the requested time, not the clamped one: for ms = 50 the line says 50ms while the
    // tool waits 100.
    line = (vi ? "Chờ " : "Wait ") + std::to_string(args.get_u64("ms").value_or(0)) + "ms";
  } else if (n == "list_profiles") line = vi ? "Liệt kê hồ sơ" : "list profiles";
  else if (n == "list_workflows") line = vi ? "Liệt kê quy trình" : "list workflows";
  else if (n == "read_workflow")
    line = vi ? "Đọc quy trình " + session::defuse_untrusted(text_arg("workflow_id"), 200) : "read workflow";
  else if (n == "list_recent_runs") line = vi ? "Liệt kê các lần chạy gần đây" : "list recent runs";
  else if (n == "explain_run")
    line = vi ? "Giải thích lần chạy " + session::defuse_untrusted(text_arg("run_id"), 200) : "explain run";
  else if (n == "propose_workflow") line = vi ? "Đề xuất quy trình" : "propose workflow";
  else line = vi ? "bước chưa được hỗ trợ" : "unsupported step";
  // The finished line is masked as a whole, which also covers the parts taken from raw arguments,
  // such as typed text. Element descriptions have been through display_text once already.
  return display_text(line);
}

// Tries the page tools first, then the proposal, then the data tools. A plain string, even one
// starting with "ERROR:", is an answer to the call; core::Err is a failure of the tool run as
// such.
boost::asio::awaitable<AgentResult<std::string>> AgentSession::execute_tool(const llm::ToolCall& call) {
  if (session::is_page_tool(call.name)) {
    if (!browser_) co_return std::string("ERROR: no browser is attached to this session");
    // An awaitable does not start until it is awaited, and being move-only it has to be moved into
    // co_await when it has a name. `call` is passed by reference, so it must outlive that wait.
    auto run = run_page_tool(call);
    co_return co_await std::move(run);
  }
  if (call.name == kProposeWorkflowTool) {
    auto proposed = proposal_.propose(call, read_workflows_);
    if (!proposed) co_return core::Err(std::move(proposed.error()));
    // The event goes out before the text is returned, and just for a proposal that was published.
    if (proposed->published) emit(ev::WorkflowUpdated{std::move(*proposed->published)});
    co_return std::move(proposed->text);
  }
  if (data_tools_) {
    auto runner = data_tools_;
    auto run = runner->run(call);
    auto answered = co_await std::move(run);
    // An empty answer falls through to the unknown tool message below.
    if (answered) co_return std::move(*answered);
  }
  co_return std::string("ERROR: unknown tool");
}

// Sleeps until the command with this request id arrives, and keeps handling other commands
// meanwhile. It ends with an error when the session is cancelled, the page goes away or the inbox
// closes.
boost::asio::awaitable<AgentResult<SessionCommand>> AgentSession::wait_for_answer(std::uint32_t request_id) {
  auto session_token = cancel_;
  for (;;) {
    // The token is fetched anew in each round. Without one, `never` takes its place, so the
    // positions tested below stay the same: 0 is the session, 1 the page, 2 the commands.
    auto page = browser_ ? browser_->page_token() : std::nullopt;
    core::async::CancellationToken never;
    auto& page_token = page ? *page : never;
    auto woke = co_await core::async::wait_any(std::nullopt, session_token, page_token, commands_);
    // No deadline is given here, so a wake without an index is treated as a cancellation too.
    if (!woke || *woke == 0) co_return core::Err(AgentError::cancelled());
    if (*woke == 1) co_return core::Err(co_await page_lost());
    auto item = commands_.try_recv();
    if (!item) co_return core::Err(AgentError::cancelled());  // the inbox closed
    // `continue` inside the switch goes on with the outer loop. A message is kept for later, and a
    // new mode applies to guard_ at once, but the pending question still needs its own answer.
    switch (item->kind) {
      case SessionCommand::Kind::UserMessage: queued_messages_.push_back(std::move(item->text)); continue;
      case SessionCommand::Kind::SetMode: guard_.mode = item->mode; continue;
      default: break;
    }
    // Drops late answers to earlier questions: while 7 is awaited, a command carrying 6, or no id
    // at all, is ignored.
    if (!item->request_id || *item->request_id != request_id) continue;
    co_return std::move(*item);
  }
}

// Strings are taken by value because callers pass temporaries and await the coroutine in a later
// statement; references would dangle by then. The same holds for request_parameter and
// act_and_observe.
boost::asio::awaitable<AgentResult<bool>> AgentSession::request_approval(std::string title, std::string reason) {
  const std::uint32_t id = next_request_id();
  // The state changes before the event is emitted, so whoever reacts to the event finds the
  // session already waiting. If the transition fails, no question is sent.
  CO_RETURN_IF_ERROR(transition(AgentState::AwaitingApproval));
  emit(ev::ApprovalNeeded{turn_id(), current_call_id_.value_or(""), id,
                          session::redact_secret_values(session::defuse_untrusted(title, 300), secret_values_),
                          session::redact_secret_values(session::defuse_untrusted(reason, 300), secret_values_)});
  auto wait = wait_for_answer(id);
  CO_TRY_ASSIGN(SessionCommand answer, co_await std::move(wait));
  CO_RETURN_IF_ERROR(transition(AgentState::Acting));
  // Any other kind of command bearing this id counts as a no. Cancellation and a lost page have
  // already returned as errors above.
  co_return answer.kind == SessionCommand::Kind::Approve;
}

boost::asio::awaitable<AgentResult<std::optional<std::string>>> AgentSession::request_parameter(std::string name,
                                                                                               std::string label,
                                                                                               bool secret) {
  const std::uint32_t id = next_request_id();
  CO_RETURN_IF_ERROR(transition(AgentState::AwaitingParameter));
  emit(ev::ParameterNeeded{id, session::defuse_untrusted(name, 40), session::defuse_untrusted(label, 300), secret});
  auto wait = wait_for_answer(id);
  CO_TRY_ASSIGN(SessionCommand answer, co_await std::move(wait));
  CO_RETURN_IF_ERROR(transition(AgentState::Acting));
  // No value means the user did not supply one; an empty string sent as a Value is a real answer
  // and is passed on.
  if (answer.kind != SessionCommand::Kind::Value) co_return std::optional<std::string>{};
  co_return std::optional<std::string>{std::move(answer.text)};
}

// Common ending of the tools that change the page: let it settle, judge where it is, take a
// snapshot, record the steps and word the answer. The action has already happened when this runs,
// so the steps are recorded even if the page is refused or cannot be read.
boost::asio::awaitable<AgentResult<std::string>> AgentSession::act_and_observe(std::string summary,
                                                                              std::vector<RecordedStep> steps,
                                                                              std::optional<std::string> url_before) {
  auto b = browser_;
  auto settle = b->wait_for();
  auto settled = co_await std::move(settle);
  // The empty browser error is a filler that gives `shot` an initial value; once the page has
  // settled, it is replaced below or the function returns.
  AgentResult<PageSnapshot> shot = core::Err(settled ? AgentError::browser("") : settled.error());
  if (settled) {
    // Judging comes before the snapshot, so the content of a refused page is not read into the
    // answer.
    auto judging = page_refusal();
    auto refused = co_await std::move(judging);
    if (refused && *refused) {
      for (auto& s : steps) recorded_steps_.push_back(std::move(s));
      co_return summary + dialogs_note(*b) + ".\n" + **refused;
    }
    if (!refused) {
      shot = core::Err(std::move(refused.error()));
    } else {
      auto take = b->snapshot();
      shot = co_await std::move(take);
    }
  }
  // Just the plain click passes url_before. If it moved the page from /a to /b, the steps become
  // Click, WaitForPage; with the address unchanged, Click stands alone.
  if (url_before && shot && shot->url != *url_before) steps.push_back({RecordedStep::Kind::WaitForPage});
  for (auto& s : steps) recorded_steps_.push_back(std::move(s));
  summary += dialogs_note(*b);
  if (!shot) {
    // A page that is gone is a failure. Other read errors become text, since the action is done
    // and observe_page can try the reading again.
    if (shot.error().page_gone()) co_return core::Err(std::move(shot.error()));
    co_return summary + ". The page could not be read afterwards; call observe_page.\n" +
        untrusted_text("browser", shot.error().display());
  }
  co_return observation_result(summary, std::move(*shot));
}

// Has three outcomes: an error when the page could not be judged, text when it is refused, and an
// empty optional when the tool may go on. Callers must test both layers.
boost::asio::awaitable<AgentResult<std::optional<std::string>>> AgentSession::page_refusal() {
  auto b = browser_;
  std::optional<std::string> words;
  // Documents refused along the way come first, and just the first one is named. The page's
  // present address is judged when there were none.
  const auto refused = b->take_refused_documents();
  if (!refused.empty()) {
    words = "ERROR: not allowed: the page went on to " + untrusted_text("browser", refused.front().url) + ": " +
            refused.front().problem;
  } else {
    auto judging = b->judge_page();
    auto judged = co_await std::move(judging);
    if (!judged) co_return core::Err(std::move(judged.error()));
    if (*judged)
      words = "ERROR: not allowed: the page is at " + untrusted_text("browser", (*judged)->url) + ": " +
              (*judged)->problem;
  }
  // Without a snapshot, refs from the earlier view no longer resolve, so clicks, hovers and typing
  // answer kUnknownRef.
  if (words) latest_snapshot_.reset();
  co_return words;
}

boost::asio::awaitable<AgentResult<std::string>> AgentSession::run_page_tool(const llm::ToolCall& call) {
  auto b = browser_;
  share_known_hosts();
  // Held from the first page tool on for the rest of the session, between its tools too: what a
  // page does after a tool has answered is judged like what it does during one.
  auto holding = b->hold_documents();
  auto held = co_await std::move(holding);
  // No tool runs unless the hold succeeded. A failure is worded as an answer, except when the page
  // is gone.
  if (!held) {
    if (held.error().page_gone()) co_return core::Err(std::move(held.error()));
    co_return "ERROR: " + untrusted_text("browser", held.error().display());
  }
  auto run = run_held_page_tool(call);
  co_return co_await std::move(run);
}

// Relies on run_page_tool having put the hold in place, and should be reached through it.
boost::asio::awaitable<AgentResult<std::string>> AgentSession::run_held_page_tool(const llm::ToolCall& call) {
  auto b = browser_;
  if (call.name == "observe_page") {
    // The same order as in act_and_observe: judge first, then read.
    auto judging = page_refusal();
    auto refused = co_await std::move(judging);
    if (!refused) co_return core::Err(std::move(refused.error()));
    if (*refused) co_return "Looked at the page" + dialogs_note(*b) + ".\n" + **refused;
    auto take = b->snapshot();
    CO_TRY_ASSIGN(PageSnapshot shot, co_await std::move(take));
    co_return observation_result("Looked at the page" + dialogs_note(*b), std::move(shot));
  }
  if (call.name == "navigate") {
    auto run = tool_navigate(call);
    co_return co_await std::move(run);
  }
  if (call.name == "click" || call.name == "hover") {
    auto run = tool_pointer(call, call.name == "click");
    co_return co_await std::move(run);
  }
  if (call.name == "type_text") {
    auto run = tool_type(call);
    co_return co_await std::move(run);
  }
  if (call.name == "scroll") {
    auto args = read_args(call.arguments, {{"delta_y", 'n'}});
    if (!args) co_return core::Err(bad_args(call, args.error()));
    const double dy = *args->get_f64("delta_y");
    auto act = b->scroll(dy);
    // An error returns here, before the step is built, so a failed scroll leaves nothing in the
    // recording.
    CO_RETURN_IF_ERROR(co_await std::move(act));
    RecordedStep step{RecordedStep::Kind::Scroll};
    step.delta_y = dy;
    auto observe = act_and_observe("Scrolled " + session::shortest_number(dy) + "px", {step}, std::nullopt);
    co_return co_await std::move(observe);
  }
  if (call.name == "wait") {
    auto args = read_args(call.arguments, {{"ms", 'u'}});
    if (!args) co_return core::Err(bad_args(call, args.error()));
    // Keeps the wait between 0.1 and 10 seconds: 50 becomes 100 and 60000 becomes 10000. The
    // recorded step and the answer carry the clamped number.
    const std::uint64_t ms = std::clamp<std::uint64_t>(args->get_u64("ms").value_or(0), 100, 10'000);
    auto session_token = cancel_;
    auto woke = co_await core::async::wait_any(core::async::Clock::now() + std::chrono::milliseconds(ms), session_token);
    // Here a deadline is set, so no index means the time ran out as intended, and an index means
    // the session was cancelled.
    if (woke) co_return core::Err(AgentError::cancelled());
    RecordedStep step{RecordedStep::Kind::Wait};
    step.ms = ms;
    auto observe = act_and_observe("Waited " + std::to_string(ms) + "ms", {step}, std::nullopt);
    co_return co_await std::move(observe);
  }
  co_return std::string("ERROR: unknown tool");
}

boost::asio::awaitable<AgentResult<std::string>> AgentSession::tool_navigate(const llm::ToolCall& call) {
  auto args = read_args(call.arguments, {{"url", 's'}});
  if (!args) co_return core::Err(bad_args(call, args.error()));
  const std::string given(core::trim_white_space(*args->get_string("url")));
  // The browser opens the address with its placeholders emptied: that address is the one judged.
  const std::string url = std::string(core::trim_white_space(fill_values(given, {})));
  std::string opened = url;
  {
    // Cuts out each closed {{...}} whatever it contains: "shop/{{parameters.id}}/x" becomes
    // "shop//x". An unclosed opening is kept with the rest of the text.
    std::string emptied;
    std::size_t at = 0;
    for (;;) {
      auto open = url.find("{{", at);
      if (open == std::string::npos) break;
      auto close = url.find("}}", open + 2);
      if (close == std::string::npos) break;
      emptied += url.substr(at, open - at);
      at = close + 2;
    }
    emptied += url.substr(at);
    opened = std::string(core::trim_white_space(emptied));
  }
  // The guard gets the very string that is opened below, so the decision and the navigation cannot
  // differ.
  GuardDecision d = guard::check_navigation(guard_, opened);
  if (d.kind == GuardDecision::Kind::Block) co_return "ERROR: not allowed: " + d.reason;
  if (d.kind == GuardDecision::Kind::Ask) {
    auto ask = request_approval((vietnamese() ? "Mở " : "Open ") + opened, d.reason);
    CO_TRY_ASSIGN(bool approved, co_await std::move(ask));
    if (!approved) co_return std::string(kDeclined);
    // Called for its effect on known_hosts, and before open_judged, which copies guard_ for its
    // own checks.
    session::page_host(guard_.known_hosts, opened);
  }
  std::string target = opened;
  // `target` is passed by reference and moves on with each approved redirect, so the answer below
  // names the last address opened.
  auto open = open_judged(target);
  CO_TRY_ASSIGN(std::optional<std::string> refused, co_await std::move(open));
  if (refused) co_return std::move(*refused);
  RecordedStep nav{RecordedStep::Kind::Navigate};
  // The recording keeps the address as the call gave it, placeholders included, not the emptied
  // one.
  nav.url = given;
  auto observe = act_and_observe("Opened " + target, {nav, RecordedStep{RecordedStep::Kind::WaitForPage}}, std::nullopt);
  co_return co_await std::move(observe);
}

// Returns an empty optional once the page is open, or the refusal as text. `target` must stay
// alive during the wait.
boost::asio::awaitable<AgentResult<std::optional<std::string>>> AgentSession::open_judged(std::string& target) {
  // Where the address leads (a server's redirects) is judged too, by the address alone: the
  // step itself was judged before. A redirect the guard asks about is opened once approved, and
  // judged again in turn.
  auto b = browser_;
  for (int hop = 0;; ++hop) {
    share_known_hosts();
    GuardContext ctx = guard_;
    // Changes the mode in this copy alone; guard_ keeps the one the user chose. The policy
    // captures its own copy, so a mode change during the navigation does not affect it.
    ctx.mode = AutonomyMode::Auto;
    NavigationPolicy policy = [ctx](std::string_view url) { return guard::check_navigation(ctx, url); };
    auto act = b->navigate(target, std::move(policy));
    CO_TRY_ASSIGN(std::vector<HeldNavigation> refused, co_await std::move(act));
    if (refused.empty()) co_return std::optional<std::string>();
    const HeldNavigation held = refused.front();
    // `hop` counts the approvals so far. Hops 0 to 4 may ask, which makes five; a sixth held
    // address is refused without a question.
    if (held.decision.kind == GuardDecision::Kind::Block || hop >= kMaxApprovedRedirects)
      co_return std::optional<std::string>("ERROR: not allowed: the address leads to " +
                                           untrusted_text("browser", held.url) + ": " + held.decision.reason);
    auto ask = request_approval((vietnamese() ? "Mở " : "Open ") + held.url, held.decision.reason);
    CO_TRY_ASSIGN(bool approved, co_await std::move(ask));
    if (!approved) co_return std::optional<std::string>(kDeclined);
    session::page_host(guard_.known_hosts, held.url);
    // The next round starts directly from the approved address.
    target = held.url;
  }
}

boost::asio::awaitable<AgentResult<std::string>> AgentSession::tool_pointer(const llm::ToolCall& call, bool click) {
  auto args = read_args(call.arguments, {{"element", 's'}});
  if (!args) co_return core::Err(bad_args(call, args.error()));
  const std::string ref(*args->get_string("element"));
  const SnapshotElement* found = latest_snapshot_ ? PageSnapshot::element_by_ref(*latest_snapshot_, ref) : nullptr;
  if (!found) co_return std::string(kUnknownRef);
  if (found->disabled) co_return "ERROR: element " + ref + " is disabled";
  // A copy is needed because `found` points into latest_snapshot_, which can be reset or replaced
  // while the coroutine waits.
  const SnapshotElement element = *found;
  const std::string name = session::element_display_name(element);
  GuardDecision d = guard::check_pointer_target(guard_, name);
  if (d.kind == GuardDecision::Kind::Block) co_return "ERROR: not allowed: " + d.reason;
  const std::string quoted = "\"" + session::element_description(element, vietnamese()) + "\"";
  if (d.kind == GuardDecision::Kind::Ask) {
    const std::string title = click ? (vietnamese() ? "Nhấp " : "Click ") + quoted
                                    : (vietnamese() ? "Rê chuột vào " : "Hover ") + quoted;
    auto ask = request_approval(title, d.reason);
    CO_TRY_ASSIGN(bool approved, co_await std::move(ask));
    if (!approved) co_return std::string(kDeclined);
  }
  auto b = browser_;
  if (!click) {
    auto act = b->hover(selector_of(element));
    CO_RETURN_IF_ERROR(co_await std::move(act));
    RecordedStep step{RecordedStep::Kind::Hover};
    step.target = element.to_action_target();
    auto observe = act_and_observe("Hovered " + element.ref_id, {step}, std::nullopt);
    co_return co_await std::move(observe);
  }
  // Taken before the click, since the observation afterwards compares it with the new address.
  const std::string url_before = latest_snapshot_ ? latest_snapshot_->url : std::string();
  proto::NodeKind::Click config;
  config.selector = selector_of(element);
  // Where the click leads is judged like a navigation before the page commits to it.
  const GuardContext ctx = guard_;
  // Unlike in open_judged, the user's mode stays in force, so the destination of a click may need
  // approval under it.
  NavigationPolicy policy = [ctx](std::string_view url) { return guard::check_navigation(ctx, url); };
  auto act = b->click(std::move(config), std::move(policy));
  CO_TRY_ASSIGN(std::vector<HeldNavigation> refused, co_await std::move(act));
  RecordedStep step{RecordedStep::Kind::Click};
  step.target = element.to_action_target();
  if (!refused.empty()) {
    const HeldNavigation& held = refused.front();
    if (held.decision.kind == GuardDecision::Kind::Block) {
      // The click itself took place and just its navigation was stopped, so the step is kept.
      recorded_steps_.push_back(step);
      co_return "ERROR: not allowed: the click would open " + untrusted_text("browser", held.url) + ": " +
          held.decision.reason;
    }
    auto ask = request_approval((vietnamese() ? "Mở " : "Open ") + held.url, held.decision.reason);
    CO_TRY_ASSIGN(bool approved, co_await std::move(ask));
    // Recorded for a yes and a no alike, but not when waiting for the answer fails.
    recorded_steps_.push_back(step);
    if (!approved) co_return std::string(kDeclined);
    session::page_host(guard_.known_hosts, held.url);
    std::string target = held.url;
    auto open = open_judged(target);
    CO_TRY_ASSIGN(std::optional<std::string> refused_there, co_await std::move(open));
    if (refused_there) co_return std::move(*refused_there);
    // The click is already in recorded_steps_, so just the page wait is handed over; passing
    // `step` again would record it twice.
    auto observe = act_and_observe("Clicked " + element.ref_id, {RecordedStep{RecordedStep::Kind::WaitForPage}},
                                   std::nullopt);
    co_return co_await std::move(observe);
  }
  auto observe = act_and_observe("Clicked " + element.ref_id, {step}, url_before);
  co_return co_await std::move(observe);
}

// Asks in a fixed order: guard, approval, then missing values. Nobody is asked for a value for
// typing that was blocked or declined.
boost::asio::awaitable<AgentResult<std::string>> AgentSession::tool_type(const llm::ToolCall& call) {
  auto args = read_args(call.arguments, {{"element", 's'}, {"text", 's'}, {"parameter_label", 'o'}});
  if (!args) co_return core::Err(bad_args(call, args.error()));
  const std::string ref(*args->get_string("element"));
  const std::string text(*args->get_string("text"));
  const std::string label_arg(core::trim_white_space(args->get_string("parameter_label").value_or("")));
  const SnapshotElement* found = latest_snapshot_ ? PageSnapshot::element_by_ref(*latest_snapshot_, ref) : nullptr;
  if (!found) co_return std::string(kUnknownRef);
  if (found->disabled) co_return "ERROR: element " + ref + " is disabled";
  const SnapshotElement element = *found;
  // A problem with the placeholders is returned as text, not as a failure.
  auto names = session::parameter_names_in(text);
  if (!names) co_return names.error();
  // The guard sees the text with its placeholders, as the values may not be known yet.
  GuardDecision d = guard::check_typing(guard_, element.secret, text);
  if (d.kind == GuardDecision::Kind::Block) co_return "ERROR: not allowed: " + d.reason;
  const std::string element_label = std::string(core::trim_white_space(element.label));
  // The first label given to a parameter stays for later calls, even if this one is declined. The
  // call's label wins over the element's, and the bare name is the last resort.
  for (const auto& n : *names)
    if (!parameter_labels_.contains(n))
      parameter_labels_[n] = !label_arg.empty() ? label_arg : !element_label.empty() ? element_label : n;
  const std::string quoted = "\"" + session::element_description(element, vietnamese()) + "\"";
  std::string described = session::typed_value_text(text, label_arg, vietnamese());
  // Text that is a single placeholder is shown with the stored label, which may come from an
  // earlier call, rather than with this call's label.
  if (auto single = session::placeholder_name(text))
    described = session::typed_value_text(text, parameter_labels_[*single], vietnamese());
  if (d.kind == GuardDecision::Kind::Ask) {
    auto ask = request_approval((vietnamese() ? "Nhập " : "Type ") + described + (vietnamese() ? " vào " : " into ") +
                                    quoted,
                                d.reason);
    CO_TRY_ASSIGN(bool approved, co_await std::move(ask));
    if (!approved) co_return std::string(kDeclined);
  }
  for (const auto& n : *names) {
    // A value is asked for once and then reused by later calls. Those already given are kept even
    // if a later one is not provided.
    if (parameter_values_.contains(n)) continue;
    auto ask = request_parameter(n, parameter_labels_[n], element.secret);
    CO_TRY_ASSIGN(std::optional<std::string> value, co_await std::move(ask));
    if (!value) co_return std::string("ERROR: the user did not provide the value");
    parameter_values_[n] = *value;
    // From now on masked_text and the approval events redact this value.
    if (element.secret) secret_values_[n] = *value;
  }
  auto b = browser_;
  // The real values go to the browser here; the recorded step and the summary are built from
  // `text`, where the placeholders still stand.
  auto act = b->type_text(selector_of(element), fill_values(text, parameter_values_));
  CO_RETURN_IF_ERROR(co_await std::move(act));
  RecordedStep step{RecordedStep::Kind::Type};
  step.target = element.to_action_target();
  step.text = text;
  // The language flag is fixed to false here, while texts shown to the user follow vietnamese().
  // An element without a label is named by its ref.
  std::string summary = "Typed " + session::typed_value_text(text, label_arg, false) + " into " +
                        session::defuse_untrusted(element_label.empty() ? element.ref_id : element_label, 200);
  auto observe = act_and_observe(std::move(summary), {step}, std::nullopt);
  co_return co_await std::move(observe);
}

}  // namespace brindlecrest::app::agent
