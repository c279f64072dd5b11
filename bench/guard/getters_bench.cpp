// What reading each getter the guard may change costs a page, as a multiple of one
// navigator.onLine read (which no identity changes), in every kind of context (the page, a frame
// of another site, dedicated, shared and service workers): a guarded browser of a Windows, a
// macOS and a Linux identity, each beside plain Chromium of the same build on the same screen
// (the identity's, with its pixel ratio) and with Do Not Track turned on, as the identity has it;
// headless and, where an X server can be had, windowed. Each getter is read in a loop shared by
// all of them (the engine calls each getter from one place, as a fingerprinting script's helper
// does) and in a loop of its own (the engine inlines what it can). The browsers are measured in
// turns, so that a busy moment of the machine falls on all of them alike; a turn keeps the
// cheapest of its rounds, and each figure is the median over the turns. Goal lines: per identity
// and mode, the getter farthest from plain Chromium's cost, once the drift of the unchanged
// getters of the same context (screen.colorDepth, navigator.product) is taken out.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "browser/cdp/json_support.hpp"
#include "browser/guard/fingerprint_guard.hpp"
#include "browser/guard/protection_script.hpp"
#include "browser/guard/tests/context_support.hpp"
#include "browser/launch/identity.hpp"
#include "browser/launch/command_line.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/launch/local_state.hpp"
#include "browser/launch/tests/launch_support.hpp"
#include "core/async/runtime.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

using namespace brindlecrest;
using namespace brindlecrest::browser;

namespace {

constexpr int kTurns = 5;
constexpr int kReads = 200000;
constexpr int kRounds = 7;
constexpr const char* kContexts[] = {"window", "frame", "worker", "shared_worker", "service_worker"};
// Two browsers of the same build differ by about this much on a quiet machine; a getter farther
// from plain Chromium's cost than this can be told apart by a page that times it.
constexpr double kGoalDeviation = 0.15;

// Read by every context: the costs of the targets it names, each the least time over `rounds` of
// a loop of `n` reads over the least of one of `n` reads of navigator.onLine.
constexpr const char* kMeasureJs = R"js(
self.readCosts = (targets, n, rounds) => {
  const shared = (o, k) => { let s = 0; for (let i = 0; i < n; i++) if (o[k] !== undefined) s++; return s; };
  const own = {};
  const ownLoop = (k) => own[k] || (own[k] = new Function('o', 'n',
      'let s = 0; for (let i = 0; i < n; i++) if (o.' + k + ' !== undefined) s++; return s;'));
  const time = (f) => { const t0 = performance.now(); self.sink = f(); return performance.now() - t0; };
  // The least time of each loop over the rounds: the one a busy moment of the machine left alone.
  const least = { shared: {}, own: {} };
  const keep = (kind, label, ms) => { if (!(label in least[kind]) || ms < least[kind][label]) least[kind][label] = ms; };
  const all = [['onLine', navigator, 'onLine'], ...targets];
  for (let r = 0; r < rounds; r++) {
    for (const [label, o, k] of all) {
      keep('shared', label, time(() => shared(o, k)));
      keep('own', label, time(() => ownLoop(k)(o, n)));
    }
  }
  const out = {};
  for (const [label] of targets) {
    out[label] = { shared: least.shared[label] / least.shared.onLine, own: least.own[label] / least.own.onLine };
  }
  return out;
};
self.windowTargets = () => {
  const t = [];
  for (const k of ['width', 'height', 'availWidth', 'availHeight', 'availTop', 'availLeft', 'isExtended', 'colorDepth'])
    t.push(['screen.' + k, screen, k]);
  t.push(['devicePixelRatio', self, 'devicePixelRatio']);
  for (const k of ['platform', 'doNotTrack', 'hardwareConcurrency', 'deviceMemory', 'product'])
    t.push(['navigator.' + k, navigator, k]);
  return t;
};
self.workerTargets = () =>
  ['platform', 'hardwareConcurrency', 'deviceMemory', 'product'].map((k) => ['navigator.' + k, navigator, k]);
)js";

