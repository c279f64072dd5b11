#include "storage/cas/manifest.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <functional>
#include <limits>

namespace brindlecrest::storage::cas {
namespace {

struct JsonFail {
  std::string message;
};

constexpr int kMaxDepth = 128;

// Decodes one UTF-8 sequence at p; returns its length, 0 when invalid.
std::size_t utf8_seq(const std::uint8_t* p, const std::uint8_t* end) {
  std::uint8_t b = p[0];
  if (b < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> in) : begin_(in.data()), p_(in.data()), end_(in.data() + in.size()) {}

  [[noreturn]] void fail(std::string_view msg) const {
    std::size_t line = 1, col = 0;
    for (const std::uint8_t* q = begin_; q < p_ && q < end_; ++q) {
      if (*q == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    throw JsonFail{fmt::format("{} at line {} column {}", msg, line, col)};
  }

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  int peek() {
    ws();
    return p_ < end_ ? *p_ : -1;
  }
  void expect(char c, std::string_view what) {
    if (peek() != c) fail(p_ >= end_ ? "EOF while parsing a value" : fmt::format("expected {}", what));
    ++p_;
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }
  bool at_end() {
    ws();
    return p_ >= end_;
  }

  std::string string() {
    if (peek() != '"') fail(p_ >= end_ ? "EOF while parsing a value" : "invalid type: expected a string");
    ++p_;
    std::string out;
    while (true) {
      if (p_ >= end_) fail("EOF while parsing a string");
      std::uint8_t b = *p_;
      if (b == '"') {
        ++p_;
        return out;
      }
      if (b < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (b == '\\') {
        ++p_;
        if (p_ >= end_) fail("EOF while parsing a string");
        char e = static_cast<char>(*p_++);
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            std::uint32_t cp = hex4();
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("unexpected end of hex escape");
              p_ += 2;
              std::uint32_t lo = hex4();
              if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              fail("lone trailing surrogate in hex escape");
            }
            append_utf8(out, cp);
            break;
          }
          default: fail("invalid escape");
        }
        continue;
      }
      std::size_t n = utf8_seq(p_, end_);
      if (n == 0) fail("invalid unicode code point");
      out.append(reinterpret_cast<const char*>(p_), n);
      p_ += n;
    }
  }

  // An integer in [lo, hi]; fractions and exponents are refused.
  template <class T>
  T integer(std::string_view type_name) {
    ws();
    const std::uint8_t* start = p_;
    bool neg = false;
    if (p_ < end_ && *p_ == '-') {
      neg = true;
      ++p_;
    }
    const std::uint8_t* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ == digits) {
      if (p_ >= end_) fail("EOF while parsing a value");
      p_ = start;
      fail(fmt::format("invalid type: expected {}", type_name));
    }
    if (p_ - digits > 1 && *digits == '0') fail("invalid number");
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
      fail(fmt::format("invalid type: floating point, expected {}", type_name));
    }
    std::string_view text(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
    if (neg && !std::numeric_limits<T>::is_signed) {
      fail(fmt::format("invalid value: integer `{}`, expected {}", text, type_name));
    }
    T v{};
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
      fail(fmt::format("invalid value: integer `{}`, expected {}", text, type_name));
    }
    return v;
  }

  void skip_value(int depth = 0) {
    if (depth > kMaxDepth) fail("recursion limit exceeded");
    int c = peek();
    if (c == '"') {
      (void)string();
    } else if (c == '{') {
      ++p_;
      if (eat('}')) return;
      do {
        (void)string();
        expect(':', "`:`");
        skip_value(depth + 1);
      } while (eat(','));
      expect('}', "`,` or `}`");
    } else if (c == '[') {
      ++p_;
      if (eat(']')) return;
      do skip_value(depth + 1);
      while (eat(','));
      expect(']', "`,` or `]`");
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (*p_ == '-') ++p_;
      auto digits = [&] {
        const std::uint8_t* s = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        if (p_ == s) fail("invalid number");
      };
      digits();
      if (p_ < end_ && *p_ == '.') {
        ++p_;
        digits();
      }
      if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        digits();
      }
    } else if (literal("true") || literal("false") || literal("null")) {
    } else {
      fail(c < 0 ? "EOF while parsing a value" : "expected value");
    }
  }

 private:
  bool literal(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) >= w.size() && std::equal(w.begin(), w.end(), p_)) {
      p_ += w.size();
      return true;
    }
    return false;
  }
  std::uint32_t hex4() {
    if (end_ - p_ < 4) fail("EOF while parsing a string");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t h = *p_++;
      v <<= 4;
      if (h >= '0' && h <= '9') v |= h - '0';
      else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
      else fail("invalid escape");
    }
    return v;
  }

  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// Reads one record, in object form (keys in any order, unknown keys skipped) or array form
