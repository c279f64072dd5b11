#include "browser/sync/input_event.hpp"

#include <cmath>

#include "core/json/value.hpp"

namespace brindlecrest::browser::sync {

namespace {

using core::json::Value;

// Coordinates beyond this are no viewport's; deltas beyond the second bound no wheel's.
constexpr double kMaxCoordinate = 1e7;
constexpr double kMaxDelta = 1e6;
constexpr std::size_t kMaxKeyBytes = 64;
constexpr std::size_t kMaxTextBytes = 64 * 1024;

bool read_real(const Value& report, std::string_view key, double limit, double& out) {
  auto v = report.get_f64(key);
  if (!v || !std::isfinite(*v) || std::fabs(*v) > limit) return false;
  out = *v;
  return true;
}

template <class T>
bool read_whole(const Value& report, std::string_view key, double low, double high, T& out) {
  auto v = report.get_f64(key);
  if (!v || !std::isfinite(*v) || *v != std::floor(*v) || *v < low || *v > high) return false;
  out = static_cast<T>(*v);
  return true;
}

bool read_text(const Value& report, std::string_view key, std::size_t limit, std::string& out) {
  auto v = report.get_string(key);
  if (!v || v->size() > limit) return false;
  out = std::string(*v);
  return true;
}

bool read_flag(const Value& report, std::string_view key, bool& out) {
  auto v = report.get_bool(key);
  if (!v) return false;
  out = *v;
  return true;
}

bool read_mouse(const Value& r, InputEvent& e) {
  return read_real(r, "x", kMaxCoordinate, e.x) && read_real(r, "y", kMaxCoordinate, e.y) &&
         read_whole(r, "b", 0, 4, e.button) && read_whole(r, "bs", 0, 31, e.buttons) &&
         read_whole(r, "n", 0, 255, e.click_count) && read_whole(r, "m", 0, 15, e.modifiers);
}

bool read_key(const Value& r, InputEvent& e) {
  return read_text(r, "k", kMaxKeyBytes, e.key) && read_text(r, "c", kMaxKeyBytes, e.code) &&
         read_whole(r, "kc", 0, 65535, e.key_code) && read_whole(r, "l", 0, 3, e.location) &&
         read_flag(r, "r", e.repeat) && read_flag(r, "i", e.composing) && read_whole(r, "m", 0, 15, e.modifiers);
}

}  // namespace

std::optional<InputEvent> parse_page_report(std::string_view payload) {
  if (payload.size() > kMaxTextBytes + 1024) return std::nullopt;
  auto parsed = core::json::parse(payload);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Value& r = *parsed;
  auto type = r.get_string("t");
  if (!type) return std::nullopt;
  InputEvent e;
  bool ok = false;
  if (*type == "mm" || *type == "md" || *type == "mu") {
    e.kind = *type == "mm" ? EventKind::MouseMove : *type == "md" ? EventKind::MouseDown : EventKind::MouseUp;
    ok = read_mouse(r, e);
  } else if (*type == "wh") {
    e.kind = EventKind::Wheel;
    ok = read_real(r, "x", kMaxCoordinate, e.x) && read_real(r, "y", kMaxCoordinate, e.y) &&
         read_real(r, "dx", kMaxDelta, e.delta_x) && read_real(r, "dy", kMaxDelta, e.delta_y) &&
         read_whole(r, "m", 0, 15, e.modifiers);
  } else if (*type == "kd" || *type == "ku") {
    e.kind = *type == "kd" ? EventKind::KeyDown : EventKind::KeyUp;
    ok = read_key(r, e);
  } else if (*type == "tx") {
    e.kind = EventKind::Text;
    ok = read_text(r, "s", kMaxTextBytes, e.text) && !e.text.empty();
  } else if (*type == "sc") {
    e.kind = EventKind::Scroll;
    ok = read_real(r, "x", kMaxCoordinate, e.x) && read_real(r, "y", kMaxCoordinate, e.y);
  }
  if (!ok) return std::nullopt;
  return e;
}

std::string_view kind_name(EventKind kind) {
  switch (kind) {
    case EventKind::MouseMove: return "mouse_move";
    case EventKind::MouseDown: return "mouse_down";
    case EventKind::MouseUp: return "mouse_up";
    case EventKind::Wheel: return "wheel";
    case EventKind::KeyDown: return "key_down";
    case EventKind::KeyUp: return "key_up";
    case EventKind::Text: return "text";
    case EventKind::Navigate: return "navigate";
    case EventKind::TabOpened: return "tab_opened";
    case EventKind::TabClosed: return "tab_closed";
    case EventKind::Scroll: return "scroll";
    case EventKind::DialogClosed: return "dialog_closed";
  }
  return "unknown";
}

}  // namespace brindlecrest::browser::sync
