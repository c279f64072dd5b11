#include "browser/guard/fingerprint_guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "browser/cdp/json_support.hpp"
#include "browser/cdp/tests/run_support.hpp"
#include "browser/guard/event_pump.hpp"
#include "browser/guard/overrides.hpp"
#include "browser/guard/protection_script.hpp"
#include "browser/guard/tests/context_support.hpp"
#include "core/async/notify.hpp"
#include "browser/launch/host_platform.hpp"
#include "browser/launch/tests/launch_support.hpp"
#include "browser/launch/launcher.hpp"
#include "platform/tests/xvfb_server.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::browser::guard {
namespace {

using namespace std::chrono_literals;
using cdp::testing::run;

// Windowed browsers show on a private X server without a GPU; headless ones ignore it.
const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new platform::testing::XvfbServer);

// Serves the fixture folder on 127.0.0.1 and keeps the headers of every request.
class FixtureServer {
 public:
  FixtureServer() : http_([this](const std::string& req) { return answer(req); }) {}
  std::string url(std::string_view path) const { return http_.url(std::string(path)); }
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  using Http = brindlecrest::testing::LoopbackHttpServer;

  Http::Response answer(const std::string& req) {
    std::istringstream in(req);
    std::string method, path, line;
    in >> method >> path;
    Http::Response r;
    if (!path.starts_with("/")) {
      r.status = 404;
      return r;
    }
    std::getline(in, line);
    std::map<std::string, std::string> headers;
    while (std::getline(in, line)) {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      headers[name] = value;
    }
    {
      std::lock_guard lock(mu_);
      requests_.emplace_back(path, headers);
    }
    std::string name = path.substr(1, path.find('?') == std::string::npos ? std::string::npos : path.find('?') - 1);
    std::ifstream file(std::string(BC_GUARD_FIXTURES) + "/" + name, std::ios::binary);
    r.status = file ? 200 : 404;
    r.body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    r.content_type = name.ends_with(".js") ? "text/javascript" : "text/html; charset=utf-8";
    r.extra_headers = "Cache-Control: no-store\r\n";
    return r;
  }

  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> requests_;
  Http http_;  // last: its thread stops before the state it records into goes
};

FingerprintConfig identity() {
  FingerprintConfig f = launch::generate_fingerprint(0x5eed'1234'5678ULL, "Windows", 120);
  f.screen_width = 1920;
  f.screen_height = 1080;
  f.device_scale_factor = 1;
  f.hardware_concurrency = 6;
  f.device_memory_gb = 8;
  f.timezone_id = "Asia/Tokyo";
  f.locale = "de-DE";
  f.languages = {"de-DE", "de"};
  f.webgl_vendor = "Google Inc. (Intel)";
  f.webgl_renderer = "ANGLE (Intel, Intel(R) UHD Graphics 630 Direct3D11 vs_5_0 ps_5_0, D3D11)";
  f.audio_seed = "guard-test";
  f.do_not_track = false;
  // Made by hand: the system follows the noise seed, and the family the tests give it.
  f.system.reset();
  return f;
}

std::filesystem::path chromium_binary_dir() {
  auto bin = brindlecrest::testing::chromium_binary();
  return bin ? std::filesystem::canonical(*bin).parent_path() : std::filesystem::path();
}

// A browser on a debug port that is confirmed to be its own; headless unless asked for a window.
core::Result<launch::testing::OwnedLaunch, BrowserError> launch_browser(const brindlecrest::testing::TempDir& dir,
                                                                        std::optional<FingerprintConfig> fp,
                                                                        bool headless = true) {
  launch::ChromiumLauncher launcher;
  return launch::testing::launch_owned(launcher, [&] {
    auto s = launch::testing::headless_test_settings(dir.path(), "guard-profile");
    s.fingerprint = fp;
    s.headless = headless;
    s.extra_args.emplace_back("--disable-quic");
    return s;
  });
}

std::string text_of(const Json* v) {
  if (v == nullptr) return "(absent)";
  if (const std::string* s = cdp::string_of(v)) return *s;
  return cdp::write_compact(*v);
}

// A page opened on a reading connection of our own, as a site's automation would not have:
// created straight at its address, as a tool or a typed address opens it, so its first request
// and its document must already show the identity.
class ProbePage {
 public:
  static core::Result<ProbePage, BrowserError> open(std::uint16_t port, const std::string& url) {
    auto reader = run(CdpClient::connect_browser(port, 10));
    if (!reader) return core::Err(reader.error());
    auto created = run((*reader)->send("Target.createTarget", cdp::make_object({{"url", url}})));
    if (!created) return core::Err(created.error());
    auto attached = run((*reader)->send("Target.attachToTarget",
                                        cdp::make_object({{"targetId", *cdp::string_of(created->find("targetId"))},
                                                          {"flatten", cdp::make_bool(true)}})));
    if (!attached) return core::Err(attached.error());
    ProbePage p;
    p.client_ = *reader;
    p.page_ = p.client_->with_session(*cdp::string_of(attached->find("sessionId")));
    return p;
  }
  ProbePage(ProbePage&&) = default;
  ~ProbePage() {
    if (client_) client_->shutdown();
  }

