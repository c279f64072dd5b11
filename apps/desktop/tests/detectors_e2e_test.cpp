// Public fingerprint and bot detectors (fpscanner and botd, npm packages installed in
// tests/detectors) run from a loopback page in profiles the application creates and starts itself,
// each with its fingerprint guard: a profile of each system family, with a headless browser and
// with a windowed one on an X display of its own. fpscanner raises none of its flags, botd finds
// no bot. A screenshot of each page is kept under test-artifacts/.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge_client_support.hpp"
#include "browser/sync/tests/browser_driver.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"
#include "desktop_process.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

namespace brindlecrest::desktop {
namespace {

namespace fs = std::filesystem;
using brindlecrest::testing::LoopbackHttpServer;
using core::json::Value;
using desktop::testing::Process;

constexpr auto kWait = std::chrono::seconds(90);

const fs::path kPackages = fs::path(BC_SOURCE_DIR) / "tests" / "detectors" / "node_modules";

// Runs both detectors, shows their verdicts on the page and posts them back to /report?p=<name>.
// botd's monitoring call (a request to its maker) is switched off: only loopback traffic.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>detectors</title>
<style>body{font:14px monospace;margin:16px} .bad{color:#b00} .good{color:#070}</style></head>
<body><h1>detectors</h1><pre id="out">running…</pre>
<script type="module">
import FingerprintScanner from '/fpscanner.js';
import { load } from '/botd.js';
const out = {};
try {
  const fp = await new FingerprintScanner().collectFingerprint({ encrypt: false });
  const details = fp.fastBotDetectionDetails;
  out.fpscanner = {
    checks: Object.keys(details).length,
    flags: Object.keys(details).filter((k) => details[k].detected),
    fsid: fp.fsid,
  };
  // What the iframe and worker say apart from the page (the detector's context check, strict).
  const s = fp.signals;
  const page = { webdriver: s.automation.webdriver, userAgent: s.browser.userAgent, platform: s.device.platform,
                 memory: s.device.memory, cpuCount: s.device.cpuCount };
  const apart = (c) => Object.keys(page).filter((k) => c[k] !== page[k]).map((k) => k + '=' + JSON.stringify(c[k]) +
                                                                              ' page ' + JSON.stringify(page[k]));
  out.fpscanner.iframeApart = apart(s.contexts.iframe);
  out.fpscanner.workerApart = apart(s.contexts.webWorker);
} catch (e) { out.fpscanner = { error: String(e && e.stack || e) }; }
try {
  const botd = await load({ monitoring: false });
  const verdict = botd.detect();
  const each = botd.getDetections() || {};
  out.botd = {
    bot: verdict.bot,
    kind: verdict.botKind || '',
    detectors: Object.keys(each).filter((k) => each[k].bot).map((k) => k + ':' + each[k].botKind),
  };
} catch (e) { out.botd = { error: String(e && e.stack || e) }; }
out.seen = {
  userAgent: navigator.userAgent, platform: navigator.platform,
  screen: screen.width + 'x' + screen.height + ' avail ' + screen.availWidth + 'x' + screen.availHeight,
  window: innerWidth + 'x' + innerHeight, cores: navigator.hardwareConcurrency, memory: navigator.deviceMemory,
  zone: Intl.DateTimeFormat().resolvedOptions().timeZone, languages: navigator.languages.join(','),
  media: ['hover: hover', 'any-hover: hover', 'pointer: fine', 'any-pointer: fine']
           .filter((q) => matchMedia('(' + q + ')').matches).join(', '),
};
const clean = out.fpscanner.flags && out.fpscanner.flags.length === 0 && out.botd.bot === false;
const shown = document.getElementById('out');
shown.className = clean ? 'good' : 'bad';
shown.textContent = JSON.stringify(out, null, 2);
await fetch('/report' + location.search, { method: 'POST', body: JSON.stringify(out) });
</script></body></html>)";

// Serves the page and the detectors' browser bundles; keeps each profile's report.
class DetectorSite {
 public:
  DetectorSite()
      : server_([this](const std::string& req, const std::string& body) { return serve(req, body); }) {}

  std::string url(const std::string& name) const { return server_.url("/detect?p=" + name); }

  // The report the page posted for `name`, once it has come (bounded wait).
  std::optional<Value> report(const std::string& name) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kWait, [&] { return reports_.contains(name); })) return std::nullopt;
    auto parsed = core::json::parse(reports_[name]);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
  }

 private:
  static LoopbackHttpServer::Response file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {.status = 404};
    return {.body = std::string(std::istreambuf_iterator<char>(in), {}), .content_type = "text/javascript"};
  }

  LoopbackHttpServer::Response serve(const std::string& req, const std::string& body) {
    if (req.starts_with("GET /detect?")) return {.body = kPage};
    if (LoopbackHttpServer::is_get(req, "/fpscanner.js")) return file(kPackages / "fpscanner/dist/fpScanner.es.js");
    if (LoopbackHttpServer::is_get(req, "/botd.js")) return file(kPackages / "@fingerprintjs/botd/dist/botd.esm.js");
    if (req.starts_with("POST /report?p=")) {
      const auto start = std::string("POST /report?p=").size();
      std::lock_guard lock(mu_);
      reports_[req.substr(start, req.find(' ', start) - start)] = body;
      cv_.notify_all();
      return {.body = "ok", .content_type = "text/plain"};
    }
    return {.status = 404};
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> reports_;
  LoopbackHttpServer server_;
};

std::string error_of(const Value& reply) { return core::json::write_compact(reply["error"]); }

