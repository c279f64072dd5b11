#include "storage/cas/manifest.hpp"

#include <algorithm>
#include <tuple>

#include "core/json/reader.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/json/record.hpp"

namespace brindlecrest::storage::cas {
namespace {

// The hash collector's view of a manifest: only the chunk hashes, everything else skipped
// by the reader without being built. Absent lists count as empty.
struct ChunkHash {
  std::string hash;
};
struct FileChunks {
  std::vector<ChunkHash> chunks;
};
struct ManifestHashes {
  std::vector<FileChunks> files;
};

}  // namespace
}  // namespace brindlecrest::storage::cas

namespace brindlecrest::core::json {

template <>
struct Record<storage::cas::ChunkRef> {
  using T = storage::cas::ChunkRef;
  static constexpr std::string_view name = "ChunkRef";
  static constexpr auto fields = std::tuple{
      field("hash", &T::hash),
      field("offset", &T::offset),
      field("uncompressed_size", &T::uncompressed_size),
      field("compressed_size", &T::compressed_size),
  };
};

template <>
struct Record<storage::cas::FileEntry> {
  using T = storage::cas::FileEntry;
  static constexpr std::string_view name = "FileEntry";
  static constexpr auto fields = std::tuple{
      field("relative_path", &T::relative_path),
      field("size", &T::size),
      field("permissions", &T::permissions),
      field("modified_at", &T::modified_at),
      field("chunks", &T::chunks),
      field("path_hex", &T::path_hex).optional().omit_when_absent(),
      field("inode", &T::inode).optional().omit_when_absent(),
      field("modified_ns", &T::modified_ns).optional().omit_when_absent(),
      field("changed_ns", &T::changed_ns).optional().omit_when_absent(),
  };
};

template <>
struct Record<storage::cas::DirEntry> {
  using T = storage::cas::DirEntry;
  static constexpr std::string_view name = "DirEntry";
  static constexpr auto fields = std::tuple{
      field("relative_path", &T::relative_path),
      field("permissions", &T::permissions),
      field("path_hex", &T::path_hex).optional().omit_when_absent(),
  };
};

template <>
struct Record<storage::cas::StorageManifest> {
  using T = storage::cas::StorageManifest;
  static constexpr std::string_view name = "StorageManifest";
  static constexpr auto fields = std::tuple{
      field("manifest_id", &T::manifest_id),
      field("profile_id", &T::profile_id),
      field("created_at", &T::created_at),
      field("total_uncompressed_bytes", &T::total_uncompressed_bytes),
      field("total_compressed_bytes", &T::total_compressed_bytes),
      field("files", &T::files),
      field("directories", &T::directories).optional().omit_when_absent(),
  };
};

template <>
struct Record<storage::cas::ChunkHash> {
  using T = storage::cas::ChunkHash;
  static constexpr std::string_view name = "ManifestChunkHash";
  static constexpr auto fields = std::tuple{field("hash", &T::hash)};
};

template <>
struct Record<storage::cas::FileChunks> {
  using T = storage::cas::FileChunks;
  static constexpr std::string_view name = "ManifestFileChunks";
  static constexpr auto fields = std::tuple{field("chunks", &T::chunks).defaulted().array_default()};
};

template <>
struct Record<storage::cas::ManifestHashes> {
  using T = storage::cas::ManifestHashes;
  static constexpr std::string_view name = "ManifestChunkHashes";
  static constexpr auto fields = std::tuple{field("files", &T::files).defaulted().array_default()};
};

}  // namespace brindlecrest::core::json

namespace brindlecrest::storage::cas {
namespace {

// A whole document; manifests of large trees may pass the framework's default size cap, so the
// reader is driven directly. Any refusal is Serialization with the positioned reader message.
template <class T>
Result<T> read_document(std::string_view text) {
  core::json::TextReader reader(text);
  auto read = core::json::read_text<T>(reader);
  if (read) {
    auto end = reader.finish();
    if (end) return std::move(read).value();
    return core::Err(StorageError::make(StorageError::Kind::Serialization, end.error().display()));
  }
  return core::Err(StorageError::make(StorageError::Kind::Serialization, read.error().display()));
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

namespace {

std::optional<std::string> stored_path_bytes(const std::string& relative_path, const std::optional<std::string>& hex) {
  if (!hex) return relative_path;
  auto bytes = core::hex_decode(*hex);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

void set_stored_path(std::string_view bytes, std::string& relative_path, std::optional<std::string>& hex) {
  relative_path = core::utf8_lossy(bytes);
  if (relative_path == bytes) {
    hex.reset();
    return;
  }
  hex = core::hex_encode(bytes);
}

}  // namespace

std::optional<std::string> FileEntry::path_bytes() const { return stored_path_bytes(relative_path, path_hex); }
void FileEntry::set_path(std::string_view bytes) { set_stored_path(bytes, relative_path, path_hex); }
std::optional<std::string> DirEntry::path_bytes() const { return stored_path_bytes(relative_path, path_hex); }
void DirEntry::set_path(std::string_view bytes) { set_stored_path(bytes, relative_path, path_hex); }

bool is_path_separator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

std::optional<std::vector<std::string_view>> path_components(std::string_view path) {
  if (path.empty() || is_path_separator(path.front())) return std::nullopt;
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_path_separator(path[end])) ++end;
    std::string_view c = path.substr(start, end - start);
    start = end + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") return std::nullopt;
#if defined(_WIN32)
    // Drive letters and alternate data streams.
    if (c.find(':') != std::string_view::npos) return std::nullopt;
#endif
    out.push_back(c);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_chunk_name(std::string_view name) {
  return name.size() == 64 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string StorageManifest::to_json() const {
  std::string out;
  out.reserve(128 + files.size() * 160);
  core::json::append_text(out, *this);
  return out;
}

Result<StorageManifest> StorageManifest::from_json(std::span<const std::uint8_t> bytes) {
  return from_json(as_text(bytes));
}

Result<StorageManifest> StorageManifest::from_json(std::string_view text) {
  return read_document<StorageManifest>(text);
}

Result<void> collect_manifest_hashes(std::span<const std::uint8_t> bytes, HashSet& out) {
  auto read = read_document<ManifestHashes>(as_text(bytes));
  if (!read) return core::Err(std::move(read).error());
  for (auto& f : read->files)
    for (auto& c : f.chunks) out.insert(std::move(c.hash));
  return core::Ok;
}

}  // namespace brindlecrest::storage::cas
