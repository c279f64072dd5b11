#include "mcp/wire.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/utf8.hpp"
#include "mcp/protocol.hpp"

namespace brindlecrest::mcp::wire {

namespace json = core::json;

namespace {

// The bytes one character takes in a written string (`len`: the bytes it takes in the text),
// as json::append_string writes it: a byte that is not UTF-8 becomes U+FFFD.
std::size_t char_width(const unsigned char* p, const unsigned char* end, std::size_t& len) {
  const unsigned char c = *p;
  len = 1;
  if (c >= 0x80) {
    const std::size_t n = core::utf8_sequence_length(p, end);
    if (n == 0) return 3;
    len = n;
    return n;
  }
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\t':
    case '\n':
    case '\f':
    case '\r': return 2;
    default: return c < 0x20 ? 6 : 1;
  }
}

// The longest start of `text` that takes at most `budget` written bytes and ends on a whole
// character.
std::string_view prefix_within(std::string_view text, std::size_t budget) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const auto* p = begin;
  std::size_t used = 0;
  while (p < end) {
    std::size_t len = 0;
    const std::size_t w = char_width(p, end, len);
    if (used + w > budget) break;
    used += w;
    p += len;
  }
  return text.substr(0, static_cast<std::size_t>(p - begin));
}

std::string* longest_text(json::Value& root) {
  std::string* best = nullptr;
  std::size_t best_size = 0;
  std::vector<json::Value*> stack{&root};
  while (!stack.empty()) {
    json::Value* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      const std::size_t n = written_size(v->string());
      if (n > best_size) {
        best = &v->string();
        best_size = n;
      }
    } else if (auto* a = v->if_array()) {
      for (auto& item : *a) stack.push_back(&item);
    } else if (auto* o = v->if_object()) {
      for (auto& m : *o) stack.push_back(&m.value);
    }
  }
  return best;
}

std::string envelope(const json::Value& reply, std::string_view raw_id) {
  if (raw_id.empty()) return json::write_compact(reply);
  // The members in the order the writer gives them: error, id, jsonrpc, result.
  std::string out = "{";
  if (const auto* e = reply.find("error")) {
    out += "\"error\":";
    json::append_compact(out, *e);
    out += ',';
  }
  out += "\"id\":";
  out += raw_id;
  out += ",\"jsonrpc\":\"2.0\"";
  if (const auto* r = reply.find("result")) {
    out += ",\"result\":";
    json::append_compact(out, *r);
  }
  out += '}';
  return out;
}

// What the structure of an object's text tells when it does not decode: whether it is an
// object, the id's text (the last one, as a decoded object keeps), and whether the whole text
// has the shape of one object.
struct Scan {
  bool object = false;
  bool complete = false;
  bool method = false;  // a `method` member holding a string
  std::optional<std::string_view> id;
};

Scan scan_members(std::string_view text) {
  Scan s;
  json::TextReader r(text);
  if (!r.begin_object()) return s;
  s.object = true;
  std::string key;
  for (;;) {
    auto more = r.next_key(key);
    if (!more) return s;
    if (!*more) break;
    if (key == "id" || key == "method") {
      if (!r.peek()) return s;
      const std::size_t start = r.offset();
      if (!r.skip_value_structure()) return s;
      const auto value = text.substr(start, r.offset() - start);
      if (key == "id")
        s.id = value;
      else
        s.method = value.starts_with('"');
    } else if (!r.skip_value_structure()) {
      return s;
    }
  }
  s.complete = bool(r.finish());
  return s;
}

// An id's text can go back as sent when it is one JSON-RPC allows (a string, a number or null)
// and a client's reader takes it: UTF-8 without control bytes (a raw tab inside a string is not
// JSON).
bool echoable(std::string_view raw) {
  if (raw.empty()) return false;
  const char first = raw.front();
  if (first != '"' && first != '-' && !(first >= '0' && first <= '9') && raw != "null") return false;
  for (unsigned char c : raw)
    if (c < 0x20) return false;
  return core::is_valid_utf8(raw);
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// An id longer than this is not looked for in an oversized line: no client sends one.
constexpr std::size_t kMaxFoundIdBytes = 64 * 1024;

// The decoded id writes back as the same JSON text unless it is a float (1e400 aside, a double
// does not keep every digit) or holds one.
bool writes_back_exactly(const json::Value& id) {
  return id.is_null() || id.is_bool() || id.is_string() || id.is_integer();
}

}  // namespace

