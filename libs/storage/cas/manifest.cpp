#include "storage/cas/manifest.hpp"

#include <tuple>

#include "core/json/reader.hpp"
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