  std::optional<Json> evaluate(const std::string& expr, bool gesture = false) const {
    Json p = cdp::make_object(
        {{"expression", expr}, {"returnByValue", cdp::make_bool(true)}, {"awaitPromise", cdp::make_bool(true)}});
    if (gesture) p.set("userGesture", true);
    auto r = run(page_->send("Runtime.evaluate", std::move(p)));
    if (!r) return std::nullopt;
    const Json* result = r->find("result");
    const Json* value = result ? result->find("value") : nullptr;
    return value ? std::optional<Json>(*value) : std::nullopt;
  }
  // The kind DevTools gives the value of `expr` ("proxy" for a Proxy), left in the page.
  std::string subtype_of(const std::string& expr) const {
    auto r = run(page_->send("Runtime.evaluate", cdp::make_object({{"expression", expr}})));
    const Json* result = r ? r->find("result") : nullptr;
    return text_of(result ? result->find("subtype") : nullptr);
  }
  // The page reports asynchronously (frames, workers, a popup): polls its window.__results until
  // it holds `count` entries.
  std::optional<Json> results(std::size_t count) const {
    for (int i = 0; i < 100; ++i) {
      auto n = evaluate("window.__results && document.readyState === 'complete' ? 1 : 0");
      if (n && n->as_u64() == 1u) break;
      std::this_thread::sleep_for(100ms);
    }
    for (int i = 0; i < 150; ++i) {
      auto text = evaluate("JSON.stringify(window.__results)");
      auto parsed = text ? cdp::parse_json_text(*cdp::string_of(&*text)) : std::nullopt;
      if (parsed && parsed->array_items().size() >= count) return parsed;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

 private:
  ProbePage() = default;
  std::shared_ptr<CdpClient> client_;
  std::shared_ptr<CdpClient> page_;
};

using testing::context_sessions;
using testing::getters_not_the_browsers;

// One identity of each family, with the screen its system shows and a Do Not Track of its own.
struct FamilyCase {
  const char* name;
  const char* os_platform;
  std::uint32_t width, height;
  proto::InstalledSystem system;
  bool do_not_track;
  const char* work_area;  // "left,top widthxheight" as pages read it
  const char* pixel_ratio;
};
const FamilyCase kFamilies[] = {
    // A PC scaled to 125 %: a ratio of its own, which a window is drawn at too.
    {"windows", "Win32", 1536, 864, {"15.0.0", 0, 48, 1.25}, true, "0,0 1536x816", "1.25"},
    {"macos", "MacIntel", 1440, 900, {"14.6.1", 25, 25, 1}, false, "0,25 1440x875", "1"},
    {"linux", "Linux", 1600, 900, {"6.5.0", 0, 0, 1}, true, "0,0 1600x900", "1"},
};

FingerprintConfig family_identity(const FamilyCase& c) {
  FingerprintConfig f = identity();
  f.os_platform = c.os_platform;
  f.screen_width = c.width;
  f.screen_height = c.height;
  f.system = c.system;
  f.do_not_track = c.do_not_track;
  return f;
}

// Every kind of context a site reads the identity in (the page, a frame of its own site, one of
// another site in its own process, a popup, and dedicated, shared and service workers) shows the
// same identity, and so does every request they make: user agent, client hints, platform, screen
// with its work area, Do Not Track, language.
TEST(GuardChromium, EveryContextShowsTheIdentity) {
  BC_REQUIRE_CHROMIUM();
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  for (const bool headless : {true, false}) {
    for (const auto& family : kFamilies) {
      // A window shows the real screen; one family is enough to see the frames take the identity's.
      if (!headless && std::string_view(family.name) != "windows") continue;
      SCOPED_TRACE(std::string(family.name) + (headless ? " headless" : " windowed"));
      FixtureServer server;
      brindlecrest::testing::TempDir dir;
      const FingerprintConfig fp = family_identity(family);
      const auto os = launch::os_family(&fp);

      auto launched = launch_browser(dir, fp, headless);
      ASSERT_TRUE(launched) << launched.error().display();
      const std::uint16_t port = launched->port;
      // As the process manager attaches it: told what the launch made the browser show itself.
      GuardOptions options;
      options.native_do_not_track = launched->launched.shows_do_not_track;
      auto guard = run(FingerprintGuard::attach_at_launch(port, fp, std::make_shared<ProtectionScriptProvider>(),
                                                          headless, options));
      ASSERT_TRUE(guard) << guard.error().display();

      auto page = ProbePage::open(port, server.url("/contexts.html"));
      ASSERT_TRUE(page) << page.error().display();
      (void)page->results(0);
      (void)page->evaluate("openPopup() ? 1 : 0", true);
      std::optional<Json> results = page->results(8);

      const auto& ua = guard->user_agent;
      std::string brands;
      for (const auto& b : ua.brands) brands += (brands.empty() ? "" : ",") + b.brand + "/" + b.version;
      const std::string ua_platform(launch::client_hints_platform(os));

      std::vector<std::string> problems;
      auto check_values = [&](const std::string& context, const Json& v) {
        auto expect = [&](std::string_view key, const std::string& want) {
          std::string got = text_of(v.find(key));
          if (got != want) problems.push_back(context + ": " + std::string(key) + " is " + got + ", want " + want);
        };
        if (v.find("error")) {
          problems.push_back(context + ": " + text_of(v.find("error")));
          return;
        }
        expect("userAgent", ua.user_agent);
        expect("brands", brands);
        expect("uaPlatform", ua_platform);
        expect("platform", std::string(launch::os_navigator_platform(os)));
        expect("hardwareConcurrency", "6");
        expect("deviceMemory", "8");
        expect("language", fp.locale);
        expect("timeZone", fp.timezone_id);
        expect("dateOffset", "-540");
        expect("webdriver", "false");
        if (v.find("webglVendor") && !v.find("webglVendor")->is_null()) {
          expect("webglVendor", fp.webgl_vendor);
          expect("webglRenderer", fp.webgl_renderer);
        } else {
          problems.push_back(context + ": WebGL unavailable");
        }
        if (v.find("screenWidth")) {
          expect("screenWidth", std::to_string(family.width));
          expect("screenHeight", std::to_string(family.height));
          expect("devicePixelRatio", family.pixel_ratio);
          expect("workArea", family.work_area);
          expect("doNotTrack", family.do_not_track ? "1" : "null");
        }
        if (const Json* list = v.find("problems")) {
          for (const auto& p : list->array_items()) problems.push_back(context + ": " + text_of(&p));
        }
      };

      // Where the browser shows the identity's value itself, every context reads it through the
      // browser's own getter: headless, only another family's platform text is stood in for (no
      // DevTools override reaches workers, and a page reads an overridden one faster than the
      // browser's own); a window shows the real screen, whose work area the emulated screen of a
      // top-level page leaves whole, and which frames see unemulated.
      {
        auto reader = run(CdpClient::connect_browser(port, 10));
        ASSERT_TRUE(reader) << reader.error().display();
        const auto sessions = context_sessions(*reader, server.url("/contexts.html"), "/other_site.html");
        const bool foreign = os != launch::host_os_family();
        std::set<std::string> platform;
        if (foreign) platform.insert("platform");
        std::map<std::string, std::set<std::string>> want;
        for (const char* c : {"window", "frame", "worker", "shared_worker", "service_worker"}) want[c] = platform;
        // (The test's X server has one screen, so isExtended is false as the identity's is.)
        if (!headless) {
          want["window"].insert("availHeight");
          want["frame"].insert({"width", "height", "availWidth", "availHeight", "availTop", "availLeft"});
        }
        std::map<std::string, std::set<std::string>> got;
        for (const auto& [context, session] : sessions)
          got[context] = getters_not_the_browsers(session, context == "window" || context == "frame");
        EXPECT_EQ(got, want);
        (*reader)->shutdown();
      }

      std::set<std::string> seen;
      if (!results) problems.push_back("the page did not report all eight contexts");
      for (const auto& entry : results ? results->array_items() : std::vector<Json>{}) {
        const std::string context = text_of(entry.find("context"));
        seen.insert(context);
        check_values(context, *entry.find("values"));
      }
      for (const char* context :
           {"main", "iframe", "srcdoc", "other_site", "popup", "worker", "shared_worker", "service_worker"}) {
        if (!seen.contains(context)) problems.push_back(std::string(context) + ": never reported");
      }

      for (const auto& [path, headers] : server.requests()) {
        auto header = [&](const char* name) {
          auto it = headers.find(name);
          return it == headers.end() ? std::string("(absent)") : it->second;
        };
        if (header("user-agent") != ua.user_agent) problems.push_back(path + ": User-Agent " + header("user-agent"));
        // Chromium sends no UA client hints on worker script fetches nor on requests made from a
        // worker, overridden or not; where it sends them they must be the identity's.
        const bool from_worker = path.find("worker.js") != std::string::npos || path.find("from=") != std::string::npos;
        const bool hints_absent =
            headers.find("sec-ch-ua") == headers.end() && headers.find("sec-ch-ua-platform") == headers.end();
        if (!(from_worker && hints_absent)) {
          for (const auto& b : ua.brands) {
            if (header("sec-ch-ua").find("\"" + b.brand + "\";v=\"" + b.version + "\"") == std::string::npos) {
              problems.push_back(path + ": Sec-CH-UA " + header("sec-ch-ua"));
              break;
            }
          }
          if (header("sec-ch-ua-platform") != "\"" + ua_platform + "\"")
            problems.push_back(path + ": Sec-CH-UA-Platform " + header("sec-ch-ua-platform"));
        }
        if (header("dnt") != (family.do_not_track ? "1" : "(absent)")) problems.push_back(path + ": DNT " + header("dnt"));
        if (!header("accept-language").starts_with(fp.locale))
          problems.push_back(path + ": Accept-Language " + header("accept-language"));
      }

      // What this browser install cannot do, printed apart and not failed: without the locale
      // packs next to the binary the browser cannot take the identity's interface language from
      // the environment and stays on en-US.
      std::vector<std::string_view> known;
      const auto locale_pack = chromium_binary_dir() / "locales" / (fp.locale.substr(0, 2) + ".pak");
      if (!std::filesystem::exists(locale_pack)) known = {": language is ", ": Accept-Language "};
      std::vector<std::string> gaps;
      std::erase_if(problems, [&](const std::string& p) {
        for (auto k : known) {
          if (p.find(k) != std::string::npos) {
            gaps.push_back(p);
            return true;
          }
        }
        return false;
      });
      std::cout << "identity inconsistencies (" << problems.size() << "):\n";
      for (const auto& p : problems) std::cout << "  " << p << "\n";
      std::cout << "known gaps of this browser (" << gaps.size() << "):\n";
      for (const auto& p : gaps) std::cout << "  " << p << "\n";
      EXPECT_TRUE(problems.empty());

      run(guard->shutdown());
      launched->launched.process.kill();
    }
  }
}

// Lie detectors ask replaced functions what only a wrapper answers differently: toString's errors
// and their stacks, and prototype cycles. A guarded browser must answer every probe, on every
// replaced function and on untouched ones, in a window, a frame and a worker, exactly as a plain
// browser of the same build does, and still show the identity.
TEST(GuardChromium, ReplacedFunctionsAnswerLieProbesAsTheBrowsersOwn) {
  BC_REQUIRE_CHROMIUM();
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  FixtureServer server;
  FingerprintConfig fp = identity();
  fp.do_not_track = true;
  // The usual headless start, and a window started without the identity, where every getter the
  // guard can change is stood in for: the real screen in frames, the machine, Do Not Track.
  for (const bool headless : {true, false}) {
  SCOPED_TRACE(headless ? "headless" : "windowed, no identity at launch");
  auto probe = [&](bool guarded) -> std::map<std::string, Json> {
    brindlecrest::testing::TempDir dir;
    const bool at_launch = guarded && headless;
    auto launched = launch_browser(dir, at_launch ? std::optional<FingerprintConfig>(fp) : std::nullopt, headless);
    EXPECT_TRUE(launched) << launched.error().display();
    if (!launched) return {};
    std::optional<FingerprintGuard> guard;
    if (guarded) {
      auto attached = run(FingerprintGuard::attach_at_launch(launched->port, fp,
                                                             std::make_shared<ProtectionScriptProvider>(), headless));
      EXPECT_TRUE(attached) << attached.error().display();
      if (attached) guard.emplace(std::move(*attached));
    }
    std::map<std::string, Json> contexts;
    if (auto page = ProbePage::open(launched->port, server.url("/lies.html"))) {
      auto results = page->results(3);
      EXPECT_TRUE(results) << (guarded ? "guarded" : "plain") << " page did not report three contexts";
      for (const auto& entry : results ? results->array_items() : std::vector<Json>{})
        contexts.emplace(text_of(entry.find("context")), entry);
    }
    if (guard) run(guard->shutdown());
    launched->launched.process.kill();
    return contexts;
  };
  const auto plain = probe(false);
  const auto guarded = probe(true);

  std::vector<std::string> lies;
  std::size_t asked = 0;
  for (const char* context : {"main", "iframe", "worker"}) {
    auto p = plain.find(context);
    auto g = guarded.find(context);
    if (p == plain.end() || g == guarded.end()) {
      lies.push_back(std::string(context) + ": not reported");
      continue;
    }
    const Json& native = *p->second.find("probes");
    const Json& shown = *g->second.find("probes");
    for (const auto& [name, answer] : native.object_members()) {
      ++asked;
      const std::string want = text_of(&answer), got = text_of(shown.find(name));
      if (got != want)
        lies.push_back(std::string(context) + " " + name + ":\n    native: " + want + "\n    guarded: " + got);
    }
    const Json& values = *g->second.find("values");
    auto expect = [&](const char* key, const std::string& want) {
      if (text_of(values.find(key)) != want)
        lies.push_back(std::string(context) + " shows " + key + " " + text_of(values.find(key)) + ", want " + want);
    };
    expect("hardwareConcurrency", "6");
    expect("deviceMemory", "8");
    expect("webglRenderer", fp.webgl_renderer);
    if (std::string_view(context) != "worker") expect("screenWidth", "1920");
  }
  std::cout << asked << " probes asked, " << lies.size() << " answered otherwise\n";
  for (std::size_t i = 0; i < lies.size() && i < 40; ++i) std::cout << "  " << lies[i] << "\n";
  EXPECT_GT(asked, 3u * 400u);
  EXPECT_TRUE(lies.empty());
  }
}

// Where the launch makes the browser see the identity's machine, its memory (pages and workers)
// and processor count (workers; pages take a DevTools override) are read through the browser's
// own getters, and are the identity's. A browser started without that (no identity at launch)
// shows them through stand-ins.
TEST(GuardChromium, MachineValuesAreReadThroughTheBrowsersOwnGetters) {
  BC_REQUIRE_CHROMIUM();
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  const FingerprintConfig fp = identity();
  for (const bool identity_at_launch : {true, false}) {
    SCOPED_TRACE(identity_at_launch ? "identity at launch" : "no identity at launch");
    FixtureServer server;
    brindlecrest::testing::TempDir dir;
    auto launched = launch_browser(dir, identity_at_launch ? std::optional<FingerprintConfig>(fp) : std::nullopt);
    ASSERT_TRUE(launched) << launched.error().display();
    auto guard =
        run(FingerprintGuard::attach_at_launch(launched->port, fp, std::make_shared<ProtectionScriptProvider>(), true));
    ASSERT_TRUE(guard) << guard.error().display();
    auto page = ProbePage::open(launched->port, server.url("/contexts.html"));
    ASSERT_TRUE(page) << page.error().display();
    auto results = page->results(7);
    ASSERT_TRUE(results) << "the page did not report its contexts";
    for (const auto& entry : results->array_items()) {
      const Json& v = *entry.find("values");
      EXPECT_EQ(text_of(v.find("deviceMemory")) + " GB, " + text_of(v.find("hardwareConcurrency")) + " cores",
                "8 GB, 6 cores")
          << text_of(entry.find("context"));
    }
    auto reader = run(CdpClient::connect_browser(launched->port, 10));
    ASSERT_TRUE(reader) << reader.error().display();
    const auto sessions = context_sessions(*reader, server.url("/contexts.html"), "/other_site.html");
    std::map<std::string, std::set<std::string>> got;
    for (const char* context : {"window", "worker", "service_worker"}) {
      auto it = sessions.find(context);
      ASSERT_NE(it, sessions.end()) << context;
      std::set<std::string> machine;
      for (const auto& name : getters_not_the_browsers(it->second, std::string_view(context) == "window"))
        if (name == "deviceMemory" || name == "hardwareConcurrency") machine.insert(name);
      got[context] = machine;
    }
    const std::set<std::string> none, memory{"deviceMemory"}, both{"deviceMemory", "hardwareConcurrency"};
    if (identity_at_launch) {
      EXPECT_EQ(got, (std::map<std::string, std::set<std::string>>{
                         {"window", none}, {"worker", none}, {"service_worker", none}}));
    } else {
      EXPECT_EQ(got, (std::map<std::string, std::set<std::string>>{
                         {"window", memory}, {"worker", both}, {"service_worker", both}}));
    }
    (*reader)->shutdown();
    run(guard->shutdown());
    launched->launched.process.kill();
  }
}

// What each context of the fixture page (main, its three frames, its three workers; the popup
// needs a gesture) shows of a guarded identity, one line per context made by `line`, sorted.
std::vector<std::string> guarded_contexts(const FingerprintConfig& fp, bool headless,
                                          const std::function<std::string(const Json&)>& line) {
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  FixtureServer server;
  brindlecrest::testing::TempDir dir;
  std::vector<std::string> seen;
  auto launched = launch_browser(dir, fp, headless);
  EXPECT_TRUE(launched) << launched.error().display();
  if (!launched) return seen;
  auto guard = run(
      FingerprintGuard::attach_at_launch(launched->port, fp, std::make_shared<ProtectionScriptProvider>(), headless));
  EXPECT_TRUE(guard) << guard.error().display();
  if (guard) {
    auto page = ProbePage::open(launched->port, server.url("/contexts.html"));
    EXPECT_TRUE(page) << page.error().display();
    auto results = page ? page->results(7) : std::nullopt;
    EXPECT_TRUE(results) << "the page did not report seven contexts";
    for (const auto& entry : results ? results->array_items() : std::vector<Json>{})
      seen.push_back(text_of(entry.find("context")) + ": " + line(*entry.find("values")));
    run(guard->shutdown());
  }
  launched->launched.process.kill();
  std::sort(seen.begin(), seen.end());
  return seen;
}

// A window on a machine without a GPU (the X server here has none) still has the WebGL a headless
// browser has, so the page, its frames and its workers all show the identity's GPU.
TEST(GuardChromium, WindowWithoutGpuShowsTheIdentityGpuEverywhere) {
  BC_REQUIRE_CHROMIUM();
  const FingerprintConfig fp = identity();
  const auto seen = guarded_contexts(fp, false, [](const Json& v) {
    return text_of(v.find("webglVendor")) + " / " + text_of(v.find("webglRenderer"));
  });
  const std::string gpu = fp.webgl_vendor + " / " + fp.webgl_renderer;
  EXPECT_EQ(seen, (std::vector<std::string>{"iframe: " + gpu, "main: " + gpu, "other_site: " + gpu,
                                            "service_worker: " + gpu, "shared_worker: " + gpu, "srcdoc: " + gpu,
                                            "worker: " + gpu}));
}

// A macOS identity on an Apple chip is an ARM machine with a Retina screen and eight cores, in
// the page, its frames and its workers alike.
TEST(GuardChromium, AppleSiliconIdentityShowsArmRetinaAndEightCores) {
  BC_REQUIRE_CHROMIUM();
  const FingerprintConfig fp = launch::generate_fingerprint(static_cast<unsigned __int128>(2) << 16, "macOS", 120);
  ASSERT_NE(fp.webgl_renderer.find("Apple M1,"), std::string::npos) << fp.webgl_renderer;
  ASSERT_EQ(launch::pixel_ratio(fp), 2.0);
  const auto seen = guarded_contexts(fp, true, [](const Json& v) {
    std::string line = text_of(v.find("architecture")) + " " + text_of(v.find("bitness")) + " cores " +
                       text_of(v.find("hardwareConcurrency")) + " " + text_of(v.find("webglRenderer"));
    if (v.find("devicePixelRatio")) line += " ratio " + text_of(v.find("devicePixelRatio"));
    return line;
  });
  const std::string gpu = fp.webgl_renderer;
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "iframe: arm 64 cores 8 " + gpu + " ratio 2",
                      "main: arm 64 cores 8 " + gpu + " ratio 2",
                      "other_site: arm 64 cores 8 " + gpu + " ratio 2",
                      "service_worker: arm 64 cores 8 " + gpu,
                      "shared_worker: arm 64 cores 8 " + gpu,
                      "srcdoc: arm 64 cores 8 " + gpu + " ratio 2",
                      "worker: arm 64 cores 8 " + gpu,
                  }));
}