std::string strings_of(const Value& list) {
  std::string out;
  for (const auto& item : list.array_items()) out += (out.empty() ? "" : ", ") + std::string(item.as_string().value_or(""));
  return out;
}

class DetectorsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop::testing::kExe) GTEST_SKIP() << "the executable is not part of this build";
    chrome = brindlecrest::testing::chromium_binary();
    if (!chrome) GTEST_SKIP() << "no browser binary";
    if (!fs::exists(kPackages / "fpscanner") || !fs::exists(kPackages / "@fingerprintjs/botd"))
      GTEST_SKIP() << "the detectors are not installed (scripts/install-deps.sh installs tests/detectors)";
  }

  // Creates a profile of each family through the application, starts each on the detector page,
  // and checks both verdicts; `display` empty: a headless browser.
  void check_each_family(const std::string& display, const std::string& mode_name) {
    DetectorSite site;
    const fs::path data = temp / "data";
    std::vector<std::pair<std::string, std::string>> env = {
        {"BRINDLECREST_CHROME_BIN", chrome->string()}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}};
    if (brindlecrest::testing::running_as_root()) env.emplace_back("BRINDLECREST_FORCE_NO_SANDBOX", "1");
    Process app({"--headless", "--data-dir", data.string(), "--port", "0"}, env);
    const auto line = app.line_with("Open http://127.0.0.1:");
    ASSERT_TRUE(line) << app.errors();
    desktop::testing::FrontEndSession front(line->substr(line->find("http://")), kWait);
    ASSERT_TRUE(front.connected());
    // Starts on a busy machine are not turned down by admission control.
    const auto settings = front.call("cmd_get_app_settings", "{}");
    ASSERT_EQ(settings.get_bool("ok"), true) << error_of(settings);
    Value changed = settings["data"];
    changed.set("min_available_ram_mb", 0);
    changed.set("max_cpu_percent", 100.0);
    Value args = Value::empty_object();
    args.set("settings", std::move(changed));
    const auto saved = front.call("cmd_save_app_settings", core::json::write_compact(args));
    ASSERT_EQ(saved.get_bool("ok"), true) << error_of(saved);

    const fs::path artefacts = fs::path(BC_BINARY_DIR) / "test-artifacts";
    fs::create_directories(artefacts);
    for (const std::string family : {"Windows", "macOS", "Linux"}) {
      SCOPED_TRACE(family + " " + mode_name);
      const auto made =
          front.call("create_profile", R"({"req":{"name":"Detectors )" + family + R"(","os_platform":")" + family + R"("}})");
      ASSERT_EQ(made.get_bool("ok"), true) << error_of(made);
      const std::string id(made["data"].get_string("id").value_or(""));
      const auto started = front.call(
          "start_profile", R"({"profileId":")" + id + R"(","mode":"chrome","customUrl":")" + site.url(family) + R"("})");
      ASSERT_EQ(started.get_bool("ok"), true) << error_of(started) << app.errors();

      const auto report = site.report(family);
      ASSERT_TRUE(report) << "the page posted no verdict";
      const std::string seen = core::json::write_compact((*report)["seen"]);
      const auto& fp = (*report)["fpscanner"];
      EXPECT_FALSE(fp.get_string("error")) << *fp.get_string("error");
      EXPECT_EQ(fp.get_u64("checks"), 21u) << "the detector's checks changed: " << core::json::write_compact(fp);
      EXPECT_EQ(strings_of(fp["flags"]), "") << seen;
      const auto& botd = (*report)["botd"];
      EXPECT_FALSE(botd.get_string("error")) << *botd.get_string("error");
      EXPECT_EQ(botd.get_bool("bot"), false) << core::json::write_compact(botd) << " " << seen;
      std::printf("[%s %s] fpscanner flags: [%s] (%s; iframe apart: [%s]; worker apart: [%s]); botd bot=%s %s; %s\n",
                  family.c_str(), mode_name.c_str(), strings_of(fp["flags"]).c_str(),
                  std::string(fp.get_string("fsid").value_or("")).c_str(), strings_of(fp["iframeApart"]).c_str(),
                  strings_of(fp["workerApart"]).c_str(), botd.get_bool("bot") == false ? "false" : "true",
                  strings_of(botd["detectors"]).c_str(), seen.c_str());

      // The page as it stands once both have answered, for a person to look at (the only
      // browser running under the data folder).
      if (const auto target = desktop::testing::browser_of(data)) {
        core::async::Runtime runtime;
        browser::sync::testing::DrivenBrowser page(runtime, *target);
        if (page.ready()) {
          auto shot = runtime.block_on(page.page()->send("Page.captureScreenshot", Value::empty_object()));
          if (shot && *shot) {
            if (auto png = core::base64_decode((**shot).get_string("data").value_or(""))) {
              std::ofstream(artefacts / ("detectors-" + family + "-" + mode_name + ".png"), std::ios::binary)
                  .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
            }
          }
        }
      }
      const auto stopped = front.call("stop_profile", R"({"profileId":")" + id + R"("})");
      EXPECT_EQ(stopped.get_bool("ok"), true) << error_of(stopped);
    }
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(std::chrono::seconds(60)), 0) << app.errors();
  }

  std::optional<fs::path> chrome;
  brindlecrest::testing::TempDir temp;
};

TEST_F(DetectorsE2e, HeadlessProfilesOfEachFamilyRaiseNoFlagAndAreNoBot) { check_each_family("", "headless"); }

TEST_F(DetectorsE2e, WindowedProfilesOfEachFamilyRaiseNoFlagAndAreNoBot) {
  brindlecrest::testing::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "no X server";
  check_each_family(display.name(), "windowed");
}

}  // namespace
}  // namespace brindlecrest::desktop
