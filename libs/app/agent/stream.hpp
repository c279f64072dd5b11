#pragma once

// Turns the pieces of one streamed model call into the session's delta events: reasoning and
// answer text defused and bounded, the follow-up block held back from the shown answer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/agent/records.hpp"
#include "app/llm/chat.hpp"

namespace brindlecrest::app::agent::session {

inline constexpr std::string_view kFollowUpOpen = "[Brindlecrest follow-up requests]";
inline constexpr std::string_view kFollowUpClose = "[/Brindlecrest follow-up requests]";
inline constexpr std::size_t kShownTextMax = 12'000;

struct StreamCollector {
  std::string turn_id, model_call_id;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::function<void(AgentEventKind)> emit;

  std::string reasoning_text, reasoning_pending;
  std::string answer_text, answer_pending, answer_held;
  std::uint64_t reasoning_chars = 0, answer_chars = 0;
  std::uint64_t reasoning_offset = 0, answer_offset = 0;
  std::uint64_t reasoning_shown_chars = 0, answer_shown_chars = 0;  // of the two texts
  bool reasoning_ended = false, follow_up_started = false, request_sent = false, responded = false;

  void on_piece(const llm::LlmStreamEvent& piece);
  void end_reasoning();
  void flush();
  std::size_t pending_bytes() const { return reasoning_pending.size() + answer_pending.size(); }
  // Appends answer text that did not stream (bounded like the streamed text).
  void add_answer_tail(std::string_view tail);
};

struct FollowUps {
  std::string answer;
  std::vector<std::string> requests;
};
std::optional<FollowUps> split_follow_ups(std::string_view answer);
// The provider's own record of an answer (a JSON array of parts) with its text parts made to
// say `answer`: reasoning parts stay for replay, the first text part carries the answer, later
// ones go. Text that is not such an array comes back unchanged.
std::optional<std::string> replace_answer_in_raw_content(const std::optional<std::string>& raw, std::string_view answer);
std::uint64_t elapsed_ms(std::chrono::steady_clock::duration d);

}  // namespace brindlecrest::app::agent::session
