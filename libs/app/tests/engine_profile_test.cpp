#include "app/engine_profile.hpp"

#include <gtest/gtest.h>

#include "app/tests/app_db.hpp"
#include "storage/cookie_store.hpp"

namespace brindlecrest::app {
namespace {

TEST(EngineProfileFor, TakesTheIdentityAndProxyOfTheStoredProfile) {
  storage::ProfileRecord record;
  record.id = "p-1";
  proto::FingerprintConfig fp;
  fp.user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36";
  fp.locale = "vi-VN";
  record.fingerprint = fp;
  record.proxy = proto::ProxyConfig{proto::kProxySocks5, "10.0.0.9", 1080, "u", "p"};
  auto p = engine_profile_for(record);
  EXPECT_EQ(p.profile_id, "p-1");
  EXPECT_EQ(p.browser, "chrome_156");
  EXPECT_EQ(p.user_agent, fp.user_agent);
  EXPECT_EQ(p.languages, std::vector<std::string>{"vi-VN"});
  ASSERT_TRUE(p.proxy);
  EXPECT_EQ(p.proxy->scheme, engine::EngineProxy::Scheme::Socks5);
  EXPECT_EQ(p.proxy->host, "10.0.0.9");
  EXPECT_EQ(p.proxy->port, 1080);
  EXPECT_EQ(p.proxy->username, "u");

  // An identity made for an older version goes out as the engine's version presents it, as a
  // profile's browser presents the version that runs; its hints come from the identity.
  fp.user_agent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
  fp.device_memory_gb = 12;
  fp.device_scale_factor = 2;
  fp.screen_width = 1440;
  fp.screen_height = 900;
  record.fingerprint = fp;
  auto mac = engine_profile_for(record);
  EXPECT_EQ(mac.browser, "chrome_156");
  EXPECT_EQ(mac.user_agent, "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36");
  EXPECT_EQ(mac.platform, "macOS");
  EXPECT_EQ(mac.client_hints.full_version, "156.0.8078.159");
  EXPECT_EQ(mac.client_hints.device_memory_gb, 8u);
  EXPECT_EQ(mac.client_hints.device_pixel_ratio, 2.0);
  EXPECT_EQ(mac.client_hints.viewport_width, 1440u);
  EXPECT_EQ(mac.client_hints.viewport_height, 900u - 143);

  record.fingerprint = proto::FingerprintConfig::unreadable();
  record.proxy = proto::ProxyConfig{proto::kProxyHttp, "", 0};
  auto bare = engine_profile_for(record);
  EXPECT_TRUE(bare.user_agent.empty());
  EXPECT_FALSE(bare.proxy);
}

TEST(EngineCookieStoreTest, KeepsTheEnginesCookiesInTheProfilesRows) {
  testing::AppDb app;
  EngineCookieStore store(std::make_shared<storage::DatabaseCookieStore>(app.db));
  const engine::Cookie session{"sid", "abc", ".example.com", "/", -1, true, true, "Lax"};
  const engine::Cookie theme{"theme", "dark", "www.example.com", "/a", 1'900'000'000, false, false, "Strict"};
  ASSERT_TRUE(store.upsert_profile_cookies("p", {session, theme}));
  engine::Cookie changed = theme;
  changed.value = "light";
  ASSERT_TRUE(store.upsert_profile_cookies("p", {changed}));
  auto rows = store.list_cookies("p");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_NE(std::find(rows->begin(), rows->end(), session), rows->end());
  EXPECT_NE(std::find(rows->begin(), rows->end(), changed), rows->end());
  EXPECT_TRUE(store.list_cookies("other")->empty());
}

}  // namespace
}  // namespace brindlecrest::app