constexpr const char* kPageHtml = R"html(<!doctype html>
<html><head><meta charset="utf-8"><script src="/measure.js"></script></head><body><script>
const answer = (post) => new Promise((done) => { post(done); });
const frame = document.createElement('iframe');
frame.src = `http://localhost:${location.port}/frame.html`;
const frameReady = new Promise((done) => { frame.onload = done; });
document.body.appendChild(frame);
const worker = new Worker('/worker.js');
const shared = new SharedWorker('/shared.js');
shared.port.start();
const service = navigator.serviceWorker.register('/service.js').then(() => navigator.serviceWorker.ready);
// One context's costs, as JSON text.
window.measure = async (context, n, rounds) => {
  if (context === 'window') return JSON.stringify(readCosts(windowTargets(), n, rounds));
  if (context === 'frame') {
    await frameReady;
    return JSON.stringify(await answer((done) => {
      addEventListener('message', (e) => done(e.data), { once: true });
      frame.contentWindow.postMessage([n, rounds], '*');
    }));
  }
  if (context === 'worker') {
    return JSON.stringify(await answer((done) => { worker.onmessage = (e) => done(e.data); worker.postMessage([n, rounds]); }));
  }
  if (context === 'shared_worker') {
    return JSON.stringify(await answer((done) => {
      shared.port.onmessage = (e) => done(e.data);
      shared.port.postMessage([n, rounds]);
    }));
  }
  const registration = await service;
  return JSON.stringify(await answer((done) => {
    navigator.serviceWorker.onmessage = (e) => done(e.data);
    registration.active.postMessage([n, rounds]);
  }));
};
</script></body></html>)html";

constexpr const char* kFrameHtml = R"html(<!doctype html>
<html><head><meta charset="utf-8"><script src="/measure.js"></script></head><body><script>
addEventListener('message', (e) => parent.postMessage(readCosts(windowTargets(), e.data[0], e.data[1]), '*'));
</script></body></html>)html";

constexpr const char* kWorkerJs =
    "importScripts('/measure.js');\n"
    "onmessage = (e) => postMessage(readCosts(workerTargets(), e.data[0], e.data[1]));\n";
constexpr const char* kSharedJs =
    "importScripts('/measure.js');\n"
    "onconnect = (c) => { const port = c.ports[0];\n"
    "  port.onmessage = (e) => port.postMessage(readCosts(workerTargets(), e.data[0], e.data[1])); };\n";
constexpr const char* kServiceJs =
    "importScripts('/measure.js');\n"
    "addEventListener('message', (e) => e.source.postMessage(readCosts(workerTargets(), e.data[0], e.data[1])));\n";

testing::LoopbackHttpServer::Response serve(const std::string& req) {
  using Server = testing::LoopbackHttpServer;
  const auto js = [](const char* body) { return Server::Response{.body = body, .content_type = "text/javascript"}; };
  if (Server::is_get(req, "/measure.js")) return js(kMeasureJs);
  if (Server::is_get(req, "/worker.js")) return js(kWorkerJs);
  if (Server::is_get(req, "/shared.js")) return js(kSharedJs);
  if (Server::is_get(req, "/service.js")) return js(kServiceJs);
  if (Server::is_get(req, "/frame.html")) return {.body = kFrameHtml};
  if (Server::is_get(req, "/page.html")) return {.body = kPageHtml};
  return {.status = 404};
}

