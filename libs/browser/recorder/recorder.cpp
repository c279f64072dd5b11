#include "browser/recorder/recorder.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "browser/cdp/page.hpp"
#include "browser/targeting/page_script.hpp"
#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::recorder {

namespace detail {
extern const unsigned char kCaptureScriptBytes[];
extern const std::size_t kCaptureScriptSize;
}  // namespace detail

namespace {

namespace asio = boost::asio;
using core::json::Value;
constexpr std::string_view kRecorderLog = "brindlecrest_browser::recorder";

std::optional<std::int64_t> context_id(const Value* v) {
  if (!v || !v->is_integer()) return std::nullopt;
  return v->as_i64();
}

Value world_params(const std::string& frame_id) {
  return Value::object({{"frameId", Value(frame_id)}, {"worldName", Value(std::string(kCaptureWorld))}});
}

Value evaluate_params(std::string expression, std::int64_t context) {
  return Value::object(
      {{"expression", Value(std::move(expression))}, {"contextId", Value(context)}, {"returnByValue", Value(true)}});
}

std::string navigate_payload(const std::string& url) {
  return core::json::write_compact(
      Value::object({{"type", Value("navigate")}, {"timestamp", Value::u64(now_ms())}, {"url", Value(url)}}));
}

std::uint64_t now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// Log lines and request parameters, braced lists, are made outside the coroutines (g++ 12, core/async/runtime.hpp).
void skip_frame(std::string_view message, const std::string& frame_id, std::string_view kind) {
  core::log::debug(kRecorderLog, message, {{"frame_id", frame_id}, {"error_kind", kind}});
}

void log_started(const std::string& profile_id) {
  core::log::info(kRecorderLog, "CDP Macro Action Recorder started", {{"profile_id", profile_id}});
}

void log_stopped(const std::string& profile_id, std::size_t count, bool cleaned) {
  if (!cleaned)
    core::log::warn(kRecorderLog, "Recorder stopped but browser cleanup did not complete",
                    {{"error_kind", "cdp_cleanup_failed"}});
  core::log::info(kRecorderLog, "CDP Macro Action Recorder stopped",
                  {{"profile_id", profile_id}, {"action_count", count}});
}

void log_lagged(std::uint64_t missed) {
  core::log::warn(kRecorderLog, "Recorder CDP listener lagged", {{"skipped", missed}});
}

Value identifier_params(const std::string& id) { return Value::object({{"identifier", Value(id)}}); }
Value binding_params() { return Value::object({{"name", Value(std::string(kBindingName))}}); }
Value add_binding_params() {
  return Value::object({{"name", Value(std::string(kBindingName))},
                        {"executionContextName", Value(std::string(kCaptureWorld))}});
}
Value new_document_params() {
  return Value::object({{"source", Value(capture_script())},
                        {"worldName", Value(std::string(kCaptureWorld))},
                        {"runImmediately", Value(true)}});
}

// Frames of other sites are targets of their own, announced with the frame that holds them.
std::vector<std::string> out_of_process_frames(const Value& targets, const std::vector<std::string>& frames) {
  std::vector<std::string> out;
  const auto* infos = targets.get_array("targetInfos");
  if (!infos) return out;
  for (const auto& info : *infos) {
    const auto type = info.get_string("type");
    const auto parent = info.get_string("parentFrameId");
    const auto id = info.get_string("targetId");
    if (type != "iframe" || !parent || !id) continue;
    if (std::find(frames.begin(), frames.end(), *parent) != frames.end()) out.emplace_back(*id);
  }
  return out;
}

void warn_unrecorded(const std::string& frame_id) {
  core::log::warn(kRecorderLog, "Cross-site frame is not recorded", {{"frame_id", frame_id}});
}

void handle_payload(SharedState& state, ActionSender& tx, const std::string& payload) {
  auto done = process_event(state, tx, payload);
  if (!done) {
    // Neither the payload nor the error text: both may carry typed text.
    core::log::warn(kRecorderLog, "Failed to process raw recorder event payload",
                    {{"error_kind", "parse_or_process_error"}, {"payload_length", payload.size()}});
  }
}

asio::awaitable<void> listen(cdp::EventReceiver events, std::shared_ptr<SharedState> state, ActionSender tx,
                             std::shared_ptr<SharedContexts> contexts, core::async::CancellationToken token) {
  for (;;) {
    if (token.is_cancelled()) co_return;
    auto next = co_await events.recv();
    if (token.is_cancelled()) co_return;
    if (!next) {
      if (next.error().closed()) co_return;
      if (next.error().lagged())
        log_lagged(next.error().missed);
      continue;
    }
    const cdp::CdpEvent& ev = *next;
    const std::string_view m = ev.method;
    if (m != "Runtime.bindingCalled" && m != "Runtime.executionContextCreated" &&
        m != "Runtime.executionContextDestroyed" && m != "Runtime.executionContextsCleared" &&
        m != "Page.frameNavigated" && m != "Page.navigatedWithinDocument")
      continue;
    if (m == "Runtime.executionContextsCleared") {
      std::lock_guard lock(contexts->mu);
      contexts->ids.clear();
      continue;
    }
    auto params = core::json::parse(ev.params);
    if (!params) continue;
    if (m == "Runtime.bindingCalled") {
      bool accepted = false;
      {
        std::lock_guard lock(contexts->mu);
        accepted = is_capture_binding_call(*params, contexts->ids);
      }
      const Value* payload = params->find("payload");
      if (accepted && payload && payload->is_string()) handle_payload(*state, tx, payload->string());
    } else if (m == "Runtime.executionContextCreated") {
      const Value* ctx = params->find("context");
      const Value* name = ctx ? ctx->find("name") : nullptr;
      const auto id = context_id(ctx ? ctx->find("id") : nullptr);
      if (name && name->is_string() && name->string() == kCaptureWorld && id) {
        std::lock_guard lock(contexts->mu);
        contexts->ids.insert(*id);
      }
    } else if (m == "Runtime.executionContextDestroyed") {
      if (const auto id = context_id(params->find("executionContextId"))) {
        std::lock_guard lock(contexts->mu);
        contexts->ids.erase(*id);
      }
    } else if (m == "Page.frameNavigated") {
      const Value* frame = params->find("frame");
      if (!frame || frame->find("parentId")) continue;
      const Value* url = frame->find("url");
      if (url && url->is_string() && !url->string().empty() && url->string() != "about:blank")
        handle_payload(*state, tx, navigate_payload(url->string()));
    } else {
      const Value* url = params->find("url");
      if (url && url->is_string() && !url->string().empty() && url->string() != "about:blank")
        handle_payload(*state, tx, navigate_payload(url->string()));
    }
  }
}

asio::awaitable<void> detached_cleanup(std::shared_ptr<cdp::CdpClient> client, std::vector<std::int64_t> contexts,
                                       std::optional<std::string> script_id, bool binding) {
  auto done = co_await deactivate_capture(std::move(client), std::move(contexts), std::move(script_id), binding);
  (void)done;
}

}  // namespace

