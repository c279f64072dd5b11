#include "browser/guard/overrides.hpp"

#include <gtest/gtest.h>

#include "browser/cdp/json_support.hpp"
#include "browser/guard/interception.hpp"

namespace brindlecrest::browser::guard {
namespace {

std::vector<std::string> methods(const CommandList& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.method);
  return out;
}

std::shared_ptr<FingerprintGuardState> full_state() {
  auto s = std::make_shared<FingerprintGuardState>();
  FingerprintConfig f;
  f.os_platform = "Windows";
  f.screen_width = 1920;
  f.screen_height = 1080;
  f.device_scale_factor = 1;
  f.hardware_concurrency = 8;
  f.timezone_id = "  Europe/Berlin ";
  s->identity = f;
  s->page_scripts = {"page-script"};
  s->worker_scripts = {"w1", "w2"};
  s->override_user_agent = true;
  Json geo = Json::empty_object();
  geo.set("latitude", 1.0);
  geo.set("longitude", 2.0);
  geo.set("accuracy", 5000.0);
  s->geolocation = geo;
  s->device_memory_header = "8";
  return s;
}

TEST(ProtectionCommands, PageGetsEveryOverrideInOrder) {
  auto s = full_state();
  auto list = protection_commands(*s, "page", "https://a.test/");
  EXPECT_EQ(methods(list), (std::vector<std::string>{
                               "Emulation.setUserAgentOverride", "Emulation.setHardwareConcurrencyOverride",
                               "Emulation.setTimezoneOverride", "Page.enable", "Page.addScriptToEvaluateOnNewDocument",
                               "Target.setAutoAttach", "Emulation.setDeviceMetricsOverride",
                               "Emulation.setGeolocationOverride", "Fetch.enable"}));
  EXPECT_EQ(cdp::write_compact(list[1].params), "{\"hardwareConcurrency\":8}");
  EXPECT_EQ(cdp::write_compact(list[2].params), "{\"timezoneId\":\"Europe/Berlin\"}");
  EXPECT_EQ(cdp::write_compact(list[3].params), "{}");
  EXPECT_EQ(cdp::write_compact(list[4].params), "{\"source\":\"page-script\"}");
  EXPECT_EQ(cdp::write_compact(list[5].params),
            "{\"autoAttach\":true,\"flatten\":true,\"waitForDebuggerOnStart\":true}");
  EXPECT_EQ(
      cdp::write_compact(list[6].params),
      "{\"deviceScaleFactor\":1,\"height\":0,\"mobile\":false,\"screenHeight\":1080,\"screenWidth\":1920,\"width\":0}");
  EXPECT_EQ(cdp::write_compact(list[7].params), cdp::write_compact(*s->geolocation));
}

// What the browser shows by itself, or the page scripts give, gets no override: a screen of the
// identity's own, the identity's processor count, and the platform text the scripts stand in for.
TEST(ProtectionCommands, PageOverridesLeaveOutWhatIsShownOtherwise) {
  auto s = full_state();
  s->shows.screen = true;
  s->shows.concurrency = 8.0;
  s->page_platform_stood_in = true;
  auto list = protection_commands(*s, "page", "https://a.test/");
  EXPECT_EQ(methods(list), (std::vector<std::string>{"Emulation.setUserAgentOverride", "Emulation.setTimezoneOverride",
                                                     "Page.enable", "Page.addScriptToEvaluateOnNewDocument",
                                                     "Target.setAutoAttach", "Emulation.setGeolocationOverride",
                                                     "Fetch.enable"}));
  EXPECT_EQ(list[0].params.find("platform"), nullptr);
  EXPECT_NE(list[0].params.find("userAgentMetadata"), nullptr);
  // Another processor count than the identity's still gets its override.
  s->shows.concurrency = 16.0;
  EXPECT_EQ(protection_commands(*s, "page", "https://a.test/")[1].method, "Emulation.setHardwareConcurrencyOverride");
}

TEST(ProtectionCommands, ListsPerTargetKind) {
  auto full = full_state();
  auto bare = std::make_shared<FingerprintGuardState>();
  auto bare_with_memory = std::make_shared<FingerprintGuardState>();
  bare_with_memory->device_memory_header = "4";
  struct Case {
    const char* name;
    const FingerprintGuardState* state;
    const char* type;
    const char* url;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"iframe",
       full.get(),
       "iframe",
       "https://a.test/f",
       {"Emulation.setUserAgentOverride", "Emulation.setHardwareConcurrencyOverride", "Emulation.setTimezoneOverride",
        "Page.enable", "Page.addScriptToEvaluateOnNewDocument", "Target.setAutoAttach", "Fetch.enable"}},
      {"bare page", bare.get(), "page", "https://a.test/", {"Target.setAutoAttach"}},
      {"bare page, interception",
       bare_with_memory.get(),
       "page",
       "about:blank",
       {"Target.setAutoAttach", "Fetch.enable"}},
      {"worker",
       full.get(),
       "worker",
       "https://a.test/w.js",
       {"Runtime.evaluate", "Runtime.evaluate"}},
      {"service worker",
       full.get(),
       "service_worker",
       "https://a.test/sw.js",
       {"Network.setUserAgentOverride", "Runtime.evaluate", "Runtime.evaluate", "Fetch.enable"}},
      {"shared worker", bare_with_memory.get(), "shared_worker", "https://a.test/s.js", {"Fetch.enable"}},
      {"extension worker", full.get(), "service_worker", "chrome-extension://abc/sw.js", {}},
      {"devtools page", full.get(), "page", "devtools://devtools/inspector.html", {}},
      {"browser", full.get(), "browser", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(methods(protection_commands(*c.state, c.type, c.url)), c.want);
  }
}

TEST(ProtectionCommands, BlankValuesSendNothing) {
  auto s = full_state();
  s->identity->hardware_concurrency = 0;
  s->identity->timezone_id = "   ";
  s->identity->screen_width = 0;
  s->geolocation.reset();
  s->override_user_agent = false;
  s->page_scripts.clear();
  EXPECT_EQ(methods(protection_commands(*s, "page", "https://a.test/")),
            (std::vector<std::string>{"Target.setAutoAttach", "Fetch.enable"}));
}

TEST(ClassifyTarget, ByTypeAndUrl) {
  struct Case {
    const char* type;
    const char* url;
    TargetKind want;
  };
  const Case cases[] = {
      {"page", "chrome://newtab/", TargetKind::Page},
      {"page", "devtools://devtools/x", TargetKind::Skip},
      {"iframe", "https://a.test/", TargetKind::Page},
      {"worker", "chrome://x/w.js", TargetKind::Skip},
      {"shared_worker", "chrome-untrusted://x", TargetKind::Skip},
      {"service_worker", "https://a.test/sw.js", TargetKind::Worker},
      {"tab", "https://a.test/", TargetKind::Skip},
      {"other", "", TargetKind::Skip},
      {"Page", "https://a.test/", TargetKind::Skip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.url);
    EXPECT_EQ(classify_target(c.type, c.url), c.want);
  }
}

TEST(OverrideFailureMessage, NamesTheOverride) {
  const auto err = BrowserError::cdp(-32000, "nope");
  const std::string text = err.display();
  FingerprintConfig f;
  f.timezone_id = " Mars/Olympus ";
  EXPECT_EQ(override_failure_message("Emulation.setTimezoneOverride", err, &f),
            "Timezone override failed for 'Mars/Olympus': " + text);
  EXPECT_EQ(override_failure_message("Emulation.setTimezoneOverride", err, nullptr),
            "Timezone override failed for '': " + text);
  EXPECT_EQ(override_failure_message("Emulation.setUserAgentOverride", err, &f), "User-Agent override failed: " + text);
  EXPECT_EQ(override_failure_message("Emulation.setHardwareConcurrencyOverride", err, &f),
            "hardwareConcurrency override failed: " + text);
  EXPECT_EQ(override_failure_message("Page.enable", err, &f), "Page.enable failed: " + text);
}

}  // namespace
}  // namespace brindlecrest::browser::guard
