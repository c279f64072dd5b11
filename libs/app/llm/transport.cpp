/*
 * Hands out response bodies chunk by chunk and turns failed exchanges into LlmError values. A
 * failed status goes through http_error: the message is read out of the body, the key is removed,
 * the text is cut, and the status then picks the kind of error. An error met inside a stream goes
 * through classify_stream_error, which derives a status from the payload and ends in the same
 * status table. The error functions keep no state between calls.
 */
#include "app/llm/transport.hpp"

#include "app/llm/wire_json.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::llm {

ByteStream ByteStream::pre_read(std::string body) {
  ByteStream s;
  s.held_ = std::move(body);
  return s;
}

ByteStream ByteStream::live(std::unique_ptr<ChunkSource> source) {
  ByteStream s;
  s.source_ = std::move(source);
  return s;
}

boost::asio::awaitable<TransportResult<std::optional<std::string>>> ByteStream::next_chunk() {
  if (source_) co_return co_await source_->next();
  std::optional<std::string> out = std::move(held_);
  // A moved-from optional still counts as holding a value, so without the reset the second call
  // would return another chunk instead of the end of the body.
  held_.reset();
  co_return out;
}

std::string cut_detail(std::string text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes are not counted, so a cut at i falls before the first byte of a
    // character. With max_chars 2, "aéb" counts a at byte 0 and é at byte 1, then b at byte 3
    // finds the limit reached, giving "aé…".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) {
      text.resize(i);
      text += "\u2026";
      return text;
    }
    ++chars;
  }
  return text;
}

namespace {

// The message before it is cut.
std::string whole_detail(std::string_view body) {
  if (auto v = core::json::parse(body)) {
    const core::json::Value* found = json_pointer(*v, "/error/message");
    if (found == nullptr) found = json_pointer(*v, "/message");
    if (found != nullptr && found->is_string()) {
      // An empty message gives the fixed text, while a message that is not a string falls through
      // to the raw body.
      if (found->string().empty()) return std::string(kNoDetails);
      return found->string();
    }
  }
  std::string text(core::trim_white_space(core::utf8_lossy(body)));
  if (text.empty()) return std::string(kNoDetails);
  return text;
}

}  // namespace

std::string error_detail(std::string_view body, std::string_view key) {
  // The key is removed before the text is cut: a cut through the key would leave a piece of it.
  return cut_detail(redact_secret(whole_detail(body), key));
}

std::string redact_secret(std::string_view text, std::string_view key) {
  // An empty key would be found at every position without moving `at` forward, and the loop would
  // not end.
  if (key.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    const auto hit = text.find(key, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.append(kRedacted);
    at = hit + key.size();
  }
  out.append(text.substr(at));
  return out;
}

LlmError http_error(std::uint16_t status, std::string_view body, std::string_view key) {
  return classify_http_error(status, error_detail(body, key));
}

LlmError classify_http_error(std::uint16_t status, std::string detail) {
  if (status == 401 || status == 403) return LlmError::authentication(status);
  if (status == 402) return LlmError::provider_quota(std::move(detail));
  if (status == 429) return LlmError::rate_limited(std::move(detail));
  if (status >= 400 && status <= 499) {
    // Only 4xx answers are searched for these words: a 400 saying "Credit balance too low" becomes
    // a quota error, the same text under 500 stays Failed.
    const std::string lowered = core::ascii_lower(detail);
    for (std::string_view word :
         {"credit balance", "insufficient balance", "insufficient credit", "billing", "payment required"})
      if (lowered.find(word) != std::string::npos) return LlmError::provider_quota(std::move(detail));
    return LlmError::rejected(status, std::move(detail));
  }
  return LlmError::failed(status, std::move(detail));
}

LlmError classify_stream_error(std::string_view payload, std::string detail) {
  // A payload that does not parse, or has no usable code, is classified as a 400.
  std::uint64_t status = 400;
  if (auto v = core::json::parse(payload)) {
    const core::json::Value* code = json_pointer(*v, "/error/code");
    if (code == nullptr) code = json_pointer(*v, "/error/status");
    if (code == nullptr) code = v->find("code");
    if (code == nullptr) code = v->find("status");
    if (code != nullptr && code->is_string()) {
      const std::string& text = code->string();
      const std::string lowered = core::ascii_lower(text);
      if (lowered == "resource_exhausted" || lowered.find("rate_limit") != std::string::npos)
        return LlmError::rate_limited(std::move(detail));
      if (lowered == "internal") return LlmError::failed(500, std::move(detail));
      if (lowered == "unavailable") return LlmError::failed(503, std::move(detail));
      std::string_view digits = text;
      if (digits.starts_with('+')) digits.remove_prefix(1);
      std::uint64_t n = 0;
      // Nineteen digits stay below the 64-bit maximum, so an accepted number has not wrapped.
      // "+429" gives 429.
      bool number = !digits.empty() && digits.size() <= 19;
      for (char c : digits) {
        if (c < '0' || c > '9') {
          number = false;
          break;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (number) status = n;
    } else if (code != nullptr) {
      if (auto n = code->as_u64()) status = *n;
    }
  }
  // Checked before the narrowing cast, which would turn 65965 into 429.
  if (status > 65535) status = 400;
  return classify_http_error(static_cast<std::uint16_t>(status), std::move(detail));
}

}  // namespace brindlecrest::app::llm
