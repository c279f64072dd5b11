#pragma once

// Raw page events into macro actions: keystrokes in one field merge into one TypeText, pauses of
// more than half a second become Sleeps, password-like fields are masked, repeated navigations
// are dropped, and every action gets its place in the recording.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/recorder/raw_event.hpp"
#include "core/async/broadcast.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/macro.hpp"

namespace brindlecrest::browser::recorder {

using ActionSender = core::async::broadcast::Sender<proto::MacroAction>;

struct TypingBuffer {
  std::string text;
  std::optional<proto::TriSelector> target;
  std::uint64_t started_at = 0;
  std::uint64_t last_input_at = 0;
  std::uint64_t char_count = 0;
  bool masked = false;

  bool empty() const { return text.empty(); }
  // The gathered text as a TypeText action, leaving the buffer empty; none when it is empty.
  std::optional<proto::MacroAction> flush();
  // Appends to the pending text of the same field, or starts afresh (the action flushed on the
  // way is returned).
  std::optional<proto::MacroAction> push_input(std::string_view text, std::uint64_t t, proto::TriSelector target,
                                               bool masked);
};

struct RecorderState {
  std::optional<std::uint64_t> last_event_at;
  std::vector<proto::MacroAction> actions;
  TypingBuffer typing;

  // Places the action (1-based order when it has none), keeps it and broadcasts it.
  proto::MacroAction record_action(ActionSender& tx, proto::MacroAction action);
};

// The recorder's state with its lock, shared with the listener.
struct SharedState {
  std::mutex mu;
  RecorderState state;
};

// Reads one payload and records the actions it makes, in order; the read error otherwise, with
// nothing changed.
core::Result<std::vector<proto::MacroAction>, core::json::JsonError> process_event(SharedState& shared,
                                                                                  ActionSender& tx,
                                                                                  std::string_view payload);

bool is_sensitive_field(std::string_view type, std::string_view name, std::string_view id,
                        std::string_view placeholder);
bool attributes_are_sensitive(const std::map<std::string, std::string, std::less<>>& attributes);

// Whether two selectors name the same field for the typing merge.
bool same_target(const proto::TriSelector& a, const proto::TriSelector& b);

// The copy of an action that may leave the recorder (events, replies, logs): a masked field's
// typed text is taken out.
proto::MacroAction redacted(proto::MacroAction action);

std::uint64_t now_ms();

}  // namespace brindlecrest::browser::recorder
