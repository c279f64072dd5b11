#pragma once

#include <cstdint>
#include <optional>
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

// Permission bits (rwx for owner, group and others) as a snapshot records them and a restore
// gives them back; manifests of older builds hold 0644 for every file.
inline constexpr std::uint32_t kPermissionBits = 0777;

struct FileEntry {
  // "/" separated. A name whose bytes are not UTF-8 is kept here in a lossy form, for reading,
  // and byte-exact in `path_hex`.
  std::string relative_path;
  std::uint64_t size = 0;
  std::uint32_t permissions = 0644;
  std::int64_t modified_at = 0;
  std::vector<ChunkRef> chunks;
  // The path's bytes as lowercase hex, only when they are not UTF-8; older manifests never
  // hold it, and older builds skip it.
  std::optional<std::string> path_hex;
  // The file's status when it was read, which lets the next snapshot reuse this entry while the
  // file stays as it was; absent when the file had only just changed (a change within the same
  // clock tick would not show).
  std::optional<std::uint64_t> inode;
  std::optional<std::int64_t> modified_ns;
  std::optional<std::int64_t> changed_ns;
  bool operator==(const FileEntry&) const = default;

  // The path's bytes: `path_hex` decoded, else `relative_path`; nullopt for hex that is not.
  std::optional<std::string> path_bytes() const;
  // Sets the path from its bytes.
  void set_path(std::string_view bytes);
};

// A folder of the snapshot, so that a restore gives it back with its permission bits, also
// when it holds no file.
struct DirEntry {
  // As a file entry's: "/" separated, lossy where the bytes are not UTF-8 and then byte-exact
  // in `path_hex`.
  std::string relative_path;
  std::uint32_t permissions = 0755;
  std::optional<std::string> path_hex;
  bool operator==(const DirEntry&) const = default;

  std::optional<std::string> path_bytes() const;
  void set_path(std::string_view bytes);
};

struct StorageManifest {
  std::string manifest_id;
  std::string profile_id;
  std::int64_t created_at = 0;
  std::uint64_t total_uncompressed_bytes = 0;
  std::uint64_t total_compressed_bytes = 0;
  std::vector<FileEntry> files;
  // Every folder below the snapshot's root, parents before their children. Manifests of older
  // builds have none (their restores make the files' folders with the default mode and leave
  // every file at 0644); older builds skip it.
  std::optional<std::vector<DirEntry>> directories;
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

// The one rule for stored relative paths, used when a snapshot is made and when it is restored:
// the path's components, or nullopt when the path could land outside the folder it is restored
// into (empty, absolute, a ".." component, or a drive or share prefix where the host has them).
// "." and empty components are dropped. Only the host's separators separate: on Linux ":" and
// "\" are name characters like any other.
std::optional<std::vector<std::string_view>> path_components(std::string_view path);
// Whether `c` separates path components on this host.
bool is_path_separator(char c);

// Whether `name` has the form of a chunk name: 64 lowercase hex digits.
bool is_chunk_name(std::string_view name);

}  // namespace brindlecrest::storage::cas
