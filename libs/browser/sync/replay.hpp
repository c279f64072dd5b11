#pragma once

// The trusted DevTools Input commands that repeat one of the master's inputs on a slave.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "browser/sync/input_event.hpp"
#include "core/json/value.hpp"
#include "proto/synchronizer.hpp"

namespace brindlecrest::browser::sync {

using Command = std::pair<std::string, core::json::Value>;

// The keys a slave was sent down and not yet up, so that a key-up is only sent for a key-down
// that was (Text mode sends neither for keys that arrive as text), and so that keys left held
// when events were lost can be let go.
class KeyTracker {
 public:
  void down(const InputEvent& key_down) { down_.insert_or_assign(id_of(key_down), key_down); }
  bool up(const InputEvent& key) { return down_.erase(id_of(key)) > 0; }
  // The key-downs of the keys still held.
  std::vector<InputEvent> held() const;

 private:
  static std::string id_of(const InputEvent& e) { return e.code.empty() ? e.key : e.code; }
  std::map<std::string, InputEvent> down_;
};

// Whether a DOM key value is one character (a printable key) rather than a named key.
bool is_printable_key(std::string_view key);

// The commands for a mouse, wheel, key or text event, in the order to send them; empty for an
// event the mode does not replay and for the kinds that are not input.
//  - Text mode: characters arrive as "Input.insertText" (composed text too); keys without
//    text of their own (Enter, Backspace, arrows, shortcuts with Ctrl, Alt or Meta) as key events.
//  - Physical mode: every key as key-down and key-up with its text; text reports are ignored.
std::vector<Command> replay_commands(const InputEvent& event, proto::InputSyncMode mode, KeyTracker& keys);

}  // namespace brindlecrest::browser::sync
