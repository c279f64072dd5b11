// Profiles started in light mode from the front end's side of the headless bridge: no browser,
// their requests through the HTTP engine's one process (and a profile's own proxy) to a loopback
// TLS site, their cookies kept across a stop and a start, counted as light workers, and the
// refusals that leave nothing behind.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/database_open.hpp"
#include "app/secrets.hpp"
#include "bridge_client_support.hpp"
#include "browser/guard/protection_script.hpp"
#include "browser/launch/identity.hpp"
#include "core/json/value.hpp"
#include "desktop_process.hpp"
#include "platform/app_paths.hpp"
#include "storage/cookie_repo.hpp"
#include "storage/profile_repo.hpp"
#include "storage/settings_repo.hpp"
#include "support/fake_proxy.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

namespace brindlecrest::desktop {
namespace {

namespace fs = std::filesystem;
using brindlecrest::testing::TlsServerRequest;
using brindlecrest::testing::TlsServerResponse;
using brindlecrest::testing::TlsTestServer;
using core::json::Value;
using desktop::testing::BridgeClient;
using desktop::testing::kExe;
using desktop::testing::Process;

constexpr auto kWait = std::chrono::seconds(60);

// A site that hands out a session cookie on /login and tells on /account whether it came back.
class CookieSite {
 public:
  CookieSite()
      : server_({.handler = [this](const TlsServerRequest& r) { return serve(r); }}) {}
  std::string url(const std::string& path) const { return server_.url("127.0.0.1", path); }
  const fs::path& ca_file() const { return server_.ca_file(); }
  // The Cookie and User-Agent headers of every request to `path`, in order.
  std::vector<std::pair<std::string, std::string>> seen(const std::string& path) {
    std::lock_guard lock(mu_);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [p, cookie, agent] : seen_)
      if (p == path) out.emplace_back(cookie, agent);
    return out;
  }

 private:
  TlsServerResponse serve(const TlsServerRequest& r) {
    {
      std::lock_guard lock(mu_);
      seen_.emplace_back(r.path, r.header("cookie"), r.header("user-agent"));
    }
    if (r.path == "/login")
      return {.status = 302, .headers = {{"location", "/account"}, {"set-cookie", "sid=s3cr3t; Path=/; Secure; HttpOnly; Max-Age=3600"}}};
    if (r.path == "/account") return {.body = r.header("cookie").find("sid=s3cr3t") != std::string::npos ? "hello" : "who?"};
    if (r.path == "/captcha")
      return {.status = 403, .headers = {{"cf-mitigated", "challenge"}}, .body = "<title>Just a moment...</title>"};
    return {.status = 404, .body = "missing"};
  }

  std::mutex mu_;
  std::vector<std::tuple<std::string, std::string, std::string>> seen_;
  TlsTestServer server_;
};

class FrontEnd : public desktop::testing::FrontEndSession {
 public:
  explicit FrontEnd(const std::string& address) : FrontEndSession(address, kWait) {}

  // The payloads of the "profile:status-changed" events so far, compact.
  std::vector<std::string> events;

 private:
  void on_event(const std::string& name, const Value& payload) override {
    if (name == "profile:status-changed") events.push_back(core::json::write_compact(payload));
  }
};

std::string text(const Value& v) { return core::json::write_compact(v); }

std::string logs_of(const fs::path& data) {
  std::string out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "logs", ec)) {
    std::ifstream in(e.path());
    out.append(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

class LightE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kExe) GTEST_SKIP() << "the executable is not part of this build";
  }

  void seed(const std::vector<storage::ProfileRecord>& profiles, std::uint64_t max_light = 500) {
    fs::create_directories(data());
    app::install_secret_codec();
    auto db = app::open_database(platform::AppPaths(data()));
    ASSERT_TRUE(db) << db.error().display();
    proto::AppSettings settings;
    settings.min_available_ram_mb = 0;
    settings.max_cpu_percent = 101.0f;
    settings.max_active_light_workers = max_light;
    ASSERT_TRUE(storage::SettingsRepository(*db).save_app_settings(settings));
    auto saved = storage::ProfileRepository(*db).save_profiles(profiles);
    ASSERT_TRUE(saved) << saved.error().display();
  }

  static storage::ProfileRecord profile(std::string id, std::string start_url = {}) {
    storage::ProfileRecord p;
    p.id = id;
    p.name = "Light " + id;
    p.fingerprint = browser::launch::generate_fingerprint(0x5eed'0045'0000ULL + id.size(), "Windows", 120);
    p.start_url = std::move(start_url);
    p.created_at = p.updated_at = 1;
    return p;
  }

  fs::path data() const { return temp / "data"; }

  std::unique_ptr<Process> launch(std::vector<std::pair<std::string, std::string>> env) {
    env.emplace_back("DISPLAY", "");
    env.emplace_back("WAYLAND_DISPLAY", "");
    // No browser may be started by a light profile: a start of one would fail on this path.
    env.emplace_back("BRINDLECREST_CHROME_BIN", "/nonexistent/chromium");
    return std::make_unique<Process>(std::vector<std::string>{"--headless", "--data-dir", data().string(), "--port", "0"},
                                     std::move(env));
  }

  static std::unique_ptr<FrontEnd> connect(Process& app) {
    auto line = app.line_with("Open http://127.0.0.1:");
    if (!line) {
      ADD_FAILURE() << "the application announced no address: " << app.errors();
      return nullptr;
    }
    auto front = std::make_unique<FrontEnd>(line->substr(line->find("http://")));
    if (!front->connected()) {
      ADD_FAILURE() << "the bridge took no connection";
      return nullptr;
    }
    return front;
  }

  static void quit(Process& app) {
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
  }

  brindlecrest::testing::TempDir temp;
};

