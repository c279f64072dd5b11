#include "browser/guard/protection_script.hpp"

#include <gtest/gtest.h>

#include "browser/launch/host_platform.hpp"
#include "core/json/reader.hpp"

namespace brindlecrest::browser::guard {
namespace {

using core::json::Value;

FingerprintConfig windows_identity() {
  FingerprintConfig f;
  f.os_platform = "Windows";
  f.user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
  return f;
}

std::string config_text(const FingerprintConfig& f, bool worker) {
  return core::json::write_compact(protection_config(f, worker));
}

FingerprintConfig host_family_identity() {
  FingerprintConfig f;
  f.os_platform = std::string(launch::os_navigator_platform(launch::host_os_family()));
  return f;
}

TEST(ProtectionScript, NothingToApplyGivesNoScript) {
  EXPECT_TRUE(protection_scripts(nullptr, false).empty());
  EXPECT_TRUE(protection_scripts(nullptr, true).empty());
  FingerprintConfig blank = host_family_identity();
  blank.webgl_vendor = "  ";
  blank.webgl_renderer = "\t";
  blank.audio_seed = " \u00a0";
  EXPECT_TRUE(protection_scripts(&blank, false).empty());
  EXPECT_TRUE(protection_scripts(&blank, true).empty());
  blank.hardware_concurrency = 8;
  EXPECT_TRUE(protection_scripts(&blank, false).empty());
  EXPECT_EQ(protection_scripts(&blank, true).size(), 1u);
  // Another family's platform text reaches pages and workers only through the script.
  FingerprintConfig other;
  other.os_platform = launch::host_os_family() == launch::OsFamily::Windows ? "MacIntel" : "Windows";
  EXPECT_EQ(protection_scripts(&other, false).size(), 1u);
  EXPECT_EQ(protection_scripts(&other, true).size(), 1u);
}

TEST(ProtectionScript, ConfigurationObjectHasEveryKeyInByteOrder) {
  FingerprintConfig f = windows_identity();
  f.screen_width = 1920;
  f.screen_height = 1080;
  f.device_scale_factor = 1;
  f.device_memory_gb = 12;
  f.do_not_track = true;
  f.hardware_concurrency = 8;
  // This identity runs Windows 11, whose taskbar takes 48 pixels.
  EXPECT_EQ(config_text(f, false),
            "{\"deviceMemory\":8.0,\"doNotTrack\":true,\"hardwareConcurrency\":null,\"noiseSeed\":null,\"platform\":"
            "\"Win32\","
            "\"screen\":{\"availHeight\":1032,\"availTop\":0,\"devicePixelRatio\":1,\"height\":1080,\"width\":1920},"
            "\"webglRenderer\":null,\"webglVendor\":null,\"webgpu\":null}");
  EXPECT_EQ(config_text(f, true),
            "{\"deviceMemory\":8.0,\"doNotTrack\":false,\"hardwareConcurrency\":8,\"noiseSeed\":null,"
            "\"platform\":\"Win32\",\"screen\":null,\"webglRenderer\":null,\"webglVendor\":null,\"webgpu\":null}");
}

TEST(ProtectionScript, ValuesFollowTheIdentity) {
  struct Case {
    const char* name;
    void (*edit)(FingerprintConfig&);
    const char* key;
    const char* want;  // compact JSON of the key's value
  };
  const Case cases[] = {
      {"memory 3", [](FingerprintConfig& f) { f.device_memory_gb = 3; }, "deviceMemory", "2.0"},
      {"memory 64", [](FingerprintConfig& f) { f.device_memory_gb = 64; }, "deviceMemory", "32.0"},
      {"memory 1", [](FingerprintConfig& f) { f.device_memory_gb = 1; }, "deviceMemory", "1.0"},
      {"memory 0", [](FingerprintConfig& f) { f.device_memory_gb = 0; }, "deviceMemory", "null"},
      {"mac screen",
       [](FingerprintConfig& f) {
         f.os_platform = "MacIntel";
         f.user_agent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)";
         f.screen_width = 1440;
         f.screen_height = 900;
       },
       "screen", "{\"availHeight\":875,\"availTop\":25,\"devicePixelRatio\":null,\"height\":900,\"width\":1440}"},
      {"mac platform",
       [](FingerprintConfig& f) {
         f.os_platform = "";
         f.user_agent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)";
       },
       "platform", "\"MacIntel\""},
      {"short windows screen",
       [](FingerprintConfig& f) {
         f.screen_width = 800;
         f.screen_height = 20;
       },
       "screen", "{\"availHeight\":0,\"availTop\":0,\"devicePixelRatio\":null,\"height\":20,\"width\":800}"},
      {"no width", [](FingerprintConfig& f) { f.screen_height = 1080; }, "screen", "null"},
      {"renderer blank",
       [](FingerprintConfig& f) {
         f.webgl_vendor = "Google Inc. (NVIDIA)";
         f.webgl_renderer = "   ";
       },
       "webgpu", "null"},
      {"vendor escaped", [](FingerprintConfig& f) { f.webgl_vendor = " A \"q\" \\b "; }, "webglVendor",
       "\"A \\\"q\\\" \\\\b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FingerprintConfig f = windows_identity();
    c.edit(f);
    Value config = protection_config(f, false);
    const Value* v = config.find(c.key);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(core::json::write_compact(*v), c.want);
  }
}

// The browser shows its own family's platform text by itself; only another family's needs it.
TEST(ProtectionScript, OnlyAnotherFamilysPlatformIsStoodInFor) {
  for (const char* os : {"Windows", "MacIntel", "Linux"}) {
    SCOPED_TRACE(os);
    FingerprintConfig f = windows_identity();
    f.os_platform = os;
    const auto family = launch::os_family(&f);
    const std::string want =
        family == launch::host_os_family() ? "null" : "\"" + std::string(launch::os_navigator_platform(family)) + "\"";
    EXPECT_EQ(core::json::write_compact(*protection_config(f, false).find("platform")), want);
    EXPECT_EQ(core::json::write_compact(*protection_config(f, true).find("platform")), want);
  }
}

// What the browser shows as the identity's already is left to its own getter; anything else, or
// nothing measured, keeps the stand-in.
TEST(ProtectionScript, ValuesTheBrowserShowsItselfAreNotStoodInFor) {
  struct Case {
    const char* name;
    BrowserShows shows;
    const char* want_memory;       // in pages and workers
    const char* want_concurrency;  // in workers
    bool want_screen, want_do_not_track;  // in pages
  };
  const Case cases[] = {
      {"both shown by the browser (12 GB reads as 8)", {.memory = 8.0, .concurrency = 6.0}, "null", "null", true, true},
      {"the machine's own values", {.memory = 16.0, .concurrency = 15.0}, "8.0", "6", true, true},
      {"nothing measured", {}, "8.0", "6", true, true},
      {"only the memory shown", {.memory = 8.0, .concurrency = 15.0}, "null", "6", true, true},
      {"only the processors shown", {.memory = 4.0, .concurrency = 6.0}, "8.0", "null", true, true},
      {"a screen of the identity's own", {.screen = true}, "8.0", "6", false, true},
      {"the profile's own Do Not Track", {.do_not_track = true}, "8.0", "6", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FingerprintConfig f = windows_identity();
    f.device_memory_gb = 12;
    f.hardware_concurrency = 6;
    f.screen_width = 1920;
    f.screen_height = 1080;
    f.do_not_track = true;
    const FingerprintConfig shown = script_identity(f, c.shows);
    const Value page = protection_config(shown, false);
    EXPECT_EQ(core::json::write_compact(*page.find("deviceMemory")), c.want_memory);
    EXPECT_EQ(core::json::write_compact(*protection_config(shown, true).find("deviceMemory")), c.want_memory);
    EXPECT_EQ(core::json::write_compact(*protection_config(shown, true).find("hardwareConcurrency")),
              c.want_concurrency);
    EXPECT_EQ(!page.find("screen")->is_null(), c.want_screen);
    EXPECT_EQ(page.get_bool("doNotTrack"), c.want_do_not_track);
  }
  // A ratio the browser shows itself leaves the screen stood in for, without its ratio.
  FingerprintConfig f = windows_identity();
  f.screen_width = 1536;
  f.screen_height = 864;
  f.system = proto::InstalledSystem{"15.0.0", 0, 48, 1.25};
  const Value with = protection_config(script_identity(f, {}), false);
  const Value without = protection_config(script_identity(f, {.pixel_ratio = true}), false);
  EXPECT_EQ(core::json::write_compact(*with.find("screen")->find("devicePixelRatio")), "1.25");
  EXPECT_TRUE(without.find("screen")->find("devicePixelRatio")->is_null());
  EXPECT_EQ(core::json::write_compact(*without.find("screen")->find("width")), "1536");
}

// Each stand-in the configuration uses gets the gap that makes the engine show it as native
// code; the others are left closed, so the script stays small.
TEST(ProtectionScript, OnlyTheGettersInUseGetTheirGap) {
  FingerprintConfig f = windows_identity();
  f.os_platform = launch::host_os_family() == launch::OsFamily::Mac ? "Windows" : "MacIntel";
  f.do_not_track = true;
  f.screen_width = 1440;
  f.screen_height = 900;
  const std::string gap(kStandInGap, ' ');
  const auto opened = [&](const std::string& script, const std::string& name) {
    return script.find("get " + name + gap + "()") != std::string::npos;
  };
  const auto closed = [&](const std::string& script, const std::string& name) {
    return script.find("get " + name + "()") != std::string::npos;
  };
  const auto page = protection_scripts(&f, false);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].find("__BRINDLECREST_GAP_"), std::string::npos);
  for (const char* name : {"doNotTrack", "platform", "width", "availHeight", "availTop", "isExtended"})
    EXPECT_TRUE(opened(page[0], name)) << name;
  for (const char* name : {"hardwareConcurrency", "deviceMemory", "vendor", "devicePixelRatio"})
    EXPECT_TRUE(closed(page[0], name)) << name;
  const auto worker = protection_scripts(&f, true);
  ASSERT_EQ(worker.size(), 1u);
  EXPECT_TRUE(opened(worker[0], "platform"));
  for (const char* name : {"doNotTrack", "width", "availHeight"}) EXPECT_TRUE(closed(worker[0], name)) << name;
}

