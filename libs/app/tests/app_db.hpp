#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage/database.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::app::testing {

// A fresh database file with its schema in its own temp folder, and a few raw reads.
struct AppDb {
  brindlecrest::testing::TempDir dir;
  std::filesystem::path path = dir / "brindlecrest.db";
  storage::Database db = storage::Database::for_file(path);

  AppDb() {
    auto r = db.init_schema();
    if (!r) ADD_FAILURE() << r.error().display();
  }
  void exec(const std::string& sql) const {
    auto conn = db.connection();
    ASSERT_TRUE(conn) << conn.error().display();
    auto r = (*conn)->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message << " in " << sql;
  }
  std::string text(const std::string& sql) const {
    auto conn = db.connection();
    if (!conn) return "<no connection>";
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return "<" + stmt.error().message + ">";
    auto r = storage::query_one(*stmt, storage::one_text);
    return r ? *r : "<" + r.error().message + ">";
  }
  std::int64_t integer(const std::string& sql) const {
    auto conn = db.connection();
    if (!conn) return -1;
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return -1;
    auto r = storage::query_one(*stmt, storage::one_int);
    return r ? *r : -1;
  }
};

}  // namespace brindlecrest::app::testing
