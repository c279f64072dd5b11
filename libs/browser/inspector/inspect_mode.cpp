#include "browser/inspector/inspect_mode.hpp"

#include <string>
#include <utility>

#include "browser/cdp/page.hpp"
#include "core/log/log.hpp"

namespace brindlecrest::browser::inspector {

namespace {

namespace asio = boost::asio;
using core::json::Value;

Value color(int r, int g, int b, double a) {
  return Value::object({{"r", Value(r)}, {"g", Value(g)}, {"b", Value(b)}, {"a", Value(a)}});
}

}  // namespace

Value inspect_highlight_config() {
  return Value::object({
      {"showInfo", Value(true)},
      {"showStyles", Value(false)},
      {"showRulers", Value(false)},
      {"showAccessibilityInfo", Value(true)},
      {"showExtensionLines", Value(false)},
      {"contentColor", color(111, 168, 220, 0.66)},
      {"paddingColor", color(147, 196, 125, 0.55)},
      {"borderColor", color(255, 229, 153, 0.66)},
      {"marginColor", color(246, 178, 107, 0.66)},
  });
}

void InspectedFrames::add(std::string session_id) {
  std::lock_guard lock(mu_);
  sessions_.push_back(std::move(session_id));
}

std::vector<std::string> InspectedFrames::take() {
  std::lock_guard lock(mu_);
  return std::exchange(sessions_, {});
}

std::size_t InspectedFrames::size() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

namespace {

asio::awaitable<core::Result<void, BrowserError>> enable_pick_mode(std::shared_ptr<cdp::CdpClient> client) {
  auto dom = co_await cdp::send_command(client, "DOM.enable", Value::empty_object());
  if (!dom) co_return core::Err(std::move(dom).error());
  auto overlay = co_await cdp::send_command(client, "Overlay.enable", Value::empty_object());
  if (!overlay) co_return core::Err(std::move(overlay).error());
  Value params = Value::object({{"mode", Value("searchForNode")}, {"highlightConfig", inspect_highlight_config()}});
  auto mode = co_await cdp::send_command(client, "Overlay.setInspectMode", std::move(params));
  if (!mode) co_return core::Err(std::move(mode).error());
  co_return core::Ok;
}

asio::awaitable<void> disable_pick_mode(std::shared_ptr<cdp::CdpClient> client) {
  Value params = Value::object({{"mode", Value("none")}, {"highlightConfig", Value::empty_object()}});
  auto mode = co_await cdp::send_command(client, "Overlay.setInspectMode", std::move(params));
  auto hidden = co_await cdp::send_command(client, "Overlay.hideHighlight", Value::empty_object());
  auto disabled = co_await cdp::send_command(client, "Overlay.disable", Value::empty_object());
  (void)mode;
  (void)hidden;
  (void)disabled;
}

asio::awaitable<core::Result<void, BrowserError>> auto_attach(std::shared_ptr<cdp::CdpClient> client, bool on) {
  Value params = Value::object({{"autoAttach", Value(on)}, {"waitForDebuggerOnStart", Value(false)}, {"flatten", Value(true)}});
  auto attached = co_await cdp::send_command(client, "Target.setAutoAttach", std::move(params));
  if (!attached) co_return core::Err(std::move(attached).error());
  co_return core::Ok;
}

// A cross-site frame draws and picks in its own process: without a session of its own there,
// a click in it would reach the page instead of being picked. Frames attached before (by a
// forwarder this one replaces) are detached first, so that each is announced again.
asio::awaitable<core::Result<void, BrowserError>> attach_frames(std::shared_ptr<cdp::CdpClient> client) {
  auto off = co_await auto_attach(client, false);
  (void)off;
  co_return co_await auto_attach(client, true);
}

struct AttachedFrame {
  std::string session_id;
  std::string url;
};

std::optional<AttachedFrame> attached_frame(const cdp::CdpEvent& event) {
  if (event.method != "Target.attachedToTarget") return std::nullopt;
  auto params = core::json::parse(event.params);
  if (!params) return std::nullopt;
  const auto session = params->get_string("sessionId");
  const Value* info = params->find("targetInfo");
  if (!session || !info || info->get_string("type") != "iframe") return std::nullopt;
  return AttachedFrame{std::string(*session), std::string(info->get_string("url").value_or(""))};
}

}  // namespace

asio::awaitable<core::Result<void, BrowserError>> start_inspect_mode(std::shared_ptr<cdp::CdpClient> client) {
  CO_RETURN_IF_ERROR(co_await enable_pick_mode(client));
  core::log::debug(kInspectorLogTarget, "CDP Inspect Mode started successfully", {});
  co_return core::Ok;
}

asio::awaitable<void> stop_inspect_mode(std::shared_ptr<cdp::CdpClient> client, std::shared_ptr<InspectedFrames> frames) {
  co_await disable_pick_mode(client);
  if (frames) {
    for (const std::string& session : frames->take()) {
      co_await disable_pick_mode(client->with_session(session));
      // (Built apart from the co_await, an initializer list: g++ 12, core/async/runtime.hpp.)
      Value which = Value::object({{"sessionId", Value(session)}});
      auto detached = co_await cdp::send_command(client, "Target.detachFromTarget", std::move(which));
      (void)detached;
    }
  }
  // Detaches every frame still attached for picking, also those of a forwarder that was ended
  // before it kept them, so that none keeps picking and the next start is told of them again.
  auto no_more = co_await auto_attach(client, false);
  (void)no_more;
  core::log::debug(kInspectorLogTarget, "CDP Inspect Mode stopped successfully", {});
}

std::optional<std::int64_t> picked_node(const cdp::CdpEvent& event) {
  if (event.method != "Overlay.inspectNodeRequested") return std::nullopt;
  auto params = core::json::parse(event.params);
  if (!params) return std::nullopt;
  const Value* id = params->find("backendNodeId");
  return id ? id->as_i64() : std::nullopt;
}

asio::awaitable<void> forward_inspected_elements(std::shared_ptr<cdp::CdpClient> client, cdp::EventReceiver events,
                                                 InspectedSink emit, UnreachableSink unreachable,
                                                 std::shared_ptr<InspectedFrames> frames) {
  const auto lost = [&](const std::string& what, const BrowserError& why) {
    if (unreachable) unreachable(what, why);
  };
  // Asked once the receiver listens, so that no frame announced in answer is missed; the frames
  // of a replaced forwarder are detached by it and announced again.
  if (frames) (void)frames->take();
  if (auto attached = co_await attach_frames(client); !attached) lost("cross-site frames", attached.error());
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      if (!next.error().lagged()) co_return;
      core::log::warn(kInspectorLogTarget, "Inspector event listener lagged",
                      {{"n", std::to_string(next.error().missed)}});
      continue;
    }
    if (auto frame = attached_frame(*next)) {
      auto session = client->with_session(frame->session_id);
      auto enabled = co_await enable_pick_mode(session);
      if (!enabled) {
        lost("frame " + frame->url, enabled.error());
        continue;
      }
      if (frames) frames->add(frame->session_id);
      // Frames nested in this one are announced on its session.
      (void)co_await attach_frames(session);
      continue;
    }
    const auto id = picked_node(*next);
    if (!id) continue;
    // Node ids belong to the process that reported them: a frame's pick is described there.
    auto where = next->session_id.empty() ? client : client->with_session(next->session_id);
    auto element = co_await inspect_node(where, *id);
    if (element) {
      if (emit) emit(*element);
    } else {
      lost("node " + std::to_string(*id), element.error());
    }
  }
}

}  // namespace brindlecrest::browser::inspector