json::Value error_reply(json::Value id, int code, std::string message) {
  return json::Value::object({{"error", json::Value::object({{"code", code}, {"message", std::move(message)}})},
                              {"id", std::move(id)},
                              {"jsonrpc", "2.0"}});
}

std::size_t written_size(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::size_t n = 0;
  while (p < end) {
    std::size_t len = 0;
    n += char_width(p, end, len);
    p += len;
  }
  return n;
}

std::size_t decoded_size(const json::Value& value) {
  // A text of up to 15 bytes sits inside its string; a longer one is allocated beside it.
  const auto text = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
  std::size_t n = sizeof(json::Value);
  std::vector<const json::Value*> stack{&value};
  while (!stack.empty()) {
    const json::Value* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      n += text(v->string());
    } else if (const auto* a = v->if_array()) {
      n += a->capacity() * sizeof(json::Value);
      for (const auto& item : *a) stack.push_back(&item);
    } else if (const auto* o = v->if_object()) {
      n += o->size() * sizeof(json::Member);
      for (const auto& m : *o) {
        n += text(m.key);
        stack.push_back(&m.value);
      }
    }
  }
  return n;
}

std::string oversized_reply(std::size_t bytes, std::string_view raw_id) {
  return write_reply(error_reply(nullptr, kInvalidRequest,
                                 fmt::format("Request too large: {} bytes (limit {})", bytes, kMaxMessageBytes)),
                     raw_id);
}

