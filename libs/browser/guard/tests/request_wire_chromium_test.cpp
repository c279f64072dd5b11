// What a server sees of a guarded browser's requests, byte for byte in header order, against what
// the same browser build sends of itself for the same identity: a plain browser given only the
// identity's user agent over DevTools, as the browser would present it on its own. Documents of
// pages opened both ways (the launch's page navigated, a page created straight at its address),
// before and after an origin asks for client hints; and a page's frame, stylesheet, script,
// image, fetch, XHR and POST after an origin asked for every hint or for the memory hint alone.
// Over HTTP/1.1 and HTTP/2, headless and in a window.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "browser/cdp/json_support.hpp"
#include "browser/cdp/tests/run_support.hpp"
#include "browser/guard/fingerprint_guard.hpp"
#include "browser/guard/protection_script.hpp"
#include "browser/launch/identity.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/launch/tests/launch_support.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

// Windowed browsers use the private X server that guard_chromium_test.cpp registers for this
// test program.

namespace brindlecrest::browser::guard {
namespace {

using namespace std::chrono_literals;
using cdp::testing::run;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The hints an origin asks for: every one this browser sends on documents.
constexpr const char* kAcceptCh =
    "Sec-CH-UA-Arch, Sec-CH-UA-Bitness, Sec-CH-UA-Full-Version, Sec-CH-UA-Full-Version-List, Sec-CH-UA-Model, "
    "Sec-CH-UA-Platform-Version, Sec-CH-UA-WoW64, Sec-CH-UA-Form-Factors, Sec-CH-Device-Memory, Device-Memory, "
    "Sec-CH-DPR, DPR, Sec-CH-Viewport-Width, Viewport-Width, Sec-CH-Viewport-Height, RTT, Downlink, ECT, "
    "Sec-CH-Prefers-Color-Scheme, Sec-CH-Prefers-Reduced-Motion, Sec-CH-Prefers-Reduced-Transparency";

// Only the memory hint, as a site that reads nothing else asks.
constexpr const char* kAcceptMemory = "Device-Memory";

// The memory hint among a few others: the browser orders a page's request by the whole set of
// names it holds, so a mix shows what one fixed order cannot.
constexpr const char* kAcceptMixed = "Device-Memory, Sec-CH-UA-Model, Sec-CH-UA-Arch, DPR, ECT";

// A page making every kind of request a page makes, each to a path of its own.
constexpr const char* kSubresourcePage =
    "<html><head><link rel=stylesheet href=/sub/style.css><script src=/sub/script.js></script></head>"
    "<body><img src=/sub/image.png><iframe src=/sub/frame></iframe><script>"
    "fetch('/sub/fetch').then(() => new Promise(done => {"
    "  const x = new XMLHttpRequest(); x.open('GET', '/sub/xhr'); x.onloadend = done; x.send(); }))"
    ".then(() => fetch('/sub/post', {method: 'POST', body: 'a=1'}));"
    "</script></body></html>";

const std::vector<std::string> kSubresourcePaths = {"/sub/frame", "/sub/style.css", "/sub/script.js", "/sub/image.png",
                                                    "/sub/fetch", "/sub/xhr",       "/sub/post"};

// Pages on one loopback site, keeping the headers of every request as they arrived.
class WireSite {
 public:
  explicit WireSite(bool http2, std::string accept_ch = kAcceptCh) : accept_ch_(std::move(accept_ch)) {
    if (http2) {
      brindlecrest::testing::TlsTestServer::Options o;
      o.alpn = {"h2"};
      o.handler = [this](const brindlecrest::testing::TlsServerRequest& r) {
        auto a = answer(r.path, r.headers);
        brindlecrest::testing::TlsServerResponse out;
        out.headers = {{"content-type", "text/html"}, {"cache-control", "no-store"}};
        for (auto& h : a) out.headers.push_back(std::move(h));
        out.body = body_of(r.path);
        return out;
      };
      tls_ = std::make_unique<brindlecrest::testing::TlsTestServer>(std::move(o));
    } else {
      http_ = std::make_unique<brindlecrest::testing::LoopbackHttpServer>([this](const std::string& head) {
        std::istringstream in(head);
        std::string method, path, line;
        in >> method >> path;
        std::getline(in, line);
        Headers headers;
        while (std::getline(in, line)) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          const auto colon = line.find(':');
          if (colon == std::string::npos) continue;
          std::string value = line.substr(colon + 1);
          if (!value.empty() && value.front() == ' ') value.erase(0, 1);
          headers.emplace_back(line.substr(0, colon), std::move(value));
        }
        brindlecrest::testing::LoopbackHttpServer::Response r;
        for (const auto& [name, value] : answer(path, std::move(headers)))
          r.extra_headers += name + ": " + value + "\r\n";
        r.extra_headers += "Cache-Control: no-store\r\n";
        r.body = body_of(path);
        return r;
      });
    }
  }