std::string capture_script() {
  const std::string_view tmpl =
      targeting::embedded_text(detail::kCaptureScriptBytes, detail::kCaptureScriptSize);
  std::string s = core::replace_all(tmpl, "@INPUT_GUARD_SYMBOL@", kGuardKey);
  return core::replace_all(s, "@INPUT_BINDING@", targeting::js_string_literal(kBindingName));
}

std::string capture_stop_script() {
  return "(() => { const state = globalThis[Symbol.for(" + targeting::js_string_literal(kGuardKey) +
         ")]; if (state) state.active = false; })()";
}

bool is_capture_binding_call(const Value& params, const ContextSet& contexts) {
  const Value* name = params.find("name");
  if (!name || !name->is_string() || name->string() != kBindingName) return false;
  const auto id = context_id(params.find("executionContextId"));
  return id && contexts.contains(*id);
}

asio::awaitable<core::Result<void, BrowserError>> deactivate_capture(std::shared_ptr<cdp::CdpClient> client,
                                                                     std::vector<std::int64_t> contexts,
                                                                     std::optional<std::string> script_id,
                                                                     bool binding_installed) {
  co_await asio::this_coro::reset_cancellation_state();
  for (const auto id : contexts) {
    auto off = co_await cdp::send_command(client, "Runtime.evaluate", evaluate_params(capture_stop_script(), id));
    (void)off;
  }
  std::optional<BrowserError> failure;
  auto tree = co_await cdp::send_command(client, "Page.getFrameTree", Value::empty_object());
  if (!tree) {
    failure = std::move(tree).error();
  } else if (const Value* node = tree->find("frameTree"); !node) {
    failure = BrowserError::cdp(-1, "Could not read frame tree while stopping input capture");
  } else {
    const Value* frame = node->find("frame");
    const Value* main = frame ? frame->find("id") : nullptr;
    if (!main || !main->is_string()) {
      failure = BrowserError::cdp(-1, "Could not read main frame while stopping input capture");
    } else {
      std::vector<std::string> frames;
      cdp::collect_frame_ids(*node, frames);
      for (const auto& id : frames) {
        const bool is_main = id == main->string();
        auto world = co_await cdp::send_command(client, "Page.createIsolatedWorld", world_params(id));
        if (!world) {
          if (is_main) {
            failure = std::move(world).error();
            break;
          }
          skip_frame("Skipping detached input capture subframe during cleanup", id, "isolated_world_creation_failed");
          continue;
        }
        const auto ctx = context_id(world->find("executionContextId"));
        if (!ctx) {
          if (is_main) {
            failure = BrowserError::cdp(-1, "Could not create input capture world while stopping");
            break;
          }
          skip_frame("Skipping input capture subframe cleanup", id, "isolated_world_missing_context");
          continue;
        }
        auto off = co_await cdp::send_command(client, "Runtime.evaluate", evaluate_params(capture_stop_script(), *ctx));
        if (!off) {
          if (is_main) {
            failure = std::move(off).error();
            break;
          }
          skip_frame("Skipping input capture subframe cleanup", id, "isolated_world_deactivation_failed");
        }
      }
    }
  }
  if (script_id) {
    auto removed = co_await cdp::send_command(client, "Page.removeScriptToEvaluateOnNewDocument",
                                              identifier_params(*script_id));
    if (!removed && !failure) failure = std::move(removed).error();
  }
  if (binding_installed) {
    auto removed = co_await cdp::send_command(client, "Runtime.removeBinding",
                                              binding_params());
    if (!removed && !failure) failure = std::move(removed).error();
  }
  if (failure) co_return core::Err(std::move(*failure));
  co_return core::Ok;
}

