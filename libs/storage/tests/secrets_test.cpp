#include "storage/secrets.hpp"

#include <gtest/gtest.h>

#include "test_db.hpp"

namespace brindlecrest::storage {
namespace {

using testing::FakeCodec;

TEST(Secrets, OpeningFollowsTheStoredForm) {
  FakeCodec codec;
  struct Case {
    std::string stored;
    bool ok;
    std::string out;  // plain text or error
  } cases[] = {
      {"", true, ""},
      {"abc", true, "abc"},
      {"enc:v", true, "enc:v"},
      {"enc:v1:abc", false, "invalid sealed encoding: Odd number of digits"},
      {"enc:v1:0000g0", false, "invalid sealed encoding: Invalid character 'g' at position 4"},
      {"enc:v1:464b6362", true, "bc"},  // "FKcb" reversed
      {"enc:v1:464B6362", true, "bc"},  // upper-case digits written by hand
      {"enc:v1:", false, "The data is invalid."},
      {"enc:v1:464bff", false, "sealed secret is not UTF-8: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto r = secrets::open_secret_with(c.stored, &codec);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error().display());
    if (c.ok) EXPECT_EQ(*r, c.out);
    else EXPECT_EQ(r.error().display().rfind(c.out, 0), 0u) << r.error().display();
  }
  auto no_codec = secrets::open_secret_with("enc:v1:00", nullptr);
  ASSERT_FALSE(no_codec);
  EXPECT_EQ(no_codec.error().kind, SecretError::Kind::NoCodec);
  EXPECT_EQ(no_codec.error().display(), "no secret codec installed in this process");
}

TEST(Secrets, SealingNeverWritesPlainTextAndNeverSealsTwice) {
  FakeCodec codec;
  auto sealed = secrets::seal_secret_with("pw", &codec);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(secrets::is_sealed(*sealed));
  EXPECT_EQ(*secrets::open_secret_with(*sealed, &codec), "pw");
  EXPECT_EQ(*secrets::seal_secret_with(*sealed, &codec), *sealed);
  EXPECT_EQ(*secrets::seal_secret_with("", nullptr), "");
  auto none = secrets::seal_secret_with("pw", nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Secret encryption error: no secret codec installed in this process");
  auto refused = secrets::seal_secret_with("refuse-me", &codec);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageError::Kind::Secret);
  // A plain secret that only looks like the prefix is sealed, not stored as it is.
  auto lookalike = secrets::seal_secret_with("enc:v1:hunter2", &codec);
  ASSERT_TRUE(lookalike);
  EXPECT_NE(*lookalike, "enc:v1:hunter2");
  EXPECT_EQ(*secrets::open_secret_with(*lookalike, &codec), "enc:v1:hunter2");
}

TEST(Secrets, ProxyPasswordThatCannotBeOpenedLoadsEmptyWithAWarning) {
  FakeCodec codec;
  testing::LogCapture logs;
  ProxyConfig p;
  p.host = "h";
  p.password = testing::foreign_sealed("pw");
  auto opened = secrets::open_proxy_password_with(p, &codec);
  EXPECT_EQ(opened.password, "");
  EXPECT_EQ(opened.host, "h");
  ASSERT_EQ(logs.warnings().size(), 1u);
  EXPECT_EQ(logs.warnings()[0].message, "Cannot decrypt stored proxy password; re-enter it for this profile");
  EXPECT_EQ(logs.warnings()[0].target, "brindlecrest_storage::secrets");

  logs.clear();
  p.password = "enc:v1:not-hex-plain";
  EXPECT_EQ(secrets::open_proxy_password_with(p, &codec).password, "enc:v1:not-hex-plain");
  EXPECT_EQ(logs.warnings().size(), 1u);

  p.password = "plain";
  EXPECT_EQ(secrets::open_proxy_password_with(p, &codec).password, "plain");
}

TEST(Secrets, LegacyPasswordSealingIsAllOrNothing) {
  testing::TestDb t;
  ProxyConfig a;
  a.host = "h";
  a.password = "fine";
  ProxyConfig b = a;
  b.password = "refuse-me";
  t.exec(
      "INSERT INTO profiles (id, name, proxy_json, created_at, updated_at) VALUES "
      "('a', 'a', '" +
      a.to_json() + "', 0, 0), ('b', 'b', '" + b.to_json() + "', 0, 0)");
  auto r = t.secrets.seal_legacy_proxy_passwords();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Secret encryption error: sealing refused");
  EXPECT_EQ(t.text("SELECT proxy_json FROM profiles WHERE id = 'a'"), a.to_json());
}

TEST(Secrets, SecondInstallIsRefused) {
  testing::install_fake_codec();
  EXPECT_TRUE(secrets::codec_installed());
  EXPECT_FALSE(secrets::install_codec(std::make_unique<FakeCodec>()));
}

}  // namespace
}  // namespace brindlecrest::storage
