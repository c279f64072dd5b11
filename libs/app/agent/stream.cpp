/*
 * Collects the pieces of a streamed model call into bounded text for display and, once the answer
 * is whole, separates its follow-up requests. Pieces enter through on_piece, which adds accepted
 * text both to the full text and to a pending buffer; flush and end_reasoning empty the pending
 * buffers as delta events. Reasoning comes first: the first answer piece closes it for good.
 * Answer text passes through answer_held, where a last line that could still become the opening
 * marker waits for more input. The remaining functions work on complete strings and share only the
 * marker search and the text helpers with the collector.
 */
#include "app/agent/stream.hpp"

#include "app/agent/untrusted.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::agent::session {

namespace {

// Sticks at the maximum instead of wrapping, as these counts add up lengths taken from the stream.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The piece as far as it still fits beside `have` shown characters, which it adds to. Counted
// as it grows: a long stream of small pieces must not recount the whole text each time.
std::string defuse_remaining(std::uint64_t& have, std::string_view piece) {
  // The early return also keeps the subtraction below from wrapping around.
  if (have >= kShownTextMax) return {};
  std::string kept = defuse_untrusted(piece, kShownTextMax - have);
  have += core::utf8_char_count(kept);
  return kept;
}

std::string_view trim_trailing(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Where the opening marker line starts and where the text after it starts.
std::optional<std::pair<std::size_t, std::size_t>> find_marker_line(std::string_view text) {
  // For "Hi\n" followed by the 33-character marker, a line feed and "- a", the result is 3 and 37.
  // A marker that ends the text gives the text's size as the second value.
  std::size_t at = 0;
  while (at <= text.size()) {
    auto lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (core::trim_white_space(trim_trailing(line, "\r")) == kFollowUpOpen)
      return std::pair{at, lf == std::string_view::npos ? text.size() : lf + 1};
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t elapsed_ms(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A negative duration becomes 0, since the cast alone would turn it into a huge number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void StreamCollector::end_reasoning() {
  if (reasoning_ended) return;
  if (!reasoning_pending.empty()) {
    // Counted before the move, which leaves the string in an unspecified state; that is also why
    // it is cleared explicitly.
    const std::uint64_t n = core::utf8_char_count(reasoning_pending);
    emit(ev::ReasoningDelta{turn_id, model_call_id, reasoning_offset, std::move(reasoning_pending)});
    reasoning_offset += n;
    reasoning_pending.clear();
  }
  // Sent even when there was no reasoning; the flag says whether any text was kept.
  emit(ev::ReasoningEnded{turn_id, model_call_id, !reasoning_text.empty(),
                          elapsed_ms(std::chrono::steady_clock::now() - started)});
  reasoning_ended = true;
}

void StreamCollector::flush() {
  if (!reasoning_pending.empty()) {
    const std::uint64_t n = core::utf8_char_count(reasoning_pending);
    emit(ev::ReasoningDelta{turn_id, model_call_id, reasoning_offset, std::move(reasoning_pending)});
    // Offsets count characters, not bytes, and say where a delta starts: after "abc" at 0 the next
    // one starts at 3.
    reasoning_offset += n;
    reasoning_pending.clear();
  }
  if (!answer_pending.empty()) {
    const std::uint64_t n = core::utf8_char_count(answer_pending);
    emit(ev::AnswerDelta{turn_id, model_call_id, answer_offset, std::move(answer_pending)});
    answer_offset += n;
    answer_pending.clear();
  }
}

void StreamCollector::add_answer_tail(std::string_view tail) {
  // May keep less than it is given, down to nothing once the limit is reached; answer_text and
  // answer_pending receive the same kept text.
  std::string piece = defuse_remaining(answer_shown_chars, tail);
  answer_text += piece;
  answer_pending += piece;
}

void StreamCollector::on_piece(const llm::LlmStreamEvent& piece) {
  using K = llm::LlmStreamEvent::Kind;
  switch (piece.kind) {
    case K::RequestStarted: request_sent = true; return;
    case K::ResponseStarted: responded = true; return;
    case K::ReasoningDelta: {
      responded = true;
      // Counts all that arrived, even past the display limit or after reasoning has ended, unlike
      // reasoning_shown_chars, which counts what was kept.
      reasoning_chars = sat_add(reasoning_chars, core::utf8_char_count(piece.text));
      if (reasoning_ended) return;
      std::string kept = defuse_remaining(reasoning_shown_chars, piece.text);
      reasoning_text += kept;
      reasoning_pending += kept;
      return;
    }
    case K::AnswerDelta: {
      responded = true;
      answer_chars = sat_add(answer_chars, core::utf8_char_count(piece.text));
      end_reasoning();
      // Everything after the marker belongs to the follow-up block: it is still counted above but
      // not shown.
      if (follow_up_started) return;
      answer_held += piece.text;
      std::string released;
      if (auto marker = find_marker_line(answer_held)) {
        released = std::string(trim_trailing(std::string_view(answer_held).substr(0, marker->first), "\r\n"));
        answer_held.clear();
        follow_up_started = true;
      } else {
        const auto lf = answer_held.rfind('\n');
        std::string_view last = lf == std::string::npos ? std::string_view(answer_held)
                                                        : std::string_view(answer_held).substr(lf + 1);
        last = trim_trailing(last, "\r");
        while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
        // The marker can arrive split over pieces. With "Hello\n[Brind" held, the last line is a
        // prefix of the marker, so "Hello" is released and "\n[Brind" stays until the next piece
        // decides. An empty last line also waits, because the marker may follow it.
        const bool may_start_marker = last.empty() || (last.size() <= kFollowUpOpen.size() && kFollowUpOpen.starts_with(last));
        if (may_start_marker) {
          const std::size_t cut = lf == std::string::npos ? 0 : lf;
          released = std::string(trim_trailing(std::string_view(answer_held).substr(0, cut), " \t\r\n"));
          if (lf != std::string::npos && !released.empty()) {
            // keep the line break for the text that follows
          }
          answer_held.erase(0, cut);
        } else {
          released = std::move(answer_held);
          answer_held.clear();
        }
      }
      if (!released.empty()) add_answer_tail(released);
      return;
    }
  }
}

std::optional<FollowUps> split_follow_ups(std::string_view answer) {
  // The marker's offsets refer to this normalised copy, so the answer and the block are both cut
  // from it and not from the argument.
  const std::string a = core::replace_all(answer, "\r\n", "\n");
  auto marker = find_marker_line(a);
  if (!marker) return std::nullopt;
  std::string_view rest = std::string_view(a).substr(marker->second);
  std::string_view content = rest;
  // The closing marker may be absent, in which case the block runs to the end of the text.
  if (core::trim_white_space(rest) == kFollowUpClose) {
    content = {};
  } else if (auto lf = rest.rfind('\n'); lf != std::string_view::npos &&
                                         core::trim_white_space(rest.substr(lf + 1)) == kFollowUpClose) {
    content = rest.substr(0, lf);
  }
  FollowUps out;
  std::size_t at = 0;
  std::size_t taken = 0;
  while (at <= content.size()) {
    auto lf = content.find('\n', at);
    std::string_view line = content.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    line = trim_trailing(line, "\r");
    if (!core::is_blank(line)) {
      std::string_view l = line;
      while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
      // One line that is not a "- " item, or a fourth item, rejects the whole block, and the
      // caller gets no split at all.
      if (taken == 3 || !l.starts_with("- ")) return std::nullopt;
      ++taken;
      std::string request = defuse_untrusted(core::trim_white_space(l.substr(2)), 100);
      if (core::utf8_char_count(request) > 100) {
        std::size_t chars = 0, i = 0;
        // Cuts at 100 characters without splitting one: bytes of the form 10xxxxxx continue the
        // character before them and are taken along with it.
        while (i < request.size() && chars < 100) {
          ++chars;
          ++i;
          while (i < request.size() && (static_cast<unsigned char>(request[i]) & 0xC0) == 0x80) ++i;
        }
        request.resize(i);
      }
      // An empty request or one containing "{{" is left out, though it has already counted towards
      // the three.
      if (!request.empty() && request.find("{{") == std::string::npos) out.requests.push_back(std::move(request));
    }
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  out.answer = std::string(trim_trailing(std::string_view(a).substr(0, marker->first), "\n"));
  return out;
}

std::optional<std::string> replace_answer_in_raw_content(const std::optional<std::string>& raw, std::string_view answer) {
  if (!raw) return std::nullopt;
  auto parsed = core::json::parse(*raw);
  if (!parsed || !parsed->is_array()) return raw;
  core::json::Value out = core::json::Value::empty_array();
  bool placed = false;
  for (const auto& item : parsed->array_items()) {
    const bool text_part = item.is_object() && item.contains("text");
    if (!text_part) {
      out.push_back(item);
      continue;
    }
    const bool thought = item.get_bool("thought") == std::optional<bool>(true);
    // A part flagged as thought is kept as it is unless its type is "text", in which case it is
    // treated like answer text.
    if (thought && item.get_string("type") != std::optional<std::string_view>("text")) {
      out.push_back(item);
      continue;
    }
    // With "X" as the answer, a thought and two text parts become the thought and one part saying
    // "X". An empty answer removes the text parts altogether.
    if (placed || answer.empty()) continue;
    // Copying the part keeps its other fields; only its text changes.
    core::json::Value part = item;
    part.set("text", core::json::Value(answer));
    out.push_back(std::move(part));
    placed = true;
  }
  return core::json::write_compact(out);
}

}  // namespace brindlecrest::app::agent::session