Recorder::Recorder(std::string profile_id, std::string name, std::shared_ptr<cdp::CdpClient> connection)
    : profile_id_(std::move(profile_id)),
      name_(std::move(name)),
      connection_(std::move(connection)),
      action_tx_(core::async::broadcast::channel<proto::MacroAction>(kActionChannelCapacity).first),
      started_at_(now_seconds()) {}

Recorder::~Recorder() {
  abort();
  // A stopped recorder has cleaned the page already; switching the capture off once more could
  // switch off a recording started on the same page since.
  if (!connection_ || cleaned_up_) return;
  auto inputs = take_cleanup_inputs();
  if (!executor_) return;
  // The page is cleaned up without anyone waiting for it.
  core::async::detail::spawn_on<void>(*executor_, detached_cleanup(connection_, std::move(inputs.contexts),
                                                                   std::move(inputs.script_id), inputs.binding))
      .detach();
}

asio::awaitable<core::Result<void, BrowserError>> Recorder::start(std::shared_ptr<cdp::CdpClient> connection) {
  if (connection) connection_ = std::move(connection);
  if (!connection_) {
    recording_->store(true);
    co_return core::Ok;
  }
  executor_ = co_await asio::this_coro::executor;
  cdp::EventReceiver events = connection_->subscribe();
  recording_->store(true);
  const auto& c = connection_;
  auto r = co_await cdp::send_command(c, "Runtime.enable", Value::empty_object());
  if (!r) co_return core::Err(std::move(r).error());
  r = co_await cdp::send_command(c, "Page.enable", Value::empty_object());
  if (!r) co_return core::Err(std::move(r).error());
  r = co_await cdp::send_command(c, "Runtime.addBinding",
                                 add_binding_params());
  if (!r) co_return core::Err(std::move(r).error());
  binding_installed_.store(true);
  r = co_await cdp::send_command(c, "Page.addScriptToEvaluateOnNewDocument",
                                 new_document_params());
  if (!r) co_return core::Err(std::move(r).error());
  if (const Value* id = r->find("identifier"); id && id->is_string()) {
    std::lock_guard lock(script_mu_);
    script_identifier_ = id->string();
  }
  auto tree = co_await cdp::send_command(c, "Page.getFrameTree", Value::empty_object());
  if (!tree) co_return core::Err(std::move(tree).error());
  const Value* node = tree->find("frameTree");
  if (!node) co_return core::Err(BrowserError::cdp(-1, "Could not read frame tree while starting input capture"));
  std::vector<std::string> frames;
  cdp::collect_frame_ids(*node, frames);
  const Value* frame = node->find("frame");
  const Value* main = frame ? frame->find("id") : nullptr;
  if (!main || !main->is_string())
    co_return core::Err(BrowserError::cdp(-1, "Could not read main frame while starting input capture"));

  std::vector<std::int64_t> fresh;
  for (const auto& id : frames) {
    const bool is_main = id == main->string();
    auto world = co_await cdp::send_command(c, "Page.createIsolatedWorld", world_params(id));
    if (!world) {
      if (is_main) co_return core::Err(std::move(world).error());
      skip_frame("Skipping detached input capture subframe", id, "isolated_world_creation_failed");
      continue;
    }
    const auto ctx = context_id(world->find("executionContextId"));
    if (!ctx) {
      if (is_main) co_return core::Err(BrowserError::cdp(-1, "Could not create input capture world"));
      skip_frame("Skipping input capture subframe", id, "isolated_world_missing_context");
      continue;
    }
    fresh.push_back(*ctx);
    auto evaluated = co_await cdp::send_command(c, "Runtime.evaluate", evaluate_params(capture_script(), *ctx));
    if (!evaluated) {
      if (is_main) co_return core::Err(std::move(evaluated).error());
      skip_frame("Skipping input capture subframe", id, "isolated_world_evaluation_failed");
    }
  }
  {
    std::lock_guard lock(contexts_->mu);
    contexts_->ids.insert(fresh.begin(), fresh.end());
  }
  // Frames of other sites run in processes of their own, outside this page's frame tree: they
  // are said to be unrecorded rather than skipped silently.
  if (auto targets = co_await cdp::send_command(c, "Target.getTargets", Value::empty_object())) {
    const auto unrecorded = out_of_process_frames(*targets, frames);
    for (const auto& id : unrecorded) warn_unrecorded(id);
    unrecorded_frames_.store(unrecorded.size());
  }
  auto task = core::async::detail::spawn_on<void>(*executor_, listen(std::move(events), state_, action_tx_,
                                                                     contexts_, token_));
  {
    std::lock_guard lock(listener_mu_);
    if (listener_.valid()) listener_.abort();
    listener_ = std::move(task);
  }
  log_started(profile_id_);
  co_return core::Ok;
}