std::string_view without_bom(std::string_view line) {
  if (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  return line;
}

void IdFinder::feed(std::string_view piece) {
  for (const char c : piece) {
    if (phase_ == Phase::Done || phase_ == Phase::Invalid) return;
    if (phase_ == Phase::Start) {
      // A byte-order mark may come first, then blanks, then the object.
      if (bom_ < kBom.size() && c == kBom[bom_]) {
        ++bom_;
        continue;
      }
      if (bom_ != 0 && bom_ != kBom.size()) {
        phase_ = Phase::Invalid;
        return;
      }
      if (c == ' ' || c == '\t' || c == '\r') continue;
      phase_ = c == '{' ? Phase::Key : Phase::Invalid;
      depth_ = 1;
      continue;
    }
    const bool keeping = phase_ == Phase::InValue && is_id_;
    if (in_string_) {
      const bool closes = !escaped_ && c == '"';
      escaped_ = !escaped_ && c == '\\';
      if (phase_ == Phase::Key) {
        if (closes) {
          in_string_ = false;
          phase_ = Phase::Colon;
        } else if (key_.size() < 3) {
          key_ += c;
        }
        continue;
      }
      if (keeping) keep(c);
      if (closes) {
        in_string_ = false;
        if (depth_ == 1) end_value();
      }
      continue;
    }
    const bool blank = c == ' ' || c == '\t' || c == '\r';
    switch (phase_) {
      case Phase::Key:
        if (blank) break;
        if (c == '"') {
          in_string_ = true;
          key_.clear();
        } else {
          phase_ = c == '}' ? Phase::Done : Phase::Invalid;
        }
        break;
      case Phase::Colon:
        if (!blank) phase_ = c == ':' ? Phase::Value : Phase::Invalid;
        break;
      case Phase::Value:
        if (blank) break;
        phase_ = Phase::InValue;
        is_id_ = key_ == "id";
        value_.clear();
        too_long_ = false;
        scalar_ = c != '{' && c != '[' && c != '"';
        if (is_id_) value_ += c;
        if (c == '"') in_string_ = true;
        if (c == '{' || c == '[') ++depth_;
        break;
      case Phase::InValue:
        if (scalar_ && depth_ == 1 && (blank || c == ',' || c == '}')) {
          end_value();
          if (c == ',') phase_ = Phase::Key;
          if (c == '}') phase_ = Phase::Done;
          break;
        }
        if (keeping) keep(c);
        if (c == '"') in_string_ = true;
        if (c == '{' || c == '[') ++depth_;
        if ((c == '}' || c == ']') && --depth_ == 1) end_value();
        break;
      case Phase::AfterValue:
        if (blank) break;
        phase_ = c == ',' ? Phase::Key : c == '}' ? Phase::Done : Phase::Invalid;
        break;
      default: break;
    }
  }
}

void IdFinder::keep(char c) {
  if (value_.size() < kMaxFoundIdBytes)
    value_ += c;
  else
    too_long_ = true;
}

void IdFinder::end_value() {
  phase_ = Phase::AfterValue;
  if (!is_id_) return;
  if (too_long_) id_.reset(); else id_ = value_;
}

std::optional<std::string> IdFinder::id() const {
  if (id_ && echoable(*id_)) return id_;
  return std::nullopt;
}

ReadLine read_line(std::string_view line) {
  if (line.size() > kMaxMessageBytes) {
    IdFinder finder;
    finder.feed(line);
    return {.reply = oversized_reply(line.size(), finder.id().value_or(""))};
  }
  line = without_bom(line);
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return {};
  auto parsed = json::parse(line, json::ParseOptions{.max_bytes = kMaxMessageBytes});
  if (!parsed) {
    const auto scan = scan_members(line);
    std::string message = "Parse error: " + parsed.error().display();
    if (scan.id && echoable(*scan.id))
      return {.reply = write_reply(error_reply(nullptr, kParseError, std::move(message)), *scan.id)};
    // A whole object with a method and without an id is a notification: nobody waits on it.
    if (scan.complete && !scan.id && scan.method) return {};
    return {.reply = write_reply(error_reply(nullptr, kParseError, std::move(message)))};
  }
  if (parsed->is_array())
    return {.reply = write_reply(error_reply(nullptr, kInvalidRequest, "Invalid request: batch requests are not supported"))};
  if (!parsed->is_object())
    return {.reply = write_reply(error_reply(nullptr, kInvalidRequest, "Invalid request: a message must be a JSON object"))};
  ReadLine out;
  // JSON-RPC's ids are strings, numbers and null; a reply cannot say which request another was.
  if (const json::Value* id = parsed->find("id"); id && (id->is_array() || id->is_object() || id->is_bool()))
    return {.reply = write_reply(
                error_reply(nullptr, kInvalidRequest, "Invalid request: 'id' must be a string, a number or null"))};
  if (const json::Value* id = parsed->find("id"); id && !writes_back_exactly(*id)) {
    const auto scan = scan_members(line);
    if (scan.id && echoable(*scan.id)) out.raw_id = std::string(*scan.id);
  }
  // A response of the client (it names no method) waits on nothing.
  if (!parsed->find("method") && (parsed->find("result") || parsed->find("error"))) return {};
  // A request that names no method but waits on an identifier would never hear back.
  if (const json::Value* id = parsed->find("id"); id && !parsed->get_string("method")) {
    out.reply = write_reply(error_reply(*id, kInvalidRequest, "Invalid request: 'method' must be a string"), out.raw_id);
    return out;
  }
  out.message = std::move(*parsed);
  return out;
}

std::string write_reply(const json::Value& reply, std::string_view raw_id) {
  std::string line = envelope(reply, raw_id);
  if (line.size() <= kMaxReplyBytes) return line;
  json::Value cut = reply;
  // Each round cuts the longest text by what is too much; a reply holds few large texts.
  for (int round = 0; round < 8 && line.size() > kMaxReplyBytes; ++round) {
    std::string* text = longest_text(cut);
    if (!text) break;
    const std::string marker = fmt::format(
        "\n\n[Cut here: this text is {} bytes long, and one reply may carry at most {} bytes. Ask for less.]",
        text->size(), kMaxReplyBytes);
    const std::size_t excess = line.size() - kMaxReplyBytes + written_size(marker);
    const std::size_t size = written_size(*text);
    std::string kept(prefix_within(*text, size > excess ? size - excess : 0));
    *text = std::move(kept) + marker;
    line = envelope(cut, raw_id);
  }
  if (line.size() <= kMaxReplyBytes) return line;
  // Only an id longer than a reply may be leaves nothing to cut.
  return write_reply(error_reply(nullptr, kInvalidRequest, "Invalid request: the id is too large to answer under"));
}

}  // namespace brindlecrest::mcp::wire