// (values in field order). `field(i)` reads the value of field i; `missing(i)` decides what an
// absent field means (throw, or accept as empty). `empty_array_ok` lets `[]` stand for a record
// whose fields may all be missing.
struct RecordSpec {
  std::string_view name;  // e.g. "struct FileEntry"
  std::span<const std::string_view> keys;
};

void read_record(Cursor& c, const RecordSpec& spec, const std::function<void(std::size_t)>& field,
                 const std::function<void(std::size_t)>& missing, int depth) {
  if (depth > kMaxDepth) c.fail("recursion limit exceeded");
  std::array<bool, 8> seen{};
  int open = c.peek();
  if (open == '[') {
    c.expect('[', "`[`");
    std::size_t n = spec.keys.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (c.peek() == ']') {
        if (i == 0) {
          // An empty array stands for the record with every field missing.
          bool ok = true;
          for (std::size_t j = 0; j < n && ok; ++j) {
            try {
              missing(j);
            } catch (const JsonFail&) {
              ok = false;
            }
          }
          if (!ok) {
            c.fail(fmt::format("invalid length 0, expected {} with {} element{}", spec.name, n, n == 1 ? "" : "s"));
          }
          c.expect(']', "`]`");
          return;
        }
        c.fail(fmt::format("invalid length {}, expected {} with {} element{}", i, spec.name, n, n == 1 ? "" : "s"));
      }
      if (i > 0) c.expect(',', "`,` or `]`");
      field(i);
    }
    if (!c.eat(']')) c.fail("trailing characters");
    return;
  }
  if (open != '{') c.fail(fmt::format("invalid type: expected {}", spec.name));
  c.expect('{', "`{`");
  if (!c.eat('}')) {
    do {
      std::string key = c.string();
      c.expect(':', "`:`");
      std::size_t idx = spec.keys.size();
      for (std::size_t i = 0; i < spec.keys.size(); ++i) {
        if (spec.keys[i] == key) idx = i;
      }
      if (idx == spec.keys.size()) {
        c.skip_value(depth + 1);
        continue;
      }
      if (seen[idx]) c.fail(fmt::format("duplicate field `{}`", key));
      seen[idx] = true;
      field(idx);
    } while (c.eat(','));
    c.expect('}', "`,` or `}`");
  }
  for (std::size_t i = 0; i < spec.keys.size(); ++i) {
    if (!seen[i]) missing(i);
  }
}

template <class F>
void read_array(Cursor& c, F&& element) {
  if (c.peek() != '[') c.fail("invalid type: expected a sequence");
  c.expect('[', "`[`");
  if (c.eat(']')) return;
  do element();
  while (c.eat(','));
  c.expect(']', "`,` or `]`");
}

constexpr std::string_view kManifestKeys[] = {"manifest_id", "profile_id", "created_at", "total_uncompressed_bytes",
                                              "total_compressed_bytes", "files"};
constexpr std::string_view kFileKeys[] = {"relative_path", "size", "permissions", "modified_at", "chunks"};
constexpr std::string_view kChunkKeys[] = {"hash", "offset", "uncompressed_size", "compressed_size"};

auto require(Cursor& c, std::span<const std::string_view> keys) {
  return [&c, keys](std::size_t i) { c.fail(fmt::format("missing field `{}`", keys[i])); };
}

ChunkRef read_chunk(Cursor& c, int depth) {
  ChunkRef r;
  read_record(
      c, {"struct ChunkRef", kChunkKeys},
      [&](std::size_t i) {
        switch (i) {
          case 0: r.hash = c.string(); break;
          case 1: r.offset = c.integer<std::uint64_t>("u64"); break;
          case 2: r.uncompressed_size = c.integer<std::uint32_t>("u32"); break;
          case 3: r.compressed_size = c.integer<std::uint32_t>("u32"); break;
        }
      },
      require(c, kChunkKeys), depth);
  return r;
}

