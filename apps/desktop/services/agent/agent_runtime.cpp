#include "desktop/services/agent/agent_runtime.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/crypto.hpp"
#include "core/log/log.hpp"

namespace brindlecrest::desktop::services {

namespace {

namespace agent = app::agent;
using agent::AgentState;
using agent::SessionCommand;
using AgentRuntimeKind = AgentRuntimeError::Kind;

constexpr std::string_view kAgentRuntimeLog = "brindlecrest_desktop::agent_runtime";
constexpr std::string_view kEnded = "The agent session has ended";
constexpr std::size_t kUnbounded = std::size_t{1} << 20;

AgentRuntimeError conflict(std::string text) { return {AgentRuntimeKind::Conflict, std::move(text)}; }

bool is_working(AgentState s) {
  return s == AgentState::Thinking || s == AgentState::Acting || s == AgentState::AwaitingApproval ||
         s == AgentState::AwaitingParameter;
}

}  // namespace

// --- the log ---

bool AgentSessionLog::is_final() const { return state == AgentState::Cancelled || state == AgentState::Closed; }
bool AgentSessionLog::is_busy() const { return !is_final() && (state != AgentState::Idle || turn_active); }

dto::AgentEventEnvelope AgentSessionLog::record(const std::string& session_id, agent::AgentEvent event) {
  if (const auto* s = event.as<agent::ev::State>()) {
    state = s->state;
    if (!is_working(s->state)) turn_active = false;
  } else if (event.as<agent::ev::TurnEnded>()) {
    turn_active = false;
  }
  dto::AgentEventEnvelope envelope{session_id, next_seq, event.value};
  if (next_seq < std::numeric_limits<std::uint32_t>::max()) ++next_seq;

  // Streamed text: one history entry per model call's reasoning or answer, holding all of it.
  auto merge = [&]<class Delta>(Delta* piece) {
    if (!piece) return false;
    piece->start_offset = 0;
    if (events.empty() || events.back().session_id != session_id) return false;
    auto* last = std::get_if<Delta>(&events.back().event);
    if (!last || last->turn_id != piece->turn_id || last->model_call_id != piece->model_call_id) return false;
    last->text += piece->text;
    return true;
  };
  bool merged = merge(std::get_if<agent::ev::ReasoningDelta>(&event.value)) ||
                merge(std::get_if<agent::ev::AnswerDelta>(&event.value));
  if (!merged) {
    events.push_back({session_id, envelope.seq, std::move(event.value)});
    while (events.size() > kMaxEvents) events.pop_front();
  }
  return envelope;
}

// --- the drive mark ---

DriveMarkResult<void> AgentDriveMark::engage() {
  std::lock_guard lock(mu_);
  if (mark_.held()) return core::Ok;
  auto marked = mark_driven_(profile_id_, "agent");
  if (!marked) return core::Err(std::move(marked).error());
  mark_ = std::move(*marked);
  return core::Ok;
}

void AgentDriveMark::release() {
  DriveMark taken;  // given back once the lock is left
  std::lock_guard lock(mu_);
  taken = std::move(mark_);
}

bool AgentDriveMark::engaged() const {
  std::lock_guard lock(mu_);
  return mark_.held();
}

// --- one session ---

struct AgentRuntime::Handle {
  std::string session_id;
  std::optional<std::string> profile_id;
  std::shared_ptr<std::atomic<bool>> show_thinking;
  std::shared_ptr<agent::TurnTokenSlot> turn_slot;
  std::shared_ptr<AgentSessionLog> log;
  std::shared_ptr<std::mutex> control;
  core::async::mpsc::Sender<SessionCommand> commands;
  core::async::CancellationToken cancel;
  core::async::Task<void> task;
  std::shared_ptr<core::async::Task<void>> forwarder;
  std::uint64_t number = 0;
  std::shared_ptr<AgentDriveMark> drive_mark;
  mutable std::mutex mode_mu;
  agent::AutonomyMode mode = agent::AutonomyMode::AskEachStep;

  Handle(core::async::mpsc::Sender<SessionCommand> tx) : commands(std::move(tx)) {}
  ~Handle() {
    cancel.cancel();
    task.abort();
    if (forwarder) forwarder->abort();
    if (drive_mark) drive_mark->release();
  }

