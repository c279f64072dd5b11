#pragma once

// The front end's files, compiled into the executable at build time: each file one Brotli
// stream, with the content hashes the page policy admits.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/frontend_assets.hpp"

namespace brindlecrest::desktop::embedded {

struct EmbeddedEntry {
  std::string_view path;    // "/index.html", "/assets/app.js"
  std::string_view stream;  // Brotli
};

struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct EmbeddedTable {
  std::span<const EmbeddedEntry> entries;           // sorted by path
  std::span<const std::string_view> global_hashes;  // one per script file, sorted
  std::span<const PageHashes> pages;                // inline scripts of each page
};

// The table generated from the front end's build output (or, without one, the placeholder page).
const EmbeddedTable& generated_table();

struct ContentHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string text;  // "'sha256-<base64>'"
};

// The request path the shell serves for `path`: "" and "/" mean the index, a trailing "/" is
// dropped, then the path itself, with ".html", with "/index.html", and at last "/index.html".
// Nothing only when the table has no index either.
std::optional<std::string> resolve_request_path(const EmbeddedTable& table, std::string_view path);

// "text/javascript; charset=utf-8" and so on, by extension; "application/octet-stream" otherwise.
std::string_view mime_type_of(std::string_view path);

// The table served as the front end's files: HTML pages carry the policy with their hashes.
class EmbeddedFiles final : public FrontendAssets {
 public:
  explicit EmbeddedFiles(const EmbeddedTable& table) : table_(table) {}

  // The plain content at exactly `path`, decoded afresh; nothing when absent or undecodable.
  std::optional<std::string> get_file(std::string_view path) const;
  // The global script hashes, then the page's own.
  std::vector<ContentHash> csp_hashes_for(std::string_view path) const;

  std::optional<Asset> find(std::string_view path) const override;
  std::string content_security_policy(std::string_view resolved_path,
                                      std::optional<std::string_view> bridge_origin) const override;

  const EmbeddedTable& table() const { return table_; }

 private:
  EmbeddedTable table_;  // spans over static data
  // Decoded once per file and kept: an Asset's body refers into it.
  mutable std::mutex mu_;
  mutable std::map<std::string, std::string, std::less<>> decoded_;
};

std::shared_ptr<const EmbeddedFiles> embedded_files();

// `policy` with the hashes added to its script-src and style-src directives.
std::string with_hashes(std::string policy, const std::vector<ContentHash>& hashes);

}  // namespace brindlecrest::desktop::embedded