// A headless browser shows the identity's screen, its window fills that screen's work area as a
// maximised window would, and pages get the identity's languages.
TEST(GuardChromium, HeadlessScreenWindowAndLanguagesFollowTheIdentity) {
  BC_REQUIRE_CHROMIUM();
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  struct Case {
    const char* os_platform;
    std::uint32_t width, height;
    std::optional<proto::InstalledSystem> system;
    std::string screen;
  };
  const Case cases[] = {
      // This identity runs Windows 11, whose taskbar is 48 pixels high.
      {"Win32", 1920, 1080, std::nullopt, "screen 1920x1080 avail 1920x1032+0 window 1920x1032 ratio 1 media true"},
      {"MacIntel", 1440, 900, std::nullopt, "screen 1440x900 avail 1440x875+25 window 1440x875 ratio 1 media true"},
      // A 1080p laptop at Windows' 125 %, and a MacBook Pro with the Dock shown.
      {"Win32", 1536, 864, proto::InstalledSystem{"15.0.0", 0, 48, 1.25},
       "screen 1536x864 avail 1536x816+0 window 1536x816 ratio 1.25 media true"},
      {"MacIntel", 1512, 982, proto::InstalledSystem{"15.7.0", 25, 95, 2},
       "screen 1512x982 avail 1512x887+25 window 1512x887 ratio 2 media true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    FixtureServer server;
    brindlecrest::testing::TempDir dir;
    FingerprintConfig fp = identity();
    fp.os_platform = c.os_platform;
    fp.screen_width = c.width;
    fp.screen_height = c.height;
    fp.system = c.system;
    if (c.system && c.system->pixel_ratio == 2) {
      fp.webgl_vendor = "Google Inc. (Apple)";
      fp.webgl_renderer = "ANGLE (Apple, ANGLE Metal Renderer: Apple M3 Pro, Unspecified Version)";
      fp.hardware_concurrency = 12;
    }
    auto launched = launch_browser(dir, fp);
    ASSERT_TRUE(launched) << launched.error().display();
    auto guard =
        run(FingerprintGuard::attach_at_launch(launched->port, fp, std::make_shared<ProtectionScriptProvider>(), true));
    ASSERT_TRUE(guard) << guard.error().display();

    auto page = run(CdpClient::discover_page_target(launched->port, 10));
    ASSERT_TRUE(page) << page.error().display();
    // A plain text document: a page of the fixtures would start scripts of its own.
    const std::string url = server.url("/probe.js?languages");
    ASSERT_TRUE(run((*page)->send("Page.navigate", cdp::make_object({{"url", url}}))));
    auto evaluate = [&](const std::string& expr) {
      auto r = run((*page)->send("Runtime.evaluate",
                                 cdp::make_object({{"expression", expr}, {"returnByValue", cdp::make_bool(true)}})));
      const Json* result = r ? r->find("result") : nullptr;
      return text_of(result ? result->find("value") : nullptr);
    };
    for (int i = 0; i < 100 && evaluate("location.pathname + ' ' + document.readyState") != "/probe.js complete"; ++i)
      std::this_thread::sleep_for(100ms);
    // The media queries agree with the ratio and the screen.
    EXPECT_EQ(evaluate("`screen ${screen.width}x${screen.height} avail ${screen.availWidth}x${screen.availHeight}+"
                       "${screen.availTop} window ${outerWidth}x${outerHeight} ratio ${devicePixelRatio} media ${"
                       "matchMedia(`(resolution: ${devicePixelRatio}dppx) and (device-width: ${screen.width}px) and "
                       "(device-height: ${screen.height}px)`).matches}`"),
              c.screen);
    EXPECT_EQ(evaluate("navigator.languages.join(',')"), "de-DE,de");
    std::string accept_language = "(no request)";
    for (const auto& [path, headers] : server.requests()) {
      if (path != "/probe.js?languages") continue;
      auto it = headers.find("accept-language");
      accept_language = it == headers.end() ? "(absent)" : it->second;
    }
    EXPECT_TRUE(accept_language.starts_with("de-DE,de")) << accept_language;

    (*page)->shutdown();
    run(guard->shutdown());
    launched->launched.process.kill();
  }
}

// The exit's position is looked up beside the browser's start. A lookup that outlasts the rest of
// the attach (a slow service, its limit) must not hold the start: the guard attaches without it,
// geolocation denied meanwhile as with no position, and moves every page to the position once it
// is known, the pages set up before it included.
TEST(GuardChromium, AttachGoesOnWhileTheExitPositionIsLookedUp) {
  BC_REQUIRE_CHROMIUM();
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  FixtureServer server;
  brindlecrest::testing::TempDir dir;
  const FingerprintConfig fp = identity();
  auto launched = launch_browser(dir, fp);
  ASSERT_TRUE(launched) << launched.error().display();

  auto answer = std::make_shared<core::async::Notify>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  GuardOptions options;
  options.probes.exit_position = [answer, answered]() -> boost::asio::awaitable<std::optional<Json>> {
    co_await answer->notified();
    answered->store(true);
    co_return geolocation_override(true, 35.5, 139.25);
  };
  auto attaching = cdp::testing::runtime().spawn(FingerprintGuard::attach_at_launch(
      launched->port, fp, std::make_shared<ProtectionScriptProvider>(), true, options));
  for (int i = 0; i < 600 && !attaching.is_finished(); ++i) std::this_thread::sleep_for(50ms);
  const bool attached_first = attaching.is_finished();
  if (!attached_first) answer->notify_one();
  auto guard = attaching.join_blocking();
  ASSERT_TRUE(attached_first) << "the attach waited for the exit position";
  ASSERT_TRUE(guard && *guard) << (guard && !*guard ? guard->error().display() : "attach did not end");
  EXPECT_FALSE(answered->load());
  EXPECT_FALSE((*guard)->geolocation);

  // The browser's first page, set up by the attach before the position was known.
  auto first = run(CdpClient::discover_page_target(launched->port, 10));
  ASSERT_TRUE(first) << first.error().display();
  auto evaluate = [&](const std::string& expr) {
    auto r = run((*first)->send("Runtime.evaluate", cdp::make_object({{"expression", expr},
                                                                      {"returnByValue", cdp::make_bool(true)},
                                                                      {"awaitPromise", cdp::make_bool(true)}})));
    const Json* result = r ? r->find("result") : nullptr;
    return text_of(result ? result->find("value") : nullptr);
  };
  auto go = [&](const std::string& query) {
    ASSERT_TRUE(run((*first)->send("Page.navigate", cdp::make_object({{"url", server.url("/frame.html?" + query)}}))));
    for (int i = 0; i < 200 && evaluate("location.search + ' ' + document.readyState") != "?" + query + " complete"; ++i)
      std::this_thread::sleep_for(50ms);
  };
  const std::string permission = "navigator.permissions.query({name: 'geolocation'}).then((s) => s.state)";
  go("pending");
  EXPECT_EQ(evaluate(permission), "denied");

  answer->notify_one();
  std::string state;
  for (int i = 0; i < 200 && (state = evaluate(permission)) != "prompt"; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(state, "prompt");
  EXPECT_EQ(cdp::write_compact((*guard)->latest_geolocation().value_or(Json())),
            cdp::write_compact(*geolocation_override(true, 35.5, 139.25)));

  // Granted as a user would grant it, the first page and a page opened afterwards are at the
  // exit's position.
  auto reader = run(CdpClient::connect_browser(launched->port, 10));
  ASSERT_TRUE(reader) << reader.error().display();
  ASSERT_TRUE(run((*reader)->send("Browser.grantPermissions",
                                  cdp::make_object({{"permissions", *cdp::parse_json_text(R"(["geolocation"])")}}))));
  const std::string where =
      "new Promise((done) => navigator.geolocation.getCurrentPosition("
      "(p) => done(p.coords.latitude + ',' + p.coords.longitude), (e) => done('error ' + e.code), {timeout: 10000}))";
  go("known");
  EXPECT_EQ(evaluate(where), "35.5,139.25");
  auto after = ProbePage::open(launched->port, server.url("/frame.html?after"));
  ASSERT_TRUE(after) << after.error().display();
  std::optional<Json> there;
  for (int i = 0; i < 200; ++i) {
    auto loaded = after->evaluate("document.readyState");
    if (loaded && text_of(&*loaded) == "complete" && (there = after->evaluate(where))) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(there ? text_of(&*there) : "(nothing)", "35.5,139.25");

  (*first)->shutdown();
  (*reader)->shutdown();
  run((*guard)->shutdown());
  launched->launched.process.kill();
}

// After lost events the guard sets up the targets it never saw on a session of its own: resuming
// there must release a target that waits on the session whose events were lost.
TEST(GuardChromium, FreshSessionReleasesATargetPausedOnALostOne) {
  BC_REQUIRE_CHROMIUM();
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  FixtureServer server;
  brindlecrest::testing::TempDir dir;
  auto launched = launch_browser(dir, std::nullopt);
  ASSERT_TRUE(launched) << launched.error().display();
  const std::uint16_t port = launched->port;

  // The connection whose events get lost: it pauses every new target and never resumes the popup.
  auto lost = run(CdpClient::connect_browser(port, 40));
  ASSERT_TRUE(lost) << lost.error().display();
  auto events = (*lost)->subscribe();
  ASSERT_TRUE(run((*lost)->send("Target.setAutoAttach", auto_attach_params())));
  auto next_attached = [&](std::string_view type) -> std::optional<AttachedTarget> {
    for (int i = 0; i < 100; ++i) {
      while (auto e = events.try_recv()) {
        if (auto t = parse_attached_target(*e); t && t->target_type == type && t->waiting_for_debugger) return t;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  };
  auto created = run((*lost)->send("Target.createTarget", cdp::make_object({{"url", "about:blank"}})));
  ASSERT_TRUE(created) << created.error().display();
  auto opener = next_attached("page");
  ASSERT_TRUE(opener);
  auto opener_session = (*lost)->with_session(opener->session_id);
  ASSERT_TRUE(run(opener_session->send("Target.setAutoAttach", auto_attach_params())));
  ASSERT_TRUE(run(opener_session->send("Runtime.runIfWaitingForDebugger", Json::empty_object())));
  // window.open answers only once the popup runs, so the call is not awaited here.
  const std::string popup_url = server.url("/frame.html?popup");
  auto opening = cdp::testing::runtime().spawn(opener_session->send(
      "Runtime.evaluate",
      cdp::make_object({{"expression", "window.open('" + popup_url + "', 'p', 'width=300,height=200') ? 1 : 0"},
                        {"userGesture", cdp::make_bool(true)}})));
  auto popup = next_attached("page");
  ASSERT_TRUE(popup);
  auto popup_requested = [&] {
    for (const auto& [path, headers] : server.requests()) {
      if (path == "/frame.html?popup") return true;
    }
    return false;
  };
  // A page resumed after the popup was paused loads from the same server: once its request has
  // arrived, a popup that ran without being resumed would have made its own.
  auto marker_created =
      run((*lost)->send("Target.createTarget", cdp::make_object({{"url", server.url("/frame.html?marker")}})));
  ASSERT_TRUE(marker_created) << marker_created.error().display();
  auto marker = next_attached("page");
  ASSERT_TRUE(marker);
  ASSERT_TRUE(
      run((*lost)->with_session(marker->session_id)->send("Runtime.runIfWaitingForDebugger", Json::empty_object())));
  auto requested = [&](std::string_view wanted) {
    for (const auto& [path, headers] : server.requests()) {
      if (path == wanted) return true;
    }
    return false;
  };
  for (int i = 0; i < 200 && !requested("/frame.html?marker"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(requested("/frame.html?marker"));
  EXPECT_FALSE(popup_requested()) << "the popup ran without being resumed";

  // The guard's recovery, on a connection of its own.
  auto fresh = run(CdpClient::connect_browser(port, 10));
  ASSERT_TRUE(fresh) << fresh.error().display();
  auto state = std::make_shared<FingerprintGuardState>();
  state->client = *fresh;
  state->note_attached(opener->target_id, opener->target_type, opener->session_id);
  run(recover_lost_targets(state));
  bool released = false;
  for (int i = 0; i < 100 && !released; ++i) {
    released = popup_requested();
    if (!released) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(released) << "resuming on a fresh session left the popup paused";
  EXPECT_EQ(state->attached_type(popup->target_id), "page");

  (void)opening.join_blocking();
  (*fresh)->shutdown();
  (*lost)->shutdown();
  launched->launched.process.kill();
}

}  // namespace
}  // namespace brindlecrest::browser::guard
