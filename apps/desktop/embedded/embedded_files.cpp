#include "desktop/embedded/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "desktop/context/app_config.hpp"

namespace brindlecrest::desktop::embedded {

namespace {

const EmbeddedEntry* lookup(const EmbeddedTable& table, std::string_view path) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), path,
                             [](const EmbeddedEntry& e, std::string_view p) { return e.path < p; });
  return it != table.entries.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> decode(std::string_view stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  size_t avail_in = stream.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  BrotliDecoderResult result;
  do {
    uint8_t buf[64 * 1024];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> resolve_request_path(const EmbeddedTable& table, std::string_view path) {
  std::string p(path);
  if (p.empty() || p == "/") p = "index.html";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (!p.starts_with('/')) p.insert(0, "/");
  for (std::string candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")}) {
    if (lookup(table, candidate)) return candidate;
  }
  return std::nullopt;
}

std::string_view mime_type_of(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const auto ext = path.substr(dot);
  for (const auto& [e, type] : kTypes)
    if (std::equal(e.begin(), e.end(), ext.begin(), ext.end(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      return type;
  return "application/octet-stream";
}

std::optional<std::string> EmbeddedFiles::get_file(std::string_view path) const {
  const EmbeddedEntry* entry = lookup(table_, path);
  if (!entry) return std::nullopt;
  return decode(entry->stream);
}

std::vector<ContentHash> EmbeddedFiles::csp_hashes_for(std::string_view path) const {
  std::vector<ContentHash> out;
  for (auto h : table_.global_hashes) out.push_back({ContentHash::Kind::Script, std::string(h)});
  for (const auto& page : table_.pages) {
    if (page.path != path) continue;
    for (auto h : page.hashes) out.push_back({ContentHash::Kind::Script, std::string(h)});
  }
  return out;
}

std::optional<Asset> EmbeddedFiles::find(std::string_view path) const {
  auto resolved = resolve_request_path(table_, path);
  if (!resolved) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = decoded_.find(*resolved);
  if (it == decoded_.end()) {
    auto plain = get_file(*resolved);
    if (!plain) return std::nullopt;
    it = decoded_.emplace(*resolved, std::move(*plain)).first;
  }
  return Asset{mime_type_of(it->first), it->second, it->first};
}

std::string EmbeddedFiles::content_security_policy(std::string_view resolved_path,
                                                   std::optional<std::string_view> bridge_origin) const {
  std::string policy = context::content_security_policy(bridge_origin);
  if (!resolved_path.ends_with(".html")) return policy;
  return with_hashes(std::move(policy), csp_hashes_for(resolved_path));
}

std::string with_hashes(std::string policy, const std::vector<ContentHash>& hashes) {
  for (auto kind : {ContentHash::Kind::Script, ContentHash::Kind::Style}) {
    std::string add;
    for (const auto& h : hashes)
      if (h.kind == kind) add.append(" ").append(h.text);
    if (add.empty()) continue;
    const std::string directive = kind == ContentHash::Kind::Script ? "script-src" : "style-src";
    auto at = policy.find(directive);
    if (at == std::string::npos) {
      policy.append(" ").append(directive).append(add).append(";");
      continue;
    }
    policy.insert(policy.find(';', at), add);
  }
  return policy;
}

std::shared_ptr<const EmbeddedFiles> embedded_files() {
  static const auto files = std::make_shared<const EmbeddedFiles>(generated_table());
  return files;
}

}  // namespace brindlecrest::desktop::embedded
