#include "desktop/services/profiles/launch_rules.hpp"

#include <gtest/gtest.h>

#include "desktop/commands/runtime_commands.hpp"
#include "desktop/ipc/error_map.hpp"

namespace brindlecrest::desktop::services {
namespace {

std::optional<dto::AppErrorDto> mapped_blocked(const storage::ProfileRecord& profile) {
  auto blocked = launch_blocked_error(profile);
  if (!blocked) return std::nullopt;
  return ipc::from_launch_blocked_error(*blocked);
}

TEST(RuntimeHelpers, TimeZoneNames) {
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"America/New_York", true},
      {"Etc/GMT+5", true},
      {"UTC", true},
      {" Europe/Paris ", true},
      {"/", true},
      {"utc", false},
      {"GMT", false},
      {"", false},
      {"Europe/Paris!", false},
      {"Europe/Par is", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_iana_timezone(c.text), c.ok) << c.text;
  EXPECT_TRUE(is_iana_timezone("A/" + std::string(62, 'b')));
  EXPECT_FALSE(is_iana_timezone("A/" + std::string(63, 'b')));
}

TEST(RuntimeHelpers, FirstAddress) {
  const struct {
    std::optional<std::string> custom;
    std::string_view start;
    std::optional<std::string> want;
  } cases[] = {
      {"  ", " https://start/ ", "https://start/"},
      {" https://custom/ ", "https://start/", " https://custom/ "},
      {std::nullopt, "  ", std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_non_empty(c.custom, c.start), c.want) << c.start;
}

TEST(RuntimeHelpers, WindowName) {
  const std::string prefix = "--window-name=[Brindlecrest \u00B7 ";
  EXPECT_EQ(window_name_switch(""), prefix + "Profile]");
  EXPECT_EQ(window_name_switch(" \t\x01\x7f "), prefix + "Profile]");
  EXPECT_EQ(window_name_switch("Shop\nA\u0085"), prefix + "ShopA]");
  EXPECT_EQ(window_name_switch(std::string(100, 'x')), prefix + std::string(80, 'x') + "]");
  // The cut counts characters, not bytes.
  std::string wide;
  for (int i = 0; i < 90; ++i) wide += "\u00E9";
  std::string kept;
  for (int i = 0; i < 80; ++i) kept += "\u00E9";
  EXPECT_EQ(window_name_switch(wide), prefix + kept + "]");
}

TEST(RuntimeHelpers, LaunchBlocked) {
  storage::ProfileRecord ok;
  ok.fingerprint = proto::FingerprintConfig{};
  EXPECT_FALSE(launch_blocked_error(ok));

  storage::ProfileRecord blank_host = ok;
  blank_host.proxy = proto::ProxyConfig{.host = " ", .port = 8080};
  auto e = mapped_blocked(blank_host);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->to_json(), R"({"code":"ProfileLaunchBlocked","details":{"kind":"unusable_proxy","message":")" +
                              std::string(kUnusableProxyMessage) + "\"}}");

  storage::ProfileRecord both = blank_host;
  both.fingerprint = proto::FingerprintConfig::unreadable();
  e = mapped_blocked(both);
  ASSERT_TRUE(e);
  EXPECT_NE(e->to_json().find("unreadable_fingerprint"), std::string::npos);
  EXPECT_EQ(kUnreadableFingerprintMessage.size(), 112u);
  EXPECT_EQ(kUnusableProxyMessage.size(), 134u);
}

TEST(RuntimeHelpers, LaunchFailed) {
  grid::AdmissionDenied denied{grid::AdmissionDenialReason::MaximumBrowsers, 5, 2048, 12.6f};
  auto e = ipc::from_launch_failed_error(launch_failed_error("p1", grid::GridError::admission_denied("p1", denied)));
  const std::string json = e.to_json();
  EXPECT_NE(json.find(R"("code":"AdmissionDenied")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("kind":"maximum_browsers")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("max_active_browsers":5)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("cpu_percent":13)"), std::string::npos) << json;
  EXPECT_EQ(e.message().rfind("Failed to launch browser process for profile 'p1': Admission Denied: ", 0), 0u)
      << e.message();

  const auto restore = grid::GridError::snapshot_restore("p1", storage::StorageError{});
  EXPECT_EQ(ipc::from_launch_failed_error(launch_failed_error("p1", restore)).to_json(), dto::AppErrorDto::internal(restore.display()).to_json());

  const auto process = grid::GridError::process("p1", grid::GridError::IoKind::Other, "boom");
  EXPECT_EQ(ipc::from_launch_failed_error(launch_failed_error("p1", process)).message(),
            "Failed to launch browser process for profile 'p1': " + process.display());
}

TEST(RuntimeHelpers, BatchAddress) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {" example.com ", "https://example.com"},
      {"http://a/", "http://a/"},
      {"HTTPS://A/", "HTTPS://A/"},
      {"Http://a", "Http://a"},
      {"about:blank", "about:blank"},
      {"localhost:3000/a", "https://localhost:3000/a"},
      {"shop.example:8443", "https://shop.example:8443"},
  };
  for (const auto& c : cases) {
    auto r = commands::normalize_batch_url(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(*r, c.out);
  }
  // Another scheme is refused as such, not turned into a host that does not resolve.
  for (std::string_view other : {"file:///etc/passwd", "chrome://version", "javascript:alert(1)", "ftp://x",
                                 "data:text/html,<script>x()</script>", "view-source:https://a/"}) {
    auto refused = commands::normalize_batch_url(other);
    ASSERT_FALSE(refused) << other;
    const std::string scheme(other.substr(0, other.find(':')));
    EXPECT_EQ(refused.error().to_json(), R"({"code":"InvalidInput","details":"The scheme ')" + scheme +
                                             R"(:' is refused: only http and https pages are opened"})");
  }
  auto empty = commands::normalize_batch_url(" \t");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_json(), R"({"code":"InvalidInput","details":"URL cannot be empty"})");
}

}  // namespace
}  // namespace brindlecrest::desktop::services
