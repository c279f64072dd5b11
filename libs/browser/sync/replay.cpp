#include "browser/sync/replay.hpp"

#include <optional>

namespace brindlecrest::browser::sync {

namespace {

using core::json::Value;
using proto::InputSyncMode;

// The keyCode browsers report while an input method composes.
constexpr std::int32_t kComposingKeyCode = 229;

std::string_view button_name(std::uint8_t dom_button) {
  switch (dom_button) {
    case 0: return "left";
    case 1: return "middle";
    case 2: return "right";
    case 3: return "back";
    case 4: return "forward";
  }
  return "none";
}

// The button a move drags with: the first pressed one, in DOM's bit order.
std::string_view pressed_button(std::uint8_t buttons) {
  if (buttons & 1) return "left";
  if (buttons & 4) return "middle";
  if (buttons & 2) return "right";
  if (buttons & 8) return "back";
  if (buttons & 16) return "forward";
  return "none";
}

Value mouse_params(const InputEvent& e, std::string_view type) {
  Value p = Value::empty_object();
  p.set("type", type);
  p.set("x", e.x);
  p.set("y", e.y);
  p.set("modifiers", e.modifiers);
  p.set("buttons", e.buttons);
  if (e.kind == EventKind::MouseMove) {
    p.set("button", pressed_button(e.buttons));
  } else {
    p.set("button", button_name(e.button));
    p.set("clickCount", e.click_count == 0 ? 1 : e.click_count);
  }
  return p;
}

Value key_params(const InputEvent& e, std::string_view type, const std::string* text) {
  Value p = Value::empty_object();
  p.set("type", type);
  p.set("modifiers", e.modifiers);
  p.set("key", e.key);
  p.set("code", e.code);
  p.set("windowsVirtualKeyCode", e.key_code);
  p.set("nativeVirtualKeyCode", e.key_code);
  p.set("location", e.location);
  p.set("autoRepeat", e.repeat);
  p.set("isKeypad", e.location == 3);
  if (text) {
    p.set("text", *text);
    p.set("unmodifiedText", *text);
  }
  return p;
}

// Ctrl with Alt is AltGr on many layouts, which types characters.
bool is_shortcut(std::uint8_t modifiers) {
  const bool ctrl = modifiers & kCtrl;
  const bool alt = modifiers & kAlt;
  if (modifiers & kMeta) return true;
  if (ctrl && alt) return false;
  return ctrl || alt;
}

// The text a key-down types: its character, or the carriage return of Enter.
std::optional<std::string> typed_text(const InputEvent& e) {
  if (e.key == "Enter") return std::string("\r");
  if (is_printable_key(e.key) && !is_shortcut(e.modifiers)) return e.key;
  return std::nullopt;
}

Command key_down(const InputEvent& e, const std::optional<std::string>& text) {
  return {"Input.dispatchKeyEvent", key_params(e, text ? "keyDown" : "rawKeyDown", text ? &*text : nullptr)};
}

}  // namespace

std::vector<InputEvent> KeyTracker::held() const {
  std::vector<InputEvent> out;
  for (const auto& [id, e] : down_) out.push_back(e);
  return out;
}

bool is_printable_key(std::string_view key) {
  std::size_t starts = 0;
  for (unsigned char c : key) {
    if ((c & 0xC0) != 0x80) ++starts;
  }
  return starts == 1 && static_cast<unsigned char>(key.front()) >= 0x20 && key.front() != 0x7F;
}

std::vector<Command> replay_commands(const InputEvent& e, InputSyncMode mode, KeyTracker& keys) {
  std::vector<Command> out;
  switch (e.kind) {
    case EventKind::MouseMove: out.push_back({"Input.dispatchMouseEvent", mouse_params(e, "mouseMoved")}); break;
    case EventKind::MouseDown: out.push_back({"Input.dispatchMouseEvent", mouse_params(e, "mousePressed")}); break;
    case EventKind::MouseUp: out.push_back({"Input.dispatchMouseEvent", mouse_params(e, "mouseReleased")}); break;
    case EventKind::Wheel: {
      Value p = Value::empty_object();
      p.set("type", "mouseWheel");
      p.set("x", e.x);
      p.set("y", e.y);
      p.set("deltaX", e.delta_x);
      p.set("deltaY", e.delta_y);
      p.set("modifiers", e.modifiers);
      out.push_back({"Input.dispatchMouseEvent", std::move(p)});
      break;
    }
    case EventKind::KeyDown: {
      if (e.composing || e.key_code == kComposingKeyCode || e.key.empty()) break;
      auto text = typed_text(e);
      // In Text mode a character comes as a text report; Enter still goes as a key.
      if (mode == InputSyncMode::Text && text && e.key != "Enter") break;
      keys.down(e);
      out.push_back(key_down(e, text));
      break;
    }
    case EventKind::KeyUp:
      if (keys.up(e))
        out.push_back({"Input.dispatchKeyEvent", key_params(e, "keyUp", nullptr)});
      break;
    case EventKind::Text:
      if (mode == InputSyncMode::Text) {
        Value p = Value::empty_object();
        p.set("text", e.text);
        out.push_back({"Input.insertText", std::move(p)});
      }
      break;
    default: break;
  }
  return out;
}

}  // namespace brindlecrest::browser::sync