  // The log's lock is taken; the caller may hold the control lock.
  bool final_state() const {
    std::lock_guard lock(log->mu);
    return log->is_final();
  }
  bool ended() const { return cancel.is_cancelled() || final_state(); }
  bool live() const { return !ended(); }
  bool busy() const {
    std::lock_guard lock(log->mu);
    return log->is_busy();
  }
  dto::AgentSessionDto dto() const {
    dto::AgentSessionDto out;
    out.session_id = session_id;
    out.profile_id = profile_id;
    {
      std::lock_guard lock(mode_mu);
      out.mode = mode;
    }
    {
      std::lock_guard lock(log->mu);
      out.state = log->state;
    }
    out.show_thinking = show_thinking->load();
    return out;
  }
};

// Shut once the application's end has ended the sessions: an emitter reaches the shell, which
// goes next. An emit holds the lock, so none is under way once the gate is shut.
struct AgentRuntime::EmitGate {
  std::mutex mu;
  bool open = true;
  void shut() {
    std::lock_guard lock(mu);
    open = false;
  }
};

namespace {

using EmitGate = std::shared_ptr<AgentRuntime::EmitGate>;

void emit_envelope(const EmitGate& gate, const AgentEventEmitter& emit, const dto::AgentEventEnvelope& envelope) {
  if (!emit) return;
  std::lock_guard lock(gate->mu);
  if (!gate->open) return;
  try {
    emit(envelope);
  } catch (const std::exception& e) {
    core::log::debug(kAgentRuntimeLog, "Failed to emit agent:event IPC event", {{"error", e.what()}});
  }
}

// A stray exception is logged, not lost; an abort goes on as an abort.
boost::asio::awaitable<void> logged(boost::asio::awaitable<void> work, std::string_view what) {
  try {
    co_await std::move(work);
  } catch (const std::exception& e) {
    if (core::async::detail::is_operation_aborted(std::current_exception())) throw;
    core::log::error(kAgentRuntimeLog, "Agent task failed", {{"task", std::string(what)}, {"error", e.what()}});
  }
}

boost::asio::awaitable<void> session_task(std::unique_ptr<agent::AgentSession> session) {
  auto loop = session->run();
  co_await std::move(loop);
  session.reset();  // its event sender goes with it, which ends the forwarder
}

boost::asio::awaitable<void> forward_events(EmitGate gate, AgentEventEmitter emit, std::string session_id,
                                            std::shared_ptr<AgentDriveMark> mark,
                                            core::async::mpsc::Receiver<agent::AgentEvent> events,
                                            std::shared_ptr<AgentSessionLog> log, std::shared_ptr<std::mutex> control) {
  for (;;) {
    auto next = co_await events.recv();
    if (!next) break;
    dto::AgentEventEnvelope envelope;
    {
      std::lock_guard control_lock(*control);
      std::optional<bool> engage;
      {
        std::lock_guard lock(log->mu);
        if (const auto* s = next->as<agent::ev::State>()) engage = is_working(s->state);
        envelope = log->record(session_id, std::move(*next));
      }
      if (mark && engage) {
        // A turn goes on only after its message engaged the mark.
        if (*engage) (void)mark->engage();
        else mark->release();
      }
    }
    emit_envelope(gate, emit, envelope);
  }
  // The session task has ended: a session that did not reach a final state is closed as
  // cancelled, towards the log and the front end alike.
  std::optional<dto::AgentEventEnvelope> last;
  {
    std::lock_guard control_lock(*control);
    {
      std::lock_guard lock(log->mu);
      if (!log->is_final()) last = log->record(session_id, agent::AgentEvent{agent::ev::State{AgentState::Cancelled}});
    }
    if (last) emit_envelope(gate, emit, *last);
    if (mark) mark->release();
  }
}

void log_stray(std::string_view what, const core::async::Task<void>::Value& outcome) {
  if (!outcome && outcome.error().kind != core::async::JoinError::Kind::kCancelled)
    core::log::error(kAgentRuntimeLog, "Agent task ended abnormally",
                     {{"task", std::string(what)}, {"error", outcome.error().display()}});
}

}  // namespace

// --- the runtime ---

AgentRuntime::AgentRuntime(AgentRuntimeDeps deps) : deps_(std::move(deps)), gate_(std::make_shared<EmitGate>()) {}

std::shared_ptr<AgentRuntime> AgentRuntime::create(AgentRuntimeDeps deps) {
  std::shared_ptr<AgentRuntime> runtime(new AgentRuntime(std::move(deps)));
  runtime->install_hooks();
  return runtime;
}

AgentRuntime::~AgentRuntime() {
  if (deps_.reservations) deps_.reservations->set_agent_hooks({});
  std::map<std::string, std::shared_ptr<Handle>, std::less<>> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(sessions_);
  }
}

