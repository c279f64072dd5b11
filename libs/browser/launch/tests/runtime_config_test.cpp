#include "browser/launch/runtime_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace brindlecrest::browser::launch {
namespace {
namespace fs = std::filesystem;
using brindlecrest::testing::TempDir;

std::string read_config(const fs::path& p) { return brindlecrest::testing::read_text(p); }

TEST(RuntimeConfig, MinimalGoldenText) {
  BrowserLaunchSettings s;
  s.profile_id = "p\"1";
  s.user_data_dir = "/data/p1";
  s.window_size = {1280, 800};
  const auto text = BrowserRuntimeConfig::from_launch_settings(s).to_json();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"profile_id\": \"p\\\"1\",\n"
            "  \"user_data_dir\": \"/data/p1\",\n"
            "  \"window_size\": [\n"
            "    1280,\n"
            "    800\n"
            "  ],\n"
            "  \"extra_args\": []\n"
            "}");
}

TEST(RuntimeConfig, FullGoldenTextLeavesOutProxyPassword) {
  BrowserLaunchSettings s;
  s.profile_id = "p1";
  s.user_data_dir = "/data/p1";
  s.window_size = {1920, 1080};
  s.extra_args = {"--proxy-server=http://x:1", "--mute-audio"};
  s.proxy = ProxyConfig{.scheme = 2,
                        .host = "socks.test",
                        .port = 1080,
                        .username = "user",
                        .password = "hunter2",
                        .ip_change_url = "http://rotate",
                        .geo_country = "DE",
                        .geo_city = "Berlin",
                        .timezone_override = "Europe/Berlin"};
  s.fingerprint = FingerprintConfig{.user_agent = "UA",
                                    .os_platform = "Win32",
                                    .screen_width = 1920,
                                    .screen_height = 1080,
                                    .device_scale_factor = 1,
                                    .hardware_concurrency = 8,
                                    .device_memory_gb = 16,
                                    .webgl_vendor = "V",
                                    .webgl_renderer = "R",
                                    .audio_seed = "seed_1",
                                    .webrtc_policy = "disable_non_proxied_udp",
                                    .timezone_id = "America/New_York",
                                    .locale = "en-US",
                                    .languages = {"en-US", "en"},
                                    .do_not_track = true};
  const auto text = BrowserRuntimeConfig::from_launch_settings(s).to_json();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("hunter2"), std::string::npos);
  EXPECT_EQ(*text, R"({
  "schema_version": 1,
  "profile_id": "p1",
  "user_data_dir": "/data/p1",
  "locale": "en-US",
  "proxy": {
    "scheme": 2,
    "host": "socks.test",
    "port": 1080,
    "username": "user",
    "password": "",
    "ip_change_url": "http://rotate",
    "geo_country": "DE",
    "geo_city": "Berlin",
    "timezone_override": "Europe/Berlin"
  },
  "fingerprint": {
    "user_agent": "UA",
    "os_platform": "Win32",
    "screen_width": 1920,
    "screen_height": 1080,
    "device_scale_factor": 1,
    "hardware_concurrency": 8,
    "device_memory_gb": 16,
    "webgl_vendor": "V",
    "webgl_renderer": "R",
    "audio_seed": "seed_1",
    "webrtc_policy": "disable_non_proxied_udp",
    "timezone_id": "America/New_York",
    "locale": "en-US",
    "languages": [
      "en-US",
      "en"
    ],
    "do_not_track": true
  },
  "window_size": [
    1920,
    1080
  ],
  "extra_args": [
    "--proxy-server=http://x:1",
    "--mute-audio"
  ]
})");

  // A blank locale is not promoted to the top level but stays in the fingerprint.
  s.fingerprint->locale = "  ";
  const auto blank = BrowserRuntimeConfig::from_launch_settings(s).to_json();
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->find("\n  \"locale\""), std::string::npos);
  EXPECT_NE(blank->find("\n    \"locale\": \"  \""), std::string::npos);
}

TEST(WriteRuntimeConfig, ReplacesFileAndCreatesFolders) {
  TempDir t;
  BrowserLaunchSettings s;
  s.profile_id = "p1";
  s.user_data_dir = t.path();
  const auto config = BrowserRuntimeConfig::from_launch_settings(s);
  const fs::path target = t / "a" / "b" / "runtime" / "brindlecrest_browser_config.json";
  ASSERT_TRUE(write_runtime_config(config, target));
  std::ofstream(target.parent_path() / ".tmpleftover") << "x";
  s.profile_id = "p2";
  ASSERT_TRUE(write_runtime_config(BrowserRuntimeConfig::from_launch_settings(s), target));
  EXPECT_NE(read_config(target).find("\"profile_id\": \"p2\""), std::string::npos);
  EXPECT_EQ(brindlecrest::testing::entry_names(target.parent_path()),
            (std::vector<std::string>{".tmpleftover", "brindlecrest_browser_config.json"}));
}

TEST(WriteRuntimeConfig, FailureTexts) {
  TempDir t;
  BrowserLaunchSettings s;
  s.user_data_dir = t.path();
  const auto config = BrowserRuntimeConfig::from_launch_settings(s);

  auto r = write_runtime_config(config, "brindlecrest_browser_config.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Browser launch or process error: Invalid runtime config path without parent directory: "
            "brindlecrest_browser_config.json");

  std::ofstream(t / "runtime") << "a file";
  r = write_runtime_config(config, t / "runtime" / "brindlecrest_browser_config.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().text().starts_with("Failed to create runtime config directory '" + (t / "runtime").string() + "': "))
      << r.error().text();

  // The target is a non-empty folder: the move fails and the temporary file goes.
  fs::create_directories(t / "rt" / "brindlecrest_browser_config.json" / "x");
  r = write_runtime_config(config, t / "rt" / "brindlecrest_browser_config.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Failed to persist runtime config to '" +
                                           (t / "rt" / "brindlecrest_browser_config.json").string() +
                                           "': failed to persist temporary file: "))
      << r.error().text();
  EXPECT_EQ(brindlecrest::testing::entry_names(t / "rt"),
            (std::vector<std::string>{"brindlecrest_browser_config.json"}));

  BrowserRuntimeConfig bad = config;
  bad.user_data_dir = fs::path(std::string("/data/\xff"));
  r = write_runtime_config(bad, t / "ok" / "c.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "JSON serialization/deserialization error: path contains invalid UTF-8 characters");
  EXPECT_TRUE(fs::is_empty(t / "ok"));
}

}  // namespace
}  // namespace brindlecrest::browser::launch
