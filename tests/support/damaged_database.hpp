#pragma once

// Database files as a bad disk, a cut copy or a crash leave them, for the tests of the start.
// Header-only: a test that includes it links the storage library.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "storage/database.hpp"

namespace brindlecrest::testing {

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put_file_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The application's database at `path` with 400 profiles filling many pages, closed (its
// write-ahead log folded in). The pages a deleted filler table used lie last in the file, free.
inline void write_profiles_database(const std::filesystem::path& path) {
  {
    auto db = storage::Database::for_file(path);
    auto schema = db.init_schema();
    ASSERT_TRUE(schema) << schema.error().display();
    auto conn = db.connection();
    ASSERT_TRUE(conn);
    auto filled = (*conn)->execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
        "INSERT INTO profiles (id, name, created_at, updated_at) SELECT 'p' || i, printf('%.200c', 'x'), 0, 0 FROM n;"
        "CREATE TABLE filler (b BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
        "INSERT INTO filler SELECT randomblob(3000) FROM n;"
        "DROP TABLE filler;");
    ASSERT_TRUE(filled) << filled.error().message;
  }
  ASSERT_GT(std::filesystem::file_size(path), 16u * 4096);
  ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal"));
}

// Overwrites the header of the profiles table's root page, which the schema step never reads.
inline void damage_profiles_page(const std::filesystem::path& path) {
  std::int64_t root = 0;
  {
    auto db = storage::Database::for_file(path);
    auto conn = db.connection();
    ASSERT_TRUE(conn);
    auto st = (*conn)->prepare("SELECT rootpage FROM sqlite_master WHERE name = 'profiles'");
    ASSERT_TRUE(st);
    auto r = storage::query_one(*st, [](const storage::Statement& s) { return s.column_int64(0); });
    ASSERT_TRUE(r);
    root = *r;
  }
  std::string bytes = file_bytes(path);
  ASSERT_GT(root, 1);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>((root - 1) * 4096), 64, '\xA5');
  put_file_bytes(path, bytes);
}

// Cuts the last `n` bytes off the file: a copy or a disk that stopped short.
inline void cut_file_tail(const std::filesystem::path& path, std::size_t n) {
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - n);
}

}  // namespace brindlecrest::testing