void AgentRuntime::install_hooks() {
  if (!deps_.reservations) return;
  std::weak_ptr<AgentRuntime> weak = weak_from_this();
  app::WorkflowReservations::AgentHooks hooks;
  // Both hooks run while hold_sessions' registry lock is held.
  hooks.hold_sessions = [weak]() -> std::unique_lock<std::mutex> {
    if (auto self = weak.lock()) return std::unique_lock<std::mutex>(self->mu_);
    return {};
  };
  hooks.session_busy = [weak](std::string_view profile_id) {
    auto self = weak.lock();
    if (!self) return false;
    for (const auto& [id, h] : self->sessions_) {
      if (h->profile_id != profile_id) continue;
      std::lock_guard control(*h->control);
      if (h->busy()) return true;
    }
    return false;
  };
  hooks.release_session_drivers = [weak](std::string_view profile_id) {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& [id, h] : self->sessions_) {
      if (h->profile_id != profile_id || !h->drive_mark) continue;
      std::lock_guard control(*h->control);
      h->drive_mark->release();
    }
  };
  deps_.reservations->set_agent_hooks(std::move(hooks));
}

AgentRuntimeError AgentRuntime::not_found(std::string_view session_id) {
  return {AgentRuntimeKind::NotFound, "Agent session '" + std::string(session_id) + "' not found"};
}

std::shared_ptr<AgentRuntime::Handle> AgentRuntime::find_locked(std::string_view session_id) const {
  auto it = sessions_.find(session_id);
  return it == sessions_.end() ? nullptr : it->second;
}

AgentRuntimeResult<dto::AgentSessionDto> AgentRuntime::start_session(core::async::Runtime& runtime,
                                                                     AgentSessionStart start) {
  std::vector<std::shared_ptr<Handle>> pruned;  // dropped after the lock: dropping aborts tasks
  std::unique_lock lock(mu_);
  const auto live = std::count_if(sessions_.begin(), sessions_.end(), [](const auto& e) { return e.second->live(); });
  if (static_cast<std::size_t>(live) >= kMaxLiveAgentSessions)
    return core::Err(conflict("At most " + std::to_string(kMaxLiveAgentSessions) +
                              " agent sessions can run at the same time."));
  if (start.profile_id) {
    for (const auto& [id, h] : sessions_) {
      if (h->profile_id != start.profile_id) continue;
      if (h->live() || h->busy())
        return core::Err(conflict("An agent session is already using profile '" + *start.profile_id + "'."));
    }
    if (deps_.reservations && deps_.reservations->is_reserved(*start.profile_id))
      return core::Err(conflict("workflow_profile_active"));
  }
  {
    std::vector<std::pair<std::uint64_t, std::string>> ended;
    for (const auto& [id, h] : sessions_)
      if (h->ended()) ended.emplace_back(h->number, id);
    std::sort(ended.begin(), ended.end(), std::greater<>());
    for (std::size_t i = kKeptEndedAgentSessions; i < ended.size(); ++i) {
      auto it = sessions_.find(ended[i].second);
      pruned.push_back(std::move(it->second));
      sessions_.erase(it);
    }
  }

  std::shared_ptr<AgentDriveMark> mark;
  if (deps_.registry && start.profile_id) mark = std::make_shared<AgentDriveMark>(*start.profile_id, *deps_.registry);
  std::string session_id = core::random_uuid_v4();
  auto [events_tx, events_rx] = core::async::mpsc::channel<agent::AgentEvent>(kUnbounded);
  auto [commands_tx, commands_rx] = core::async::mpsc::channel<SessionCommand>(kUnbounded);
  core::async::CancellationToken cancel;
  auto control = std::make_shared<std::mutex>();
  const agent::AutonomyMode mode = start.config.mode;

  auto session = std::make_unique<agent::AgentSession>(std::move(start.client), std::move(start.browser),
                                                       std::move(start.config), std::move(events_tx),
                                                       std::move(commands_rx), cancel);
  // The tools hold a reference to their session, which lives as long as its task.
  if (start.host) session->set_data_tools(std::make_shared<agent::AppDataTools>(*session, std::move(start.host)));
  if (start.tune) start.tune(*session);
  auto handle = std::make_shared<Handle>(std::move(commands_tx));
  handle->session_id = session_id;
  handle->profile_id = start.profile_id;
  handle->show_thinking = session->show_thinking_flag();
  handle->turn_slot = session->turn_token_slot();
  handle->log = std::make_shared<AgentSessionLog>();
  handle->control = control;
  handle->cancel = cancel;
  handle->drive_mark = mark;
  handle->mode = mode;
  handle->task = runtime.spawn(logged(session_task(std::move(session)), "session"));
  handle->forwarder = std::make_shared<core::async::Task<void>>(runtime.spawn(logged(
      forward_events(gate_, std::move(start.emit), session_id, mark, std::move(events_rx), handle->log, control),
      "event forwarder")));
  handle->number = next_number_;
  if (next_number_ < std::numeric_limits<std::uint64_t>::max()) ++next_number_;
  dto::AgentSessionDto out = handle->dto();
  if (auto it = sessions_.find(session_id); it != sessions_.end()) pruned.push_back(std::move(it->second));
  sessions_.insert_or_assign(session_id, std::move(handle));
  lock.unlock();
  pruned.clear();
  return out;
}