  std::string url(const std::string& path) const { return tls_ ? tls_->url("127.0.0.1", path) : http_->url(path); }

  // The headers the request for `path` came with; none when it never came.
  std::optional<Headers> wait_for(const std::string& path) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 30s, [&] { return seen_.contains(path); });
    auto it = seen_.find(path);
    if (it == seen_.end()) return std::nullopt;
    return it->second;
  }

 private:
  Headers answer(const std::string& path, Headers headers) {
    {
      std::lock_guard lock(mu_);
      if (path != "/favicon.ico") seen_.emplace(path, std::move(headers));
    }
    cv_.notify_all();
    if (path.starts_with("/ach")) return {{"Accept-CH", accept_ch_}, {"Set-Cookie", "k=v; Path=/"}};
    return {};
  }

  static std::string body_of(const std::string& path) {
    return path == "/page" ? kSubresourcePage : "<html><body>page</body></html>";
  }

  const std::string accept_ch_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Headers> seen_;
  // Last: their threads end before the state they record into goes.
  std::unique_ptr<brindlecrest::testing::LoopbackHttpServer> http_;
  std::unique_ptr<brindlecrest::testing::TlsTestServer> tls_;
};

FingerprintConfig wire_identity() {
  FingerprintConfig f = launch::generate_fingerprint(0x71e'0000'0061ULL, "Windows", 120);
  // A bucket no test machine reports of itself, so the memory hints must be rewritten.
  f.device_memory_gb = 4;
  f.timezone_id = "UTC";
  return f;
}

core::Result<launch::testing::OwnedLaunch, BrowserError> launch_wire_browser(const brindlecrest::testing::TempDir& dir,
                                                                             std::optional<FingerprintConfig> fp,
                                                                             bool headless) {
  launch::ChromiumLauncher launcher;
  return launch::testing::launch_owned(launcher, [&] {
    auto s = launch::testing::headless_test_settings(dir.path(), "wire-profile");
    s.fingerprint = std::move(fp);
    s.headless = headless;
    s.extra_args.emplace_back("--disable-quic");
    s.extra_args.emplace_back("--ignore-certificate-errors");
    return s;
  });
}

// The same steps in both browsers: the launch's own page navigated, a page opened at an address,
// an origin asking for every hint (and setting a cookie), a document after it, a page opened at
// an address after it. `open` opens a page at an address; `navigate` moves the launch's page.
struct Steps {
  std::function<bool(const std::string&)> open;
  std::function<bool(const std::string&)> navigate;
};

const std::vector<std::string> kPaths = {"/navigated", "/created", "/ach", "/after", "/created-after"};

std::map<std::string, Headers> take_steps(WireSite& site, const Steps& steps) {
  std::map<std::string, Headers> out;
  for (const auto& path : kPaths) {
    const bool opened = path.starts_with("/created") ? steps.open(site.url(path)) : steps.navigate(site.url(path));
    EXPECT_TRUE(opened) << path;
    auto seen = site.wait_for(path);
    EXPECT_TRUE(seen) << path << " never arrived";
    if (seen) out.emplace(path, std::move(*seen));
  }
  return out;
}

// The same steps on a page of an origin that asked for hints: the origin asks, then the page
// makes its requests; keyed by `label` and path.
std::map<std::string, Headers> take_page_steps(WireSite& site, const std::string& label, const Steps& steps) {
  std::map<std::string, Headers> out;
  for (const std::string path : {"/ach", "/page"}) {
    EXPECT_TRUE(steps.navigate(site.url(path))) << label << path;
    EXPECT_TRUE(site.wait_for(path)) << label << path << " never arrived";
  }
  for (const auto& path : kSubresourcePaths) {
    auto seen = site.wait_for(path);
    EXPECT_TRUE(seen) << label << path << " never arrived";
    if (seen) out.emplace(label + path, std::move(*seen));
  }
  return out;
}

bool sent(const core::Result<Json, BrowserError>& r) { return r.has_value(); }

using Take = std::function<std::map<std::string, Headers>(const Steps&)>;

struct GuardedRun {
  std::map<std::string, Headers> requests;
  launch::UserAgentProfile user_agent;
};