FileEntry read_file(Cursor& c, int depth) {
  FileEntry f;
  read_record(
      c, {"struct FileEntry", kFileKeys},
      [&](std::size_t i) {
        switch (i) {
          case 0: f.relative_path = c.string(); break;
          case 1: f.size = c.integer<std::uint64_t>("u64"); break;
          case 2: f.permissions = c.integer<std::uint32_t>("u32"); break;
          case 3: f.modified_at = c.integer<std::int64_t>("i64"); break;
          case 4: read_array(c, [&] { f.chunks.push_back(read_chunk(c, depth + 2)); }); break;
        }
      },
      require(c, kFileKeys), depth);
  return f;
}

StorageManifest read_manifest(Cursor& c) {
  StorageManifest m;
  read_record(
      c, {"struct StorageManifest", kManifestKeys},
      [&](std::size_t i) {
        switch (i) {
          case 0: m.manifest_id = c.string(); break;
          case 1: m.profile_id = c.string(); break;
          case 2: m.created_at = c.integer<std::int64_t>("i64"); break;
          case 3: m.total_uncompressed_bytes = c.integer<std::uint64_t>("u64"); break;
          case 4: m.total_compressed_bytes = c.integer<std::uint64_t>("u64"); break;
          case 5: read_array(c, [&] { m.files.push_back(read_file(c, 2)); }); break;
        }
      },
      require(c, kManifestKeys), 0);
  return m;
}

template <class F>
auto parse_whole(std::span<const std::uint8_t> bytes, F&& body) -> Result<decltype(body(std::declval<Cursor&>()))> {
  Cursor c(bytes);
  try {
    auto v = body(c);
    if (!c.at_end()) c.fail("trailing characters");
    return v;
  } catch (const JsonFail& f) {
    return core::Err(StorageError::make(StorageError::Kind::Serialization, f.message));
  }
}

void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (ch < 0x20) {
          out += fmt::format("\\u{:04x}", ch);
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string utf8_lossy(std::string_view raw) {
  auto* p = reinterpret_cast<const std::uint8_t*>(raw.data());
  auto* end = p + raw.size();
  std::string out;
  out.reserve(raw.size());
  while (p < end) {
    std::size_t n = utf8_seq(p, end);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

std::string StorageManifest::to_json() const {
  std::string out;
  out.reserve(128 + files.size() * 160);
  out += "{\"manifest_id\":";
  write_string(out, manifest_id);
  out += ",\"profile_id\":";
  write_string(out, profile_id);
  out += fmt::format(",\"created_at\":{},\"total_uncompressed_bytes\":{},\"total_compressed_bytes\":{},\"files\":[",
                     created_at, total_uncompressed_bytes, total_compressed_bytes);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileEntry& f = files[i];
    if (i) out += ',';
    out += "{\"relative_path\":";
    write_string(out, f.relative_path);
    out += fmt::format(",\"size\":{},\"permissions\":{},\"modified_at\":{},\"chunks\":[", f.size, f.permissions,
                       f.modified_at);
    for (std::size_t j = 0; j < f.chunks.size(); ++j) {
      const ChunkRef& c = f.chunks[j];
      if (j) out += ',';
      out += "{\"hash\":";
      write_string(out, c.hash);
      out += fmt::format(",\"offset\":{},\"uncompressed_size\":{},\"compressed_size\":{}}}", c.offset,
                         c.uncompressed_size, c.compressed_size);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

Result<StorageManifest> StorageManifest::from_json(std::span<const std::uint8_t> bytes) {
  return parse_whole(bytes, [](Cursor& c) { return read_manifest(c); });
}

Result<StorageManifest> StorageManifest::from_json(std::string_view text) {
  return from_json(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void> collect_manifest_hashes(std::span<const std::uint8_t> bytes, HashSet& out) {
  static constexpr std::string_view kFiles[] = {"files"};
  static constexpr std::string_view kChunks[] = {"chunks"};
  static constexpr std::string_view kHash[] = {"hash"};
  auto none = [](std::size_t) {};
  std::vector<std::string> found;
  auto r = parse_whole(bytes, [&](Cursor& c) {
    read_record(
        c, {"struct ManifestChunkHashes", kFiles},
        [&](std::size_t) {
          read_array(c, [&] {
            read_record(
                c, {"struct ManifestFileChunks", kChunks},
                [&](std::size_t) {
                  read_array(c, [&] {
                    read_record(
                        c, {"struct ManifestChunkHash", kHash}, [&](std::size_t) { found.push_back(c.string()); },
                        require(c, kHash), 3);
                  });
                },
                none, 2);
          });
        },
        none, 0);
    return 0;
  });
  if (!r) return core::Err(std::move(r).error());
  for (auto& h : found) out.insert(std::move(h));
  return core::Ok;
}

}  // namespace brindlecrest::storage::cas
