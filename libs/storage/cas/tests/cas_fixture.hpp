#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/cas/cas_store.hpp"
#include "storage/cas/db.hpp"
#include "storage/cas/snapshot_store.hpp"
#include "core/log/capture.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::storage::cas::testing {

// A real SQLite file with the snapshot tables, a chunk store and a snapshot store in a temp dir.
struct CasFixture {
  CasFixture();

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
