#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "storage/cas/cas_store.hpp"
#include "storage/cas/db.hpp"
#include "storage/cas/snapshot_store.hpp"
#include "core/log/capture.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::storage::cas::testing {

// One file per chunk, as stores written before packs were.
inline constexpr CasSettings kLooseChunks{.pack_bytes = 0};

// A real SQLite file with the snapshot tables, a chunk store and a snapshot store in a temp dir.
struct CasFixture {
  explicit CasFixture(CasSettings settings = {});

  brindlecrest::testing::TempDir tmp;
  SnapshotDb db;
  CasStore cas;
  SnapshotStore snapshots;

  void exec(const std::string& sql);
  std::int64_t count(const std::string& sql);
  std::string text(const std::string& sql);
  void add_profile(const std::string& id);
  // Stores a hand-made manifest as the profile's active snapshot.
  void activate(const std::string& profile_id, const StorageManifest& m);
  // Number of .zst files under the store.
  std::size_t chunk_files() const;
  // Number of temporary (.tmp) files under the store.
  std::size_t temp_files() const;
  // Whether the store holds the chunk, in a file of its own or in the pack its row names.
  bool holds(const std::string& hash);
  // The pack file and place of a packed chunk, from its row; nullopt for a chunk of its own.
  std::optional<std::pair<std::filesystem::path, PackedAt>> packed_at(const std::string& hash);
};

// Deterministic pseudo-random bytes.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed);
void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& data);
void write_file(const std::filesystem::path& p, const std::string& text);
std::vector<std::uint8_t> read_file(const std::filesystem::path& p);

// Captures log events of the store while alive.
struct LogCapture {
  struct Event {
    core::log::Level level;
    std::string target, message;
    // Each field as its printed text.
    std::vector<std::pair<std::string, std::string>> fields;
  };
  std::vector<Event> events() const;
  bool has(std::string_view message) const;

  core::log::ScopedCapture capture{core::log::Level::kTrace, "brindlecrest_storage"};
};

}  // namespace brindlecrest::storage::cas::testing