TEST(ProtectionScript, SeedIgnoresSurroundingWhiteSpace) {
  FingerprintConfig a = windows_identity();
  a.audio_seed = "seed-1";
  FingerprintConfig b = a;
  b.audio_seed = "  seed-1\n";
  EXPECT_EQ(config_text(a, false), config_text(b, false));
  // FNV-1a of "seed-1".
  std::uint32_t h = 0x811c9dc5;
  for (unsigned char ch : std::string("seed-1")) h = (h ^ ch) * 16777619u;
  EXPECT_EQ(protection_config(a, false).find("noiseSeed")->as_u64(), h);
}

TEST(ProtectionScript, ScriptIsTheTemplateWithTheConfigurationSubstituted) {
  auto tmpl = protection_script_template();
  EXPECT_NE(tmpl.find("const config = __BRINDLECREST_CONFIG__;"), std::string_view::npos);
  EXPECT_TRUE(tmpl.ends_with("})();"));
  FingerprintConfig f = windows_identity();
  f.do_not_track = true;
  f.webgl_vendor = "Quote\"Vendor";
  auto scripts = protection_scripts(&f, false);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].find(kConfigPlaceholder), std::string::npos);
  EXPECT_NE(scripts[0].find("const config = " + config_text(f, false) + ";"), std::string::npos);
}

}  // namespace
}  // namespace brindlecrest::browser::guard