TEST_F(LightE2e, KeepsItsCookiesAcrossAStopAndAStartAndCountsAsALightWorker) {
  CookieSite site;
  auto light = profile("lw", site.url("/login"));
  // A light profile presents its identity as a browser of the engine's version would.
  const std::string agent = browser::launch::chrome_user_agent(browser::launch::os_family(light.fingerprint), 156);
  using brindlecrest::testing::FakeProxy;
  FakeProxy proxy(FakeProxy::Kind::Socks5, "light-user", "pa:ss");
  auto proxied = profile("px");
  proxied.proxy = proto::ProxyConfig{.scheme = proto::kProxySocks5, .host = "127.0.0.1", .port = proxy.port(),
                                     .username = "light-user", .password = "pa:ss"};
  seed({light, proxied});
  auto app = launch({{"SSL_CERT_FILE", site.ca_file().string()}});
  auto connected = connect(*app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;

  auto started = front.call("start_profile", R"({"profileId":"lw","mode":"light"})");
  ASSERT_EQ(started.get_bool("ok"), true) << text(started) << logs_of(data()) << app->errors();
  EXPECT_EQ(started["data"].get_string("mode"), "light");
  const auto engine_pid = started["data"].get_u64("pid");
  ASSERT_TRUE(engine_pid);
  EXPECT_EQ(::kill(static_cast<pid_t>(*engine_pid), 0), 0) << "no engine process runs";

  // The start address signed in: the redirect carried the new cookie, in the profile's identity.
  auto account = site.seen("/account");
  ASSERT_EQ(account.size(), 1u);
  EXPECT_NE(account[0].first.find("sid=s3cr3t"), std::string::npos);
  EXPECT_EQ(account[0].second, agent);

  auto metrics = front.call("get_system_metrics", "{}");
  EXPECT_EQ(metrics["data"].get_u64("active_light_workers_count"), 1u) << text(metrics);
  EXPECT_EQ(metrics["data"].get_u64("active_browsers_count"), 0u);
  auto list = front.call("list_profiles", R"({"query":{"page":1,"limit":25,"search":null,"group_filter":null,"status_filter":null}})");
  EXPECT_NE(text(list).find(R"("status":"RUNNING_LIGHT")"), std::string::npos) << text(list);

  auto twice = front.call("start_profile", R"({"profileId":"lw","mode":"light"})");
  EXPECT_EQ(twice["error"].get_string("code"), "ProfileAlreadyRunning") << text(twice);

  // A batch fetches through the worker; a bot check and a missing page are failures.
  const std::string batch = R"({"profileIds":["lw","idle"],"url":")";
  auto nav = front.call("batch_navigate", batch + site.url("/account") + R"("})");
  EXPECT_EQ(text(nav["data"]["succeeded"]), R"(["lw"])") << text(nav);
  EXPECT_EQ(text(nav["data"]["failed"]), R"([{"error":"Profile is not currently running","profile_id":"idle"}])");
  auto gone = front.call("batch_navigate", R"({"profileIds":["lw"],"url":")" + site.url("/gone") + R"("})");
  EXPECT_EQ(text(gone["data"]["failed"]), R"([{"error":"Navigation failed: HTTP status 404","profile_id":"lw"}])");
  auto checked = front.call("batch_navigate", R"({"profileIds":["lw"],"url":")" + site.url("/captcha") + R"("})");
  const std::string failure = text(checked["data"]["failed"]);
  EXPECT_NE(failure.find("Navigation failed: challenge detected: "), std::string::npos) << failure;

  auto stopped = front.call("stop_profile", R"({"profileId":"lw"})");
  ASSERT_EQ(stopped.get_bool("ok"), true) << text(stopped);
  // The last light worker out ends the engine's process.
  EXPECT_NE(::kill(static_cast<pid_t>(*engine_pid), 0), 0) << "the engine process outlived the last light worker";
  auto after = front.call("get_system_metrics", "{}");
  EXPECT_EQ(after["data"].get_u64("active_light_workers_count"), 0u);
  {
    auto db = app::open_database(platform::AppPaths(data()));
    ASSERT_TRUE(db);
    auto rows = storage::CookieRepository(*db).list_cookies("lw", std::nullopt);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].name, "sid");
    EXPECT_TRUE((*rows)[0].http_only);
  }
  const std::vector<std::string> want = {R"({"profile_id":"lw","status":"RUNNING_LIGHT"})",
                                         R"({"profile_id":"lw","reason":"stopped","status":"IDLE"})"};
  EXPECT_EQ(front.events, want);

  // Started again, in a fresh engine process, the first request already carries the cookie.
  auto again = front.call("start_profile", R"({"profileId":"lw","mode":"light","customUrl":")" + site.url("/account") + R"("})");
  ASSERT_EQ(again.get_bool("ok"), true) << text(again);
  account = site.seen("/account");
  ASSERT_GE(account.size(), 3u);
  EXPECT_NE(account.back().first.find("sid=s3cr3t"), std::string::npos) << account.back().first;
  EXPECT_EQ(logs_of(data()).find("s3cr3t"), std::string::npos) << "a cookie value reached the log";

  // Another profile goes out through its own proxy, with a jar of its own.
  auto through = front.call("start_profile", R"({"profileId":"px","mode":"light","customUrl":")" + site.url("/account") + R"("})");
  ASSERT_EQ(through.get_bool("ok"), true) << text(through);
  EXPECT_EQ(through["data"].get_u64("pid"), again["data"].get_u64("pid")) << "light workers share one engine process";
  EXPECT_GE(proxy.authorized(), 1);
  EXPECT_EQ(proxy.refused(), 0);
  account = site.seen("/account");
  EXPECT_EQ(account.back().first.find("sid="), std::string::npos) << account.back().first;

  auto all = front.call("stop_all_profiles", "{}");
  EXPECT_EQ(text(all["data"]), "2");
  quit(*app);
  EXPECT_NE(::kill(static_cast<pid_t>(again["data"].get_u64("pid").value_or(0)), 0), 0) << "the engine outlived the application";
}