void Recorder::abort() {
  recording_->store(false);
  token_.cancel();
  std::lock_guard lock(listener_mu_);
  if (listener_.valid()) {
    listener_.abort();
    listener_.detach();
  }
}

Recorder::CleanupInputs Recorder::take_cleanup_inputs() {
  CleanupInputs in;
  {
    std::lock_guard lock(contexts_->mu);
    in.contexts.assign(contexts_->ids.begin(), contexts_->ids.end());
    contexts_->ids.clear();
  }
  {
    std::lock_guard lock(script_mu_);
    in.script_id = std::move(script_identifier_);
    script_identifier_.reset();
  }
  in.binding = binding_installed_.exchange(false);
  return in;
}

asio::awaitable<proto::MacroSequence> Recorder::stop() {
  abort();
  std::optional<proto::MacroAction> typed;
  {
    std::lock_guard lock(state_->mu);
    typed = state_->state.typing.flush();
  }
  if (typed) record_action(std::move(*typed));
  proto::MacroSequence seq;
  seq.id = core::random_uuid_v4();
  seq.name = name_;
  seq.profile_id = profile_id_;
  seq.actions = actions();
  seq.created_at = static_cast<std::int64_t>(started_at_);
  seq.updated_at = static_cast<std::int64_t>(now_seconds());
  bool cleaned = true;
  cleaned_up_ = true;
  if (connection_) {
    auto in = take_cleanup_inputs();
    auto done = co_await deactivate_capture(connection_, std::move(in.contexts), std::move(in.script_id), in.binding);
    cleaned = done.has_value();
  }
  log_stopped(profile_id_, seq.actions.size(), cleaned);
  co_return seq;
}

std::vector<proto::MacroAction> Recorder::actions() const {
  std::lock_guard lock(state_->mu);
  return state_->state.actions;
}

std::size_t Recorder::action_count() const {
  std::lock_guard lock(state_->mu);
  return state_->state.actions.size();
}

std::size_t Recorder::capture_context_count() const {
  std::lock_guard lock(contexts_->mu);
  return contexts_->ids.size();
}

proto::MacroAction Recorder::record_action(proto::MacroAction action) {
  {
    std::lock_guard lock(state_->mu);
    auto& s = state_->state;
    if (action.order == 0) action.order = static_cast<std::uint32_t>(s.actions.size() + 1);
    s.actions.push_back(action);
  }
  (void)action_tx_.send(redacted(action));
  return action;
}

}  // namespace brindlecrest::browser::recorder
