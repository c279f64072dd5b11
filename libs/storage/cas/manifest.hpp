#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "storage/error.hpp"

namespace brindlecrest::storage::cas {

// One piece of a file. `offset` is the chunk's start within its file; nothing reads it back,
// restore places chunks by their order.
struct ChunkRef {
  std::string hash;
  std::uint64_t offset = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t compressed_size = 0;
  bool operator==(const ChunkRef&) const = default;
};

struct FileEntry {
  std::string relative_path;
  std::uint64_t size = 0;
  std::uint32_t permissions = 0644;
  std::int64_t modified_at = 0;
  std::vector<ChunkRef> chunks;
  bool operator==(const FileEntry&) const = default;
};

struct StorageManifest {
  std::string manifest_id;
  std::string profile_id;
  std::int64_t created_at = 0;
  std::uint64_t total_uncompressed_bytes = 0;
  std::uint64_t total_compressed_bytes = 0;
  std::vector<FileEntry> files;
  bool operator==(const StorageManifest&) const = default;

  // Compact JSON, keys in field order.
  std::string to_json() const;
  // Keys in any order, unknown keys skipped, every known key required once; integers range-checked.
  // Any refusal is Serialization with the reader's message.
  static Result<StorageManifest> from_json(std::span<const std::uint8_t> bytes);
  static Result<StorageManifest> from_json(std::string_view text);
};

using HashSet = std::unordered_set<std::string>;

// Reads only files[].chunks[].hash and adds each hash to `out`. A missing `files` or `chunks`
// counts as empty; a chunk without `hash` is refused.
Result<void> collect_manifest_hashes(std::span<const std::uint8_t> bytes, HashSet& out);

}  // namespace brindlecrest::storage::cas