// What the installed browser (Chromium 156) sends on the same navigations: the Accept with JPEG
// XL, the newer encodings to a loopback origin without TLS, and after an origin's Accept-CH the
// hints it asked for, from the profile's identity, on every later navigation to it.
TEST_F(LightE2e, SendsTheHeadersAndTheAskedForHintsOfItsBrowserVersion) {
  std::mutex mu;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> seen;  // path -> its last headers
  TlsTestServer site({.handler = [&](const TlsServerRequest& r) {
    {
      std::lock_guard lock(mu);
      auto& headers = seen[r.path];
      headers.clear();
      for (const auto& h : r.headers)
        if (!h.first.starts_with(':')) headers.push_back(h);
    }
    TlsServerResponse resp;
    if (r.path == "/ask")
      resp.headers = {{"accept-ch",
                       "sec-ch-ua-arch, sec-ch-ua-bitness, sec-ch-ua-full-version, sec-ch-ua-full-version-list, "
                       "sec-ch-ua-model, sec-ch-ua-platform-version, sec-ch-ua-wow64, sec-ch-ua-form-factors, "
                       "sec-ch-device-memory, sec-ch-dpr, sec-ch-viewport-width, sec-ch-viewport-height"}};
    return resp;
  }});
  brindlecrest::testing::LoopbackHttpServer plain([&](const std::string& head) {
    std::lock_guard lock(mu);
    seen["plain"] = {{"accept-encoding", brindlecrest::testing::LoopbackHttpServer::header(head, "Accept-Encoding")}};
    return brindlecrest::testing::LoopbackHttpServer::Response{};
  });
  auto light = profile("hints", site.url("127.0.0.1", "/ask"));
  seed({light});
  auto app = launch({{"SSL_CERT_FILE", site.ca_file().string()}});
  auto connected = connect(*app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  auto started = front.call("start_profile", R"({"profileId":"hints","mode":"light"})");
  ASSERT_EQ(started.get_bool("ok"), true) << text(started) << logs_of(data());
  for (const std::string& url : {site.url("127.0.0.1", "/page"), site.url("localhost", "/elsewhere"), plain.url("/")}) {
    auto nav = front.call("batch_navigate", R"({"profileIds":["hints"],"url":")" + url + R"("})");
    EXPECT_EQ(text(nav["data"]["succeeded"]), R"(["hints"])") << url << " " << text(nav);
  }
  quit(*app);

  const auto& fp = *light.fingerprint;
  const auto ua = browser::launch::user_agent_profile(&fp, {"156.0.8078.159", 156}, std::nullopt);
  const std::string quoted_version = "\"156.0.8078.159\"";
  std::lock_guard lock(mu);
  auto value = [&](const std::string& path, const std::string& name) -> std::string {
    for (const auto& [k, v] : seen[path])
      if (k == name) return v;
    return "(none)";
  };
  EXPECT_EQ(value("/ask", "accept"),
            "text/html,application/xhtml+xml,application/xml;q=0.9,image/jxl,image/avif,image/webp,image/apng,*/*;q=0.8,"
            "application/signed-exchange;v=b3;q=0.7");
  EXPECT_EQ(value("/ask", "sec-ch-ua-arch"), "(none)") << "a hint no origin asked for";
  char ratio[32];
  const std::string dpr(ratio, std::to_chars(ratio, ratio + sizeof ratio, browser::launch::pixel_ratio(fp)).ptr);
  const std::vector<std::pair<std::string, std::string>> want_hints = {
      {"sec-ch-device-memory", std::to_string(browser::guard::device_memory_bucket(fp.device_memory_gb))},
      {"sec-ch-dpr", dpr},
      {"sec-ch-viewport-width", std::to_string(fp.screen_width)},
      {"sec-ch-viewport-height", std::to_string(fp.screen_height - 143)},
      {"sec-ch-ua", "\"Not:A-Brand\";v=\"8\", \"Chromium\";v=\"156\", \"Google Chrome\";v=\"156\""},
      {"sec-ch-ua-mobile", "?0"},
      {"sec-ch-ua-full-version", quoted_version},
      {"sec-ch-ua-arch", "\"" + ua.architecture + "\""},
      {"sec-ch-ua-platform", "\"Windows\""},
      {"sec-ch-ua-platform-version", "\"" + ua.platform_version + "\""},
      {"sec-ch-ua-model", "\"\""},
      {"sec-ch-ua-bitness", "\"64\""},
      {"sec-ch-ua-wow64", "?0"},
      {"sec-ch-ua-full-version-list",
       "\"Not:A-Brand\";v=\"8.0.0.0\", \"Chromium\";v=\"156.0.8078.159\", \"Google Chrome\";v=\"156.0.8078.159\""},
      {"sec-ch-ua-form-factors", "\"Desktop\""},
      {"upgrade-insecure-requests", "1"},
      {"user-agent", ua.user_agent},
  };
  const auto& page = seen["/page"];
  ASSERT_GE(page.size(), want_hints.size());
  EXPECT_EQ(std::vector(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(want_hints.size())), want_hints);
  EXPECT_EQ(value("/elsewhere", "sec-ch-ua-arch"), "(none)") << "another origin asked for nothing";
  EXPECT_EQ(value("plain", "accept-encoding"), "gzip, deflate, br, zstd");
}

// A site that sets 3,000 new cookies on every visit: the profile keeps what a browser keeps, in
// the store too, and its requests carry no more.
TEST_F(LightE2e, KeepsNoMoreCookiesThanABrowserDoes) {
  std::mutex mu;
  std::vector<std::size_t> cookies_sent;
  std::atomic<int> rounds{0};
  TlsTestServer site({.alpn = {"http/1.1"}, .handler = [&](const TlsServerRequest& r) {
                        const std::string cookie = r.header("cookie");
                        {
                          std::lock_guard lock(mu);
                          cookies_sent.push_back(
                              cookie.empty() ? 0 : static_cast<std::size_t>(std::count(cookie.begin(), cookie.end(), ';')) + 1);
                        }
                        TlsServerResponse resp;
                        const std::string round = std::to_string(rounds++);
                        for (int i = 0; i < 3000; ++i)
                          resp.headers.emplace_back("set-cookie", "r" + round + "_" + std::to_string(i) + "=v; Max-Age=3600");
                        return resp;
                      }});
  seed({profile("flood", site.url("127.0.0.1", "/"))});
  auto app = launch({{"SSL_CERT_FILE", site.ca_file().string()}});
  auto connected = connect(*app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  ASSERT_EQ(front.call("start_profile", R"({"profileId":"flood","mode":"light"})").get_bool("ok"), true);
  for (int i = 0; i < 10; ++i) {
    auto nav = front.call("batch_navigate", R"({"profileIds":["flood"],"url":")" + site.url("127.0.0.1", "/") + R"("})");
    ASSERT_EQ(text(nav["data"]["succeeded"]), R"(["flood"])") << text(nav);
  }
  ASSERT_EQ(front.call("stop_profile", R"({"profileId":"flood"})").get_bool("ok"), true);
  {
    auto db = app::open_database(platform::AppPaths(data()));
    ASSERT_TRUE(db);
    auto rows = storage::CookieRepository(*db).list_cookies("flood", std::nullopt);
    ASSERT_TRUE(rows);
    EXPECT_LE(rows->size(), 180u);
    EXPECT_GE(rows->size(), 150u);
  }
  // Started again, the profile sends what it kept and no more.
  ASSERT_EQ(front.call("start_profile", R"({"profileId":"flood","mode":"light"})").get_bool("ok"), true);
  quit(*app);
  std::lock_guard lock(mu);
  ASSERT_EQ(cookies_sent.size(), 12u);
  EXPECT_EQ(cookies_sent.front(), 0u);
  for (std::size_t n : cookies_sent) EXPECT_LE(n, 180u);
  EXPECT_GE(cookies_sent.back(), 150u);
}

TEST_F(LightE2e, RefusesPastTheLimitAndWithoutTheEngineLeavingNothingRunning) {
  CookieSite site;
  seed({profile("a"), profile("b"), profile("c")}, 1);
  {
    auto app = launch({{"SSL_CERT_FILE", site.ca_file().string()}});
    auto connected = connect(*app);
    ASSERT_TRUE(connected);
    FrontEnd& front = *connected;
    auto first = front.call("start_profile", R"({"profileId":"a","mode":"light"})");
    ASSERT_EQ(first.get_bool("ok"), true) << text(first) << logs_of(data());
    auto second = front.call("start_profile", R"({"profileId":"b","mode":"light"})");
    EXPECT_EQ(text(second["error"]), R"j({"code":"Conflict","details":"Maximum active light worker limit reached (1)"})j");
    auto metrics = front.call("get_system_metrics", "{}");
    EXPECT_EQ(metrics["data"].get_u64("active_light_workers_count"), 1u);
    // The place comes back with the stop.
    ASSERT_EQ(front.call("stop_profile", R"({"profileId":"a"})").get_bool("ok"), true);
    auto third = front.call("start_profile", R"({"profileId":"b","mode":"light"})");
    EXPECT_EQ(third.get_bool("ok"), true) << text(third);
    quit(*app);
  }

  auto app = launch({{"BRINDLECREST_ENGINE_BIN", (temp / "no-engine").string()}});
  auto connected = connect(*app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  auto refused = front.call("start_profile", R"({"profileId":"c","mode":"light"})");
  EXPECT_EQ(refused["error"].get_string("code"), "Internal") << text(refused);
  const std::string message(refused["error"].get_string("details").value_or(""));
  EXPECT_TRUE(message.starts_with("Light worker error: ")) << message;
  EXPECT_NE(message.find("no-engine"), std::string::npos) << message;
  auto metrics = front.call("get_system_metrics", "{}");
  EXPECT_EQ(metrics["data"].get_u64("active_light_workers_count"), 0u);
  auto stop = front.call("stop_profile", R"({"profileId":"c"})");
  EXPECT_EQ(stop["error"].get_string("code"), "Conflict") << text(stop);
  EXPECT_TRUE(front.events.empty() || front.events.back().find("RUNNING") == std::string::npos);
  quit(*app);
}

}  // namespace
}  // namespace brindlecrest::desktop