GuardedRun guarded_run(const FingerprintConfig& fp, bool headless, const Take& take) {
  GuardedRun out;
  brindlecrest::testing::TempDir dir;
  auto launched = launch_wire_browser(dir, fp, headless);
  EXPECT_TRUE(launched) << launched.error().display();
  if (!launched) return out;
  auto guard = run(
      FingerprintGuard::attach_at_launch(launched->port, fp, std::make_shared<ProtectionScriptProvider>(), headless));
  EXPECT_TRUE(guard) << guard.error().display();
  auto reader = run(CdpClient::connect_browser(launched->port, 10));
  auto page = run(CdpClient::discover_page_target(launched->port, 10));
  if (guard && reader && page) {
    out.user_agent = guard->user_agent;
    Steps steps;
    steps.open = [&](const std::string& url) {
      return sent(run((*reader)->send("Target.createTarget", cdp::make_object({{"url", url}}))));
    };
    steps.navigate = [&](const std::string& url) {
      return sent(run((*page)->send("Page.navigate", cdp::make_object({{"url", url}}))));
    };
    out.requests = take(steps);
  }
  if (page) (*page)->shutdown();
  if (reader) (*reader)->shutdown();
  if (guard) run(guard->shutdown());
  launched->launched.process.kill();
  return out;
}

// A plain browser whose pages get the identity's user agent over DevTools before they load.
std::map<std::string, Headers> reference_run(const launch::UserAgentProfile& ua, bool headless, const Take& take) {
  std::map<std::string, Headers> out;
  brindlecrest::testing::TempDir dir;
  auto launched = launch_wire_browser(dir, std::nullopt, headless);
  EXPECT_TRUE(launched) << launched.error().display();
  if (!launched) return out;
  const Json override_params = launch::user_agent_override_params(ua);
  auto reader = run(CdpClient::connect_browser(launched->port, 10));
  auto page = run(CdpClient::discover_page_target(launched->port, 10));
  if (reader && page && sent(run((*page)->send("Emulation.setUserAgentOverride", override_params)))) {
    std::vector<std::shared_ptr<CdpClient>> sessions;
    Steps steps;
    steps.open = [&](const std::string& url) {
      auto created = run((*reader)->send("Target.createTarget", cdp::make_object({{"url", "about:blank"}})));
      if (!created) return false;
      auto attached = run((*reader)->send("Target.attachToTarget",
                                          cdp::make_object({{"targetId", *cdp::string_of(created->find("targetId"))},
                                                            {"flatten", cdp::make_bool(true)}})));
      if (!attached) return false;
      auto session = (*reader)->with_session(*cdp::string_of(attached->find("sessionId")));
      sessions.push_back(session);
      return sent(run(session->send("Emulation.setUserAgentOverride", override_params))) &&
             sent(run(session->send("Page.navigate", cdp::make_object({{"url", url}}))));
    };
    steps.navigate = [&](const std::string& url) {
      return sent(run((*page)->send("Page.navigate", cdp::make_object({{"url", url}}))));
    };
    out = take(steps);
  }
  if (page) (*page)->shutdown();
  if (reader) (*reader)->shutdown();
  launched->launched.process.kill();
  return out;
}

