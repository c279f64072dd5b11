#include "test_db.hpp"

#include <gtest/gtest.h>


namespace brindlecrest::storage::testing {

SecretResult<std::string> FakeCodec::seal(std::string_view plain) const {
  if (plain == "refuse-me") return core::Err(SecretError::codec("sealing refused"));
  return "FK" + std::string(plain.rbegin(), plain.rend());
}

SecretResult<std::string> FakeCodec::open(std::string_view sealed) const {
  if (!sealed.starts_with("FK")) return core::Err(SecretError::codec("The data is invalid."));
  sealed.remove_prefix(2);
  return std::string(sealed.rbegin(), sealed.rend());
}

void install_fake_codec() {
  static bool once = [] {
    (void)secrets::install_codec(std::make_unique<FakeCodec>());
    return true;
  }();
  (void)once;
}

std::string foreign_sealed(std::string_view plain) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "enc:v1:";
  for (unsigned char c : "XX" + std::string(plain)) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

TestDb::TestDb(Clock clock) : db(Database::for_file(path, std::move(clock))) {
  install_fake_codec();
  auto r = db.init_schema();
  if (!r) ADD_FAILURE() << r.error().display();
}

void TestDb::exec(const std::string& sql) const {
  auto conn = db.connection();
  ASSERT_TRUE(conn) << conn.error().display();
  auto r = (*conn)->execute_batch(sql);
  ASSERT_TRUE(r) << r.error().message << " in " << sql;
}

std::string TestDb::text(const std::string& sql) const {
  auto conn = db.connection();
  if (!conn) return "<no connection>";
  auto stmt = (*conn)->prepare(sql);
  if (!stmt) return "<" + stmt.error().message + ">";
  auto r = query_one(*stmt, one_text);
  return r ? *r : "<" + r.error().message + ">";
}

std::int64_t TestDb::integer(const std::string& sql) const {
  auto conn = db.connection();
  if (!conn) return -999;
  auto stmt = (*conn)->prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << stmt.error().message;
    return -999;
  }
  auto r = query_one(*stmt, one_int);
  if (!r) ADD_FAILURE() << r.error().message << " in " << sql;
  return r ? *r : -999;
}

std::vector<LogRecord> LogCapture::records() const {
  std::vector<LogRecord> out;
  for (auto& e : capture_.events()) out.push_back({e.level, e.target, e.message, e});
  return out;
}

std::vector<LogRecord> LogCapture::warnings() const {
  std::vector<LogRecord> out;
  for (auto& r : records())
    if (r.level == core::log::Level::kWarn) out.push_back(r);
  return out;
}

}  // namespace brindlecrest::storage::testing
