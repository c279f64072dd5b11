#include <gtest/gtest.h>

#include "proto/fingerprint_config.hpp"
#include "proto/proxy_config.hpp"

namespace brindlecrest::proto {
namespace {

FingerprintConfig sample_fingerprint() {
  FingerprintConfig f;
  f.user_agent = "Mozilla/5.0 \"quoted\"";
  f.os_platform = "Win32";
  f.screen_width = 1920;
  f.screen_height = 1080;
  f.device_scale_factor = 1;
  f.hardware_concurrency = 8;
  f.device_memory_gb = 4294967295u;
  f.webgl_vendor = "Google Inc.";
  f.webgl_renderer = "ANGLE";
  f.audio_seed = "12345";
  f.webrtc_policy = "disable_non_proxied_udp";
  f.timezone_id = "Europe/Berlin";
  f.locale = "de-DE";
  f.languages = {"de-DE", "en"};
  f.do_not_track = true;
  return f;
}

std::string replace(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(FingerprintConfig, WritesFieldOrderAndReadsBackEqual) {
  auto f = sample_fingerprint();
  std::string text = f.serialize_text();
  EXPECT_EQ(text.rfind("{\"user_agent\":", 0), 0u);
  EXPECT_NE(text.find("\"locale\":\"de-DE\",\"languages\":[\"de-DE\",\"en\"],\"do_not_track\":true}"),
            std::string::npos);
  auto back = FingerprintConfig::deserialize(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(**back, f);

  FingerprintConfig empty;
  auto empty_back = FingerprintConfig::deserialize(empty.serialize_text());
  ASSERT_TRUE(empty_back);
  EXPECT_EQ(**empty_back, empty);

  auto placeholder = FingerprintConfig::deserialize(FingerprintConfig::unreadable().serialize_text());
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE((*placeholder)->is_unreadable());
  FingerprintConfig real_zone;
  real_zone.timezone_id = "UTC";
  EXPECT_FALSE(real_zone.is_unreadable());
}

// Profiles rows hold this text; its bytes must not change.
TEST(FingerprintConfig, StoredTextIsGolden) {
  FingerprintConfig f = sample_fingerprint();
  f.webgl_renderer = "ANGLE\t\x01/\xC3\xA9";
  EXPECT_EQ(f.serialize_text(),
            R"({"user_agent":"Mozilla/5.0 \"quoted\"","os_platform":"Win32","screen_width":1920,)"
            R"("screen_height":1080,"device_scale_factor":1,"hardware_concurrency":8,"device_memory_gb":4294967295,)"
            R"("webgl_vendor":"Google Inc.","webgl_renderer":"ANGLE\t\u0001/)"
            "\xC3\xA9"
            R"(","audio_seed":"12345","webrtc_policy":"disable_non_proxied_udp","timezone_id":"Europe/Berlin",)"
            R"("locale":"de-DE","languages":["de-DE","en"],"do_not_track":true})");
  EXPECT_EQ(
      core::json::write_compact(f.serialize()),
      R"({"audio_seed":"12345","device_memory_gb":4294967295,"device_scale_factor":1,"do_not_track":true,)"
      R"("hardware_concurrency":8,"languages":["de-DE","en"],"locale":"de-DE","os_platform":"Win32",)"
      R"("screen_height":1080,"screen_width":1920,"timezone_id":"Europe/Berlin","user_agent":"Mozilla/5.0 \"quoted\"",)"
      R"("webgl_renderer":"ANGLE\t\u0001/)"
      "\xC3\xA9"
      R"(","webgl_vendor":"Google Inc.","webrtc_policy":"disable_non_proxied_udp"})");
}