std::string lower_name(std::string name) {
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string names_of(const Headers& headers) {
  std::string out;
  for (const auto& [name, value] : headers) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Where the guarded browser's requests differ from the browser's own: in header names and their
// order, or in a value other than the identity's memory, the addresses and what the machine and
// the window measure.
std::vector<std::string> differences(const std::vector<std::string>& paths,
                                     const std::map<std::string, Headers>& guarded,
                                     const std::map<std::string, Headers>& reference) {
  // Network estimates and the viewport are the machine's and the window's, not the identity's.
  const std::set<std::string> measured = {"rtt",
                                          "downlink",
                                          "ect",
                                          "dpr",
                                          "sec-ch-dpr",
                                          "viewport-width",
                                          "sec-ch-viewport-width",
                                          "sec-ch-viewport-height"};
  const std::string memory = "4";  // the identity's bucket
  std::vector<std::string> problems;
  for (const auto& path : paths) {
    auto g = guarded.find(path);
    auto r = reference.find(path);
    if (g == guarded.end() || r == reference.end()) {
      problems.push_back(path + ": not sent by both");
      continue;
    }
    if (names_of(g->second) != names_of(r->second)) {
      problems.push_back(path + ":\n    browser: " + names_of(r->second) + "\n    guarded: " + names_of(g->second));
      continue;
    }
    for (std::size_t i = 0; i < g->second.size(); ++i) {
      const std::string name = lower_name(g->second[i].first);
      const std::string& got = g->second[i].second;
      const std::string want = name == "device-memory" || name == "sec-ch-device-memory" ? memory : r->second[i].second;
      // The sites listen on ports of their own.
      if (name == "host" || name == ":authority" || name == "origin" || name == "referer") continue;
      if (measured.contains(name) || got == want) continue;
      problems.push_back(path + " " + g->second[i].first + ": " + got + ", want " + want);
    }
  }
  return problems;
}

struct WireCase {
  const char* name;
  bool http2;
  bool headless;
};

void PrintTo(const WireCase& c, std::ostream* out) { *out << c.name; }

class RequestWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(RequestWire, DocumentRequestsLeaveAsTheBrowserSendsThem) {
  BC_REQUIRE_CHROMIUM();
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  const auto& c = GetParam();
  const FingerprintConfig fp = wire_identity();
  // Each browser on a site of its own: the hints and the cookie an origin asked for stay with
  // the browser that was asked.
  WireSite guarded_site(c.http2), reference_site(c.http2);
  const GuardedRun guarded = guarded_run(fp, c.headless, [&](const Steps& s) { return take_steps(guarded_site, s); });
  ASSERT_FALSE(guarded.requests.empty());
  const auto reference =
      reference_run(guarded.user_agent, c.headless, [&](const Steps& s) { return take_steps(reference_site, s); });
  ASSERT_FALSE(reference.empty());

  std::vector<std::string> problems = differences(kPaths, guarded.requests, reference);
  const auto after = guarded.requests.find("/after");
  ASSERT_NE(after, guarded.requests.end());
  EXPECT_NE(names_of(after->second).find("sec-ch-ua-platform-version"), std::string::npos)
      << "the origin's hints were never sent: " << names_of(after->second);
  for (const auto& p : problems) std::cout << "  " << p << "\n";
  EXPECT_TRUE(problems.empty());
}

// The requests a page makes, to origins that asked for every hint, for the memory hint alone and
// for a mix: each leaves as the browser's own, with the identity's memory.
TEST_P(RequestWire, APagesRequestsLeaveAsTheBrowserSendsThem) {
  BC_REQUIRE_CHROMIUM();
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  const auto& c = GetParam();
  const FingerprintConfig fp = wire_identity();
  struct Sites {
    WireSite every, memory, mixed;
    std::map<std::string, Headers> take(const Steps& steps) {
      auto out = take_page_steps(every, "every", steps);
      out.merge(take_page_steps(memory, "memory", steps));
      out.merge(take_page_steps(mixed, "mixed", steps));
      return out;
    }
  };
  Sites guarded_sites{WireSite(c.http2), WireSite(c.http2, kAcceptMemory), WireSite(c.http2, kAcceptMixed)};
  Sites reference_sites{WireSite(c.http2), WireSite(c.http2, kAcceptMemory), WireSite(c.http2, kAcceptMixed)};
  const GuardedRun guarded = guarded_run(fp, c.headless, [&](const Steps& s) { return guarded_sites.take(s); });
  ASSERT_FALSE(guarded.requests.empty());
  const auto reference =
      reference_run(guarded.user_agent, c.headless, [&](const Steps& s) { return reference_sites.take(s); });
  ASSERT_FALSE(reference.empty());

  std::vector<std::string> paths;
  for (const std::string label : {"every", "memory", "mixed"})
    for (const auto& path : kSubresourcePaths) paths.push_back(label + path);
  const std::vector<std::string> problems = differences(paths, guarded.requests, reference);
  for (const auto& path : paths) {
    auto g = guarded.requests.find(path);
    if (g == guarded.requests.end()) continue;
    bool memory_sent = false;
    for (const auto& [name, value] : g->second) memory_sent = memory_sent || lower_name(name) == "device-memory";
    EXPECT_TRUE(memory_sent) << path << " came without the memory hint the origin asked for: " << names_of(g->second);
  }
  for (const auto& p : problems) std::cout << "  " << p << "\n";
  EXPECT_TRUE(problems.empty());
}

INSTANTIATE_TEST_SUITE_P(GuardChromium, RequestWire,
                         ::testing::Values(WireCase{"Http1Headless", false, true},
                                           WireCase{"Http2Headless", true, true},
                                           WireCase{"Http1Windowed", false, false},
                                           WireCase{"Http2Windowed", true, false}),
                         [](const ::testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindlecrest::browser::guard