AgentRuntimeResult<void> AgentRuntime::send(std::string_view session_id, SessionCommand command) {
  std::lock_guard lock(mu_);
  auto h = find_locked(session_id);
  if (!h) return core::Err(not_found(session_id));
  // Asked before the session's control lock: a reservation takes its own lock and then the
  // sessions' (under this registry lock, which it holds first), so the answer cannot change.
  const bool reserved = h->profile_id && deps_.reservations && deps_.reservations->is_reserved(*h->profile_id);
  std::lock_guard control(*h->control);
  if (h->ended()) return core::Err(conflict(std::string(kEnded)));
  const bool message = command.kind == SessionCommand::Kind::UserMessage;
  if (message) {
    if (h->busy()) return core::Err(conflict("agent_turn_active"));
    if (reserved) return core::Err(conflict("agent_profile_reserved"));
    if (h->drive_mark)
      if (auto engaged = h->drive_mark->engage(); !engaged) return core::Err(conflict(engaged.error().display()));
    {
      std::lock_guard log(h->log->mu);
      h->log->turn_active = true;
    }
  }
  if (!h->commands.try_send(std::move(command))) {
    if (message) {
      {
        std::lock_guard log(h->log->mu);
        h->log->turn_active = false;
      }
      if (h->drive_mark) h->drive_mark->release();
    }
    return core::Err(conflict(std::string(kEnded)));
  }
  return core::Ok;
}

AgentRuntimeResult<dto::AgentSessionDto> AgentRuntime::set_mode(std::string_view session_id, agent::AutonomyMode mode) {
  std::lock_guard lock(mu_);
  auto h = find_locked(session_id);
  if (!h) return core::Err(not_found(session_id));
  std::lock_guard control(*h->control);
  if (h->ended()) return core::Err(conflict(std::string(kEnded)));
  if (h->busy()) return core::Err(conflict("agent_turn_active"));
  SessionCommand change;
  change.kind = SessionCommand::Kind::SetMode;
  change.mode = mode;
  if (!h->commands.try_send(std::move(change))) return core::Err(conflict(std::string(kEnded)));
  {
    std::lock_guard m(h->mode_mu);
    h->mode = mode;
  }
  return h->dto();
}