// The system a newer identity keeps comes last and only when there is one, so that the stored
// text of an identity without one stays as it was.
TEST(FingerprintConfig, SystemIsWrittenLastAndOnlyWhenKept) {
  auto f = sample_fingerprint();
  const std::string without = f.serialize_text();
  f.system = InstalledSystem{"15.0.0", 0, 48, 1.25};
  const std::string with = f.serialize_text();
  EXPECT_EQ(with, without.substr(0, without.size() - 1) +
                      R"(,"system":{"platform_version":"15.0.0","work_area_top":0,"work_area_cut":48,)"
                      R"("pixel_ratio":1.25}})");
  auto back = FingerprintConfig::deserialize(with);
  ASSERT_TRUE(back && *back) << (back ? "" : back.error().display());
  EXPECT_EQ(**back, f);
  auto whole = FingerprintConfig::deserialize(replace(with, "1.25", "2"));
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ((*whole)->system->pixel_ratio, 2.0);
  auto absent = FingerprintConfig::deserialize(replace(with, R"(,"system":{)", R"(,"system":null,"x":{)"));
  ASSERT_TRUE(absent && *absent);
  EXPECT_FALSE((*absent)->system);
  auto partial = FingerprintConfig::deserialize(replace(with, R"(,"pixel_ratio":1.25)", ""));
  ASSERT_FALSE(partial);
  EXPECT_NE(partial.error().display().find("missing field `pixel_ratio`"), std::string::npos)
      << partial.error().display();
}

TEST(FingerprintConfig, ReaderRefusesWhatIsNotTheRecord) {
  const std::string good = sample_fingerprint().serialize_text();
  struct Case {
    const char* name;
    std::string text;
    std::string error_part;  // empty: reads
  } cases[] = {
      {"scale 2", replace(good, "\"device_scale_factor\":1", "\"device_scale_factor\":2"), ""},
      {"scale 1.5", replace(good, "\"device_scale_factor\":1", "\"device_scale_factor\":1.5"), "u32"},
      {"scale 1.0", replace(good, "\"device_scale_factor\":1", "\"device_scale_factor\":1.0"), "u32"},
      {"scale -1", replace(good, "\"device_scale_factor\":1", "\"device_scale_factor\":-1"), "u32"},
      {"scale too big", replace(good, "\"device_scale_factor\":1", "\"device_scale_factor\":4294967296"), "u32"},
      {"missing do_not_track", replace(good, ",\"do_not_track\":true", ""), "missing field `do_not_track`"},
      {"first missing named",
       replace(replace(good, "\"user_agent\":\"Mozilla/5.0 \\\"quoted\\\"\",", ""), ",\"languages\":[\"de-DE\",\"en\"]",
               ""),
       "missing field `user_agent`"},
      {"duplicate", replace(good, "{", "{\"locale\":\"x\","), "duplicate field `locale`"},
      {"extra key of any type", replace(good, "{", "{\"newer\":{\"a\":[1,2]},"), ""},
      {"dnt as string", replace(good, "\"do_not_track\":true", "\"do_not_track\":\"true\""), "boolean"},
      {"languages with number", replace(good, "[\"de-DE\",\"en\"]", "[1]"), "string"},
      {"empty languages", replace(good, "[\"de-DE\",\"en\"]", "[]"), ""},
      {"empty object", "{}", "missing field `user_agent`"},
      {"trailing", good + " x", "trailing"},
      {"array of 14", "[\"ua\",\"Win32\",1,2,1,4,8,\"v\",\"r\",\"s\",\"p\",\"UTC\",\"en\",[]]",
       "struct FingerprintConfig with 16 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = FingerprintConfig::deserialize(c.text);
    if (c.error_part.empty()) {
      EXPECT_TRUE(r && r->has_value()) << (r ? "" : r.error().display());
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().display().find(c.error_part), std::string::npos) << r.error().display();
    }
  }
  auto arr =
      FingerprintConfig::deserialize("[\"ua\",\"Win32\",1,2,1,4,8,\"v\",\"r\",\"s\",\"p\",\"UTC\",\"en\",[],false]");
  ASSERT_TRUE(arr && arr->has_value());
  EXPECT_EQ((*arr)->timezone_id, "UTC");
  auto null = FingerprintConfig::deserialize(" null ");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->has_value());
}