struct Family {
  const char* name;
  const char* os;
  std::uint64_t seed;
};
constexpr Family kFamilies[] = {
    {"Windows", "Windows", 0x6e77'0001ULL}, {"macOS", "macOS", 0x6e77'0002ULL}, {"Linux", "Linux", 0x6e77'0003ULL}};

// Costs by context, then by getter: {shared loop, own loop}.
using Costs = std::map<std::string, std::map<std::string, std::pair<double, double>>>;

struct Browser {
  std::string name;  // the family, or "plain beside" it
  // Per context, the getters read through a stand-in of the guard's (see getters_not_the_browsers).
  std::map<std::string, std::set<std::string>> stood_in;
  std::optional<launch::testing::OwnedLaunch> launched;
  std::optional<guard::FingerprintGuard> guard;
  std::shared_ptr<cdp::CdpClient> client;
  std::shared_ptr<cdp::CdpClient> page;
  std::vector<Costs> turns;
};

boost::asio::awaitable<std::optional<cdp::Json>> evaluate(const std::shared_ptr<cdp::CdpClient>& page,
                                                          std::string expression) {
  cdp::Json p = cdp::Json::empty_object();
  p.set("expression", std::move(expression));
  p.set("returnByValue", true);
  p.set("awaitPromise", true);
  auto r = co_await page->send_with_timeout("Runtime.evaluate", std::move(p), std::chrono::minutes(5));
  if (!r) co_return std::nullopt;
  const cdp::Json* result = r->find("result");
  const cdp::Json* value = result ? result->find("value") : nullptr;
  if (value == nullptr) co_return std::nullopt;
  co_return *value;
}

// Opens the measuring page on a connection of its own and waits until its contexts are up.
boost::asio::awaitable<bool> open_page(Browser& b, const std::string& url) {
  auto connected = co_await cdp::CdpClient::connect_browser(b.launched->port, 40);
  if (!connected) co_return false;
  b.client = *connected;
  cdp::Json create = cdp::Json::empty_object();
  create.set("url", url);
  auto created = co_await b.client->send("Target.createTarget", std::move(create));
  if (!created) co_return false;
  cdp::Json attach = cdp::Json::empty_object();
  attach.set("targetId", *cdp::string_of(created->find("targetId")));
  attach.set("flatten", true);
  auto attached = co_await b.client->send("Target.attachToTarget", std::move(attach));
  if (!attached) co_return false;
  b.page = b.client->with_session(*cdp::string_of(attached->find("sessionId")));
  for (int i = 0; i < 200; ++i) {
    auto ready = co_await evaluate(b.page, "typeof measure === 'function' && document.readyState === 'complete'");
    if (ready && ready->as_bool() == true) {
      // A first short pass starts every context and lets the engine settle on its code.
      for (const char* context : kContexts) {
        if (!co_await evaluate(b.page, fmt::format("measure('{}', 20000, 2)", context))) co_return false;
      }
      co_return true;
    }
    co_await core::async::sleep_for(std::chrono::milliseconds(50));
  }
  co_return false;
}

// Adds one context's costs (its JSON text) to `into`; false when they cannot be read.
bool read_costs(const cdp::Json& text, const std::string& context, Costs& into) {
  const std::string* s = cdp::string_of(&text);
  auto parsed = s ? cdp::parse_json_text(*s) : std::nullopt;
  if (!parsed || !parsed->is_object()) return false;
  for (const auto& [getter, cost] : parsed->object_members()) {
    const cdp::Json* shared = cost.find("shared");
    const cdp::Json* own = cost.find("own");
    if (shared && own && shared->is_number() && own->is_number())
      into[context][getter] = {*shared->as_f64(), *own->as_f64()};
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The turns' medians.
Costs settled(const std::vector<Costs>& turns) {
  Costs out;
  if (turns.empty()) return out;
  for (const auto& [context, getters] : turns.front()) {
    for (const auto& [getter, first] : getters) {
      std::vector<double> shared, own;
      for (const auto& t : turns) {
        auto c = t.find(context);
        if (c == t.end()) continue;
        auto g = c->second.find(getter);
        if (g == c->second.end()) continue;
        shared.push_back(g->second.first);
        own.push_back(g->second.second);
      }
      out[context][getter] = {median(shared), median(own)};
    }
  }
  return out;
}

double deviation(double ours, double theirs) {
  if (ours <= 0 || theirs <= 0) return 1e9;
  return std::max(ours / theirs, theirs / ours) - 1;
}

launch::FingerprintConfig family_identity(const Family& f) {
  auto fp = launch::generate_fingerprint(f.seed, f.os, 120);
  fp.do_not_track = true;
  return fp;
}

// Measures one mode; false when a browser could not be brought up.
bool run_mode(core::async::Runtime& rt, bool headless, const std::string& url, bool& met) {
  const char* mode = headless ? "headless" : "windowed";
  // In pairs: each family's guarded browser, then its plain peer.
  std::vector<testing::TempDir> dirs(2 * std::size(kFamilies));
  std::vector<Browser> browsers;
  for (const auto& f : kFamilies) {
    browsers.push_back({.name = f.name});
    browsers.push_back({.name = std::string("plain beside ") + f.name});
  }
  launch::ChromiumLauncher launcher;
  for (std::size_t i = 0; i < browsers.size(); ++i) {
    auto& b = browsers[i];
    const bool guarded = i % 2 == 0;
    const auto fp = family_identity(kFamilies[i / 2]);
    // The peer shows the identity's screen as its own, and its user turned Do Not Track on.
    std::vector<std::string> peer_args;
    if (!guarded) {
      (void)launch::seed_do_not_track(dirs[i].path() / "profile", "Default", true);
      if (headless) {
        if (auto screen = launch::headless_screen_info(&fp)) peer_args.push_back("--screen-info=" + *screen);
      } else if (auto ratio = launch::window_pixel_ratio(&fp)) {
        peer_args.push_back("--force-device-scale-factor=" + *ratio);
      }
    }
    auto owned = launch::testing::launch_owned(launcher, [&] {
      auto s = launch::testing::headless_test_settings(dirs[i].path(), "getters-bench");
      s.headless = headless;
      if (guarded) s.fingerprint = fp;
      s.extra_args.insert(s.extra_args.end(), peer_args.begin(), peer_args.end());
      return s;
    });
    if (!owned) {
      fmt::print(stderr, "{} {}: launch failed: {}\n", mode, b.name, owned.error().display());
      return false;
    }
    b.launched.emplace(std::move(*owned));
    if (guarded) {
      guard::GuardOptions options;
      options.native_do_not_track = b.launched->launched.shows_do_not_track;
      auto attached = rt.block_on(guard::FingerprintGuard::attach_at_launch(
          b.launched->port, fp, std::make_shared<guard::ProtectionScriptProvider>(), headless, options));
      if (!attached || !*attached) {
        fmt::print(stderr, "{} {}: guard failed\n", mode, b.name);
        return false;
      }
      b.guard.emplace(std::move(**attached));
    }
    auto opened = rt.block_on(open_page(b, url));
    if (!opened || !*opened) {
      fmt::print(stderr, "{} {}: the measuring page did not come up\n", mode, b.name);
      return false;
    }
    if (guarded) {
      auto reader = cdp::testing::run(cdp::CdpClient::connect_browser(b.launched->port, 10));
      if (!reader) return false;
      for (const auto& [context, session] : guard::testing::context_sessions(*reader, url, "/frame.html"))
        b.stood_in[context] =
            guard::testing::getters_not_the_browsers(session, context == "window" || context == "frame");
      (*reader)->shutdown();
    }
  }

  // A guarded browser and its peer read each context one right after the other.
  for (int turn = 0; turn < kTurns; ++turn) {
    for (auto& b : browsers) b.turns.emplace_back();
    for (const char* context : kContexts) {
      for (auto& b : browsers) {
        auto text = rt.block_on(evaluate(b.page, fmt::format("measure('{}', {}, {})", context, kReads, kRounds)));
        if (!text || !*text || !read_costs(**text, context, b.turns.back())) {
          fmt::print(stderr, "{} {}: measuring the {} failed\n", mode, b.name, context);
          return false;
        }
      }
    }
  }

  for (std::size_t i = 0; i < browsers.size(); i += 2) {
    const auto& b = browsers[i];
    const Costs ours = settled(b.turns);
    const Costs plain = settled(browsers[i + 1].turns);
    fmt::print("\n{} identity, {}: read cost as a multiple of one navigator.onLine read, shared loop / own loop\n",
               b.name, mode);
    fmt::print("  {:<15} {:<27} {:>15} {:>15} {:>15}\n", "context", "getter", "guarded", "plain", "guarded/plain");
    // The guard's stand-ins, and the browser's own getters as the guarded browser has them.
    struct Far {
      double by = -1;
      std::string what;
    } far[2][2];  // [stood in][own loop]
    // How far the context's unchanged getters moved between the two browsers, shared loop / own
    // loop: a context whose navigator.onLine read happened to cost more in one of them moves every
    // getter of it alike, which tells nothing of the guard.
    const auto drift = [&](const std::string& context) {
      std::vector<double> shared, own;
      const auto o = ours.find(context);
      const auto p = plain.find(context);
      for (const char* reference : {"screen.colorDepth", "navigator.product"}) {
        if (o == ours.end() || p == plain.end() || !o->second.contains(reference) || !p->second.contains(reference))
          continue;
        shared.push_back(o->second.at(reference).first / p->second.at(reference).first);
        own.push_back(o->second.at(reference).second / p->second.at(reference).second);
      }
      return shared.empty() ? std::pair{1.0, 1.0} : std::pair{median(shared), median(own)};
    };
    for (const auto& [context, getters] : ours) {
      const auto [shared_drift, own_drift] = drift(context);
      fmt::print("  {:<15} {:<27} {:>15} {:>15} {:>7.2f} / {:<5.2f}\n", context, "(unchanged getters' drift)", "", "",
                 shared_drift, own_drift);
      for (const auto& [getter, cost] : getters) {
        auto pc = plain.find(context);
        if (pc == plain.end() || !pc->second.contains(getter)) continue;
        const auto theirs = pc->second.at(getter);
        const std::string name = getter.substr(getter.find('.') + 1);
        const auto in = b.stood_in.find(context);
        const bool stood_in = in != b.stood_in.end() && in->second.contains(name);
        fmt::print("  {:<15} {:<27} {:>7.2f} / {:<5.2f} {:>7.2f} / {:<5.2f} {:>7.2f} / {:<5.2f}{}\n", context, getter,
                   cost.first, cost.second, theirs.first, theirs.second, cost.first / theirs.first,
                   cost.second / theirs.second, stood_in ? "  stand-in" : "");
        // The unchanged references show how far two browsers differ by themselves.
        if (getter == "screen.colorDepth" || getter == "navigator.product") continue;
        const std::string what = context + " " + getter;
        for (int own = 0; own < 2; ++own) {
          const double d = own ? deviation(cost.second / own_drift, theirs.second)
                               : deviation(cost.first / shared_drift, theirs.first);
          if (d > far[stood_in][own].by) far[stood_in][own] = {d, what};
        }
      }
    }
    for (int stood_in = 1; stood_in >= 0; --stood_in) {
      for (int own = 0; own < 2; ++own) {
        const auto& f = far[stood_in][own];
        if (f.by < 0) continue;  // none of this kind
        const bool ok = f.by <= kGoalDeviation;
        met = met && ok;
        fmt::print(
            "goal {} identity {}, {} read in {}, the farthest from plain Chromium's cost, beyond the drift of "
            "the unchanged getters of its context ({}): {:.0f}% "
            "(goal <= {:.0f}%) {}\n",
            b.name, mode, stood_in ? "getters the guard stands in for" : "the browser's own getters",
            own ? "their own loop" : "a shared loop", f.what, f.by * 100, kGoalDeviation * 100, ok ? "met" : "MISSED");
      }
    }
  }
  for (auto& b : browsers) {
    if (b.client) b.client->shutdown();
    if (b.guard) (void)rt.block_on(b.guard->shutdown());
    b.launched->launched.process.kill();
  }
  return true;
}

}  // namespace

int main() {
  if (!testing::chromium_binary()) {
    std::puts("no chromium binary");
    return 1;
  }
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", testing::running_as_root() ? "1" : "0", 1);
  testing::LoopbackHttpServer server(serve);
  const std::string url = server.url("/page.html");
  core::async::Runtime rt(core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1, .name = "getters"});
  bool met = true;
  if (!run_mode(rt, true, url, met)) return 1;
  // A window shows the real screen: the frames' screen getters are stood in for.
  std::optional<testing::VirtualDisplay> display;
  if (std::getenv("DISPLAY") == nullptr) {
    display.emplace();
    if (!display->name().empty()) ::setenv("DISPLAY", display->name().c_str(), 1);
  }
  if (std::getenv("DISPLAY") != nullptr) {
    if (!run_mode(rt, false, url, met)) return 1;
  } else {
    std::puts("no X server: the windowed browsers are not measured");
  }
  std::printf("\ngetters of the guarded browsers against plain Chromium: %s\n",
              met ? "every goal met" : "some goal MISSED");
  return met ? 0 : 2;
}