AgentRuntimeResult<void> AgentRuntime::set_show_thinking(std::string_view session_id, bool enabled) {
  std::lock_guard lock(mu_);
  auto h = find_locked(session_id);
  if (!h) return core::Err(not_found(session_id));
  if (h->ended()) return core::Err(conflict(std::string(kEnded)));
  h->show_thinking->exchange(enabled);
  return core::Ok;
}

std::vector<dto::AgentSessionDto> AgentRuntime::list_sessions() const {
  std::vector<std::pair<std::uint64_t, dto::AgentSessionDto>> all;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, h] : sessions_) all.emplace_back(h->number, h->dto());
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<dto::AgentSessionDto> out;
  out.reserve(all.size());
  for (auto& [n, d] : all) out.push_back(std::move(d));
  return out;
}

AgentRuntimeResult<dto::AgentSessionSnapshotDto> AgentRuntime::get_session(std::string_view session_id) const {
  std::lock_guard lock(mu_);
  auto h = find_locked(session_id);
  if (!h) return core::Err(not_found(session_id));
  dto::AgentSessionSnapshotDto out;
  out.session = h->dto();
  std::lock_guard log(h->log->mu);
  out.events.assign(h->log->events.begin(), h->log->events.end());
  return out;
}

AgentRuntimeResult<void> AgentRuntime::cancel_session(std::string_view session_id) {
  std::lock_guard lock(mu_);
  auto h = find_locked(session_id);
  if (!h) return core::Err(not_found(session_id));
  h->cancel.cancel();
  return core::Ok;
}

AgentRuntimeResult<void> AgentRuntime::stop_turn(std::string_view session_id) {
  std::lock_guard lock(mu_);
  auto h = find_locked(session_id);
  if (!h) return core::Err(not_found(session_id));
  h->turn_slot->cancel();
  return core::Ok;
}

AgentRuntimeResult<void> AgentRuntime::close_session(std::string_view session_id) {
  std::shared_ptr<Handle> closed;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return core::Err(not_found(session_id));
    closed = std::move(it->second);
    sessions_.erase(it);
  }
  closed.reset();
  return core::Ok;
}

std::size_t AgentRuntime::cancel_all_sessions() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [id, h] : sessions_) {
    if (!h->busy()) continue;
    h->cancel.cancel();
    ++n;
  }
  return n;
}

std::vector<dto::AgentSessionDto> AgentRuntime::busy_sessions() const {
  std::vector<std::pair<std::uint64_t, dto::AgentSessionDto>> all;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, h] : sessions_)
      if (h->busy()) all.emplace_back(h->number, h->dto());
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<dto::AgentSessionDto> out;
  for (auto& [n, d] : all) out.push_back(std::move(d));
  return out;
}

boost::asio::awaitable<std::size_t> AgentRuntime::end_all_sessions(std::chrono::steady_clock::time_point deadline) {
  struct Ending {
    std::string session_id;
    std::shared_ptr<core::async::Task<void>> forwarder;
    std::shared_ptr<AgentSessionLog> log;
    bool busy = false;
  };
  std::vector<Ending> ending;
  {
    std::lock_guard lock(mu_);
    // Idle sessions too: each one's forwarder emits its closing state when its task ends,
    // which must happen while the shell is still there.
    for (const auto& [id, h] : sessions_) {
      const bool busy = h->busy();
      h->cancel.cancel();
      ending.push_back({id, h->forwarder, h->log, busy});
    }
  }
  std::size_t busy = 0;
  for (auto& e : ending) {
    auto joined = co_await e.forwarder->join_until(deadline);
    if (!joined && joined.error().kind == core::async::JoinError::Kind::kDeadlineElapsed) {
      core::log::warn(kAgentRuntimeLog, "An agent session did not end in time", {{"session_id", e.session_id}});
      continue;
    }
    log_stray("event forwarder", joined);
    if (!e.busy) continue;
    ++busy;
    bool settled = false;
    {
      std::lock_guard lock(e.log->mu);
      settled = e.log->is_final();
    }
    core::log::info(kAgentRuntimeLog, "Ended a running agent turn",
                    {{"session_id", e.session_id}, {"settled", settled ? "true" : "false"}});
  }
  gate_->shut();
  co_return busy;
}

}  // namespace brindlecrest::desktop::services