TEST(ProxyConfig, CompactFormAndStrictReader) {
  ProxyConfig p;
  p.scheme = kProxySocks5;
  p.host = "h";
  p.port = 1080;
  EXPECT_EQ(p.to_json(),
            "{\"scheme\":2,\"host\":\"h\",\"port\":1080,\"username\":\"\",\"password\":\"\",\"ip_change_url\":\"\","
            "\"geo_country\":\"\",\"geo_city\":\"\",\"timezone_override\":\"\"}");
  EXPECT_EQ(optional_proxy_to_json(std::nullopt), "null");
  auto none = optional_proxy_from_json(" null ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  const std::string good = p.to_json();
  struct Case {
    const char* name;
    std::string text;
    std::string error_part;
  } cases[] = {
      {"empty object", "{}", "missing field `scheme`"},
      {"capital H", replace(good, "\"host\"", "\"Host\""), "missing field `host`"},
      {"scheme 7 kept", replace(good, "\"scheme\":2", "\"scheme\":7"), ""},
      {"scheme 1.5", replace(good, "\"scheme\":2", "\"scheme\":1.5"), "i32"},
      {"scheme text", replace(good, "\"scheme\":2", "\"scheme\":\"http\""), "i32"},
      {"port -1", replace(good, "\"port\":1080", "\"port\":-1"), "u32"},
      {"port too big", replace(good, "\"port\":1080", "\"port\":4294967296"), "u32"},
      {"port 70000", replace(good, "\"port\":1080", "\"port\":70000"), ""},
      {"null text", replace(good, "\"username\":\"\"", "\"username\":null"), "string"},
      {"reordered with extra",
       "{\"timezone_override\":\"\",\"extra\":[1],\"geo_city\":\"\",\"geo_country\":\"\","
       "\"ip_change_url\":\"\",\"password\":\"\",\"username\":\"\",\"port\":1080,\"host\":\"h\","
       "\"scheme\":2}",
       ""},
      {"duplicate", replace(good, "{", "{\"port\":1,"), "duplicate field `port`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ProxyConfig::from_json(c.text);
    if (c.error_part.empty()) {
      EXPECT_TRUE(r) << (r ? "" : r.error().display());
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().display().find(c.error_part), std::string::npos) << r.error().display();
    }
  }
  EXPECT_EQ(ProxyConfig::from_json(replace(good, "\"scheme\":2", "\"scheme\":7"))->scheme, 7);
  EXPECT_EQ(*ProxyConfig::from_json(cases[9].text), p);
}

TEST(ProxyConfig, StoredTextAndValueAreGolden) {
  ProxyConfig p{-3, "h\"1", 4294967295u, "u\\", "p\n", "http://x/?a=1&b=2", "DE", "K\xC3\xB6ln", "Europe/Berlin"};
  EXPECT_EQ(p.to_json(), R"({"scheme":-3,"host":"h\"1","port":4294967295,"username":"u\\","password":"p\n",)"
                         R"("ip_change_url":"http://x/?a=1&b=2","geo_country":"DE","geo_city":"K)"
                         "\xC3\xB6"
                         R"(ln",)"
                         R"("timezone_override":"Europe/Berlin"})");
  EXPECT_EQ(core::json::write_compact(p.to_value()),
            R"({"geo_city":"K)"
            "\xC3\xB6"
            R"(ln","geo_country":"DE","host":"h\"1","ip_change_url":"http://x/?a=1&b=2",)"
            R"("password":"p\n","port":4294967295,"scheme":-3,"timezone_override":"Europe/Berlin","username":"u\\"})");
  EXPECT_EQ(*ProxyConfig::from_json(p.to_json()), p);
  auto as_array = ProxyConfig::from_json(R"([0,"h",1,"","","","","",""])");
  ASSERT_FALSE(as_array);
  EXPECT_NE(as_array.error().display().find("expected struct ProxyConfig"), std::string::npos)
      << as_array.error().display();
}

}  // namespace
}  // namespace brindlecrest::proto
