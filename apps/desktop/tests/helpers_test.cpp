#include "desktop/commands/helpers.hpp"

#include <gtest/gtest.h>

#include "desktop/events/diagnosis.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/updater/update_restore.hpp"

namespace brindlecrest::desktop::commands {
namespace {

TEST(SharedHelpers, AnIdentifierArgumentIsOnePlainName) {
  EXPECT_TRUE(validate_id_argument("profile_id", "p-1"));
  struct Case {
    std::string_view value;
    std::string_view details;
  };
  const Case cases[] = {
      {"", "Artifact sandbox violation: Invalid profile_id '': path traversal detected"},
      {"..", "Artifact sandbox violation: Invalid profile_id '..': path traversal detected"},
      {"a/b", "Artifact sandbox violation: Invalid profile_id 'a/b': path traversal detected"},
      {"c:x", "Artifact sandbox violation: Invalid profile_id 'c:x': path traversal detected"},
  };
  for (const auto& c : cases) {
    auto r = validate_id_argument("profile_id", c.value);
    ASSERT_FALSE(r) << c.value;
    const auto wire = ipc::from_id_argument_error(r.error());
    EXPECT_EQ(wire.code(), "InvalidInput");
    EXPECT_EQ(wire.message(), c.details);
  }
}

TEST(SharedHelpers, LanguageNames) {
  EXPECT_EQ(events::agent_language_name("  VI "), "Vietnamese");
  EXPECT_EQ(events::agent_language_name("eN"), "English");
  EXPECT_EQ(events::agent_language_name(""), "English");
  EXPECT_EQ(events::agent_language_name(" fr-FR "), "fr-FR");
  const std::string fifty(50, 'x');
  EXPECT_EQ(events::agent_language_name(fifty), std::string(40, 'x'));
  // Characters, not bytes.
  std::string accented;
  for (int i = 0; i < 45; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(events::agent_language_name(accented).size(), 80u);
}

TEST(SharedHelpers, CloudProvidersUseThePortalGatewayWithoutAKey) {
  dto::SaveAiProviderInput cloud;
  cloud.provider_type = "Brindlecrest_Cloud ";
  cloud.api_endpoint = "https://elsewhere.test";
  cloud.api_key = "sk-1";
  const auto applied = apply_cloud_endpoint("https://portal.test//", cloud);
  EXPECT_EQ(applied.api_endpoint, "https://portal.test/api/ai");
  EXPECT_EQ(applied.api_key, std::nullopt);

  dto::SaveAiProviderInput other = cloud;
  other.provider_type = "openai";
  EXPECT_EQ(apply_cloud_endpoint("https://portal.test", other), other);
}

TEST(SharedHelpers, ProxyNormalizationTrimsAllButThePassword) {
  dto::ProxyConfigDto proxy;
  proxy.protocol = " SOCKS5 ";
  proxy.host = " 10.0.0.1 ";
  proxy.port = 1080;
  proxy.username = "  ";
  proxy.password = "  ";
  auto n = normalize_proxy(proxy);
  EXPECT_EQ(n.protocol, "socks5");
  EXPECT_EQ(n.host, "10.0.0.1");
  EXPECT_EQ(n.port, 1080);
  EXPECT_EQ(n.username, std::nullopt);
  EXPECT_EQ(n.password, "  ");
  proxy.username = " bob ";
  proxy.password = "";
  n = normalize_proxy(proxy);
  EXPECT_EQ(n.username, "bob");
  EXPECT_EQ(n.password, std::nullopt);
}

TEST(SharedHelpers, ProxyBatchesStopAtFiveThousand) {
  EXPECT_TRUE(check_proxy_batch_size(5000));
  auto over = check_proxy_batch_size(5001);
  ASSERT_FALSE(over);
  EXPECT_EQ(ipc::from_store_service_error(over.error()).to_json(),
            R"x({"code":"InvalidInput","details":"At most 5000 proxies per request (got 5001)"})x");
}

TEST(SharedHelpers, TheGateRefusalShowsTheProfileName) {
  EXPECT_EQ(str_replace_display("Profile 'p1' is busy; 'p1' runs a workflow", "p1", "Shop").message(),
            "Profile 'Shop' is busy; 'Shop' runs a workflow");
  const auto kept = str_replace_display("Profile 'p1' is busy", "p1", std::nullopt);
  EXPECT_EQ(kept.code(), "Conflict");
  EXPECT_EQ(kept.message(), "Profile 'p1' is busy");
}

TEST(SharedHelpers, ReopenModesAreChromeOrLightExactly) {
  dto::UpdateRestorePayload payload;
  payload.reopen_profile_modes = {{"p1", "chrome"}, {"p2", "light"}};
  EXPECT_FALSE(updater::has_invalid_reopen_mode(payload));
  payload.reopen_profile_modes = {{"p1", "Chrome"}};
  EXPECT_TRUE(updater::has_invalid_reopen_mode(payload));
  payload.reopen_profile_modes = {{"  ", "chrome"}};
  EXPECT_TRUE(updater::has_invalid_reopen_mode(payload));
  payload.reopen_profile_modes = {{"p1", " light"}};
  EXPECT_TRUE(updater::has_invalid_reopen_mode(payload));
}

}  // namespace
}  // namespace brindlecrest::desktop::commands
