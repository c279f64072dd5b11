// Profiles started and stopped from the front end's side of the headless bridge, with the real
// browser: a proxied profile in its exit address's time zone, the events, a stop that saves and
// a start that restores, a batch of starts under admission control, and the failures.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <set>
#include <thread>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "app/database_open.hpp"
#include "app/secrets.hpp"
#include "bridge_client_support.hpp"
#include "browser/launch/identity.hpp"
#include "browser/sync/tests/browser_driver.hpp"
#include "core/async/runtime.hpp"
#include "support/eventually.hpp"
#include "support/fake_proxy.hpp"
#include "core/json/value.hpp"
#include "desktop_process.hpp"
#include "desktop/state/app_state.hpp"
#include "platform/app_paths.hpp"
#include "proto/codec/macro_json.hpp"
#include "storage/profile_repo.hpp"
#include "storage/sqlite.hpp"
#include "storage/settings_repo.hpp"
#include "support/chromium.hpp"
#include "support/command_output.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

namespace fs = std::filesystem;
using brindlecrest::testing::LoopbackHttpServer;
using core::json::Value;
using desktop::testing::BridgeClient;
using desktop::testing::browser_of;
using desktop::testing::kExe;
using desktop::testing::Process;

constexpr auto kWait = std::chrono::seconds(90);

// What the pages report back: "tz=<zone>", "languages=<list>" or "ls=<value>", and the
// Accept-Language the zone page came with.
class PageSite {
 public:
  PageSite() : server_([this](const std::string& req) { return serve(req); }) {}
  int port() const { return server_.port(); }
  // Waits (bounded) for a report that starts with `prefix`; the report, or none.
  std::optional<std::string> report(const std::string& prefix) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, kWait, [&] {
      for (const auto& r : reports_)
        if (r.starts_with(prefix)) found = r;
      return found.has_value();
    });
    return found;
  }

 private:
  LoopbackHttpServer::Response serve(const std::string& req) {
    if (LoopbackHttpServer::is_get(req, "/tz")) {
      {
        std::lock_guard lock(mu_);
        reports_.push_back("accept-language=" + LoopbackHttpServer::header(req, "Accept-Language"));
      }
      return {.body =
                  "<html><body><script>localStorage.setItem('k', 'kept');"
                  "fetch('/report?languages=' + navigator.languages.join(','));"
                  "fetch('/report?tz=' + Intl.DateTimeFormat().resolvedOptions().timeZone)</script></body></html>"};
    }
    if (LoopbackHttpServer::is_get(req, "/get")) {
      return {.body = "<html><body><script>fetch('/report?ls=' + localStorage.getItem('k'))</script></body></html>"};
    }
    if (req.rfind("GET /report?", 0) == 0) {
      const auto start = std::string("GET /report?").size();
      std::lock_guard lock(mu_);
      reports_.push_back(req.substr(start, req.find(' ', start) - start));
      cv_.notify_all();
      return {.body = "ok", .content_type = "text/plain"};
    }
    return {.status = 404};
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> reports_;
  LoopbackHttpServer server_;
};

// The front end's side of the bridge: calls and the events that arrive meanwhile.
class FrontEnd : public desktop::testing::FrontEndSession {
 public:
  explicit FrontEnd(const std::string& address) : FrontEndSession(address, kWait) {}

  // The payloads of the "macro:step_progress" events so far.
  const std::vector<Value>& step_events() const { return step_events_; }
  // "<run>/<node>:<status>" of the "workflow:node-status" events so far.
  const std::vector<std::string>& node_events() const { return node_events_; }

  // The payloads of the "profile:status-changed" events, compact with sorted keys, once `n` have come (or the
  // wait is over).
  std::vector<std::string> status_events(std::size_t n) {
    (void)until([&] { return events_.size() >= n; });
    return events_;
  }

 private:
  void on_event(const std::string& name, const Value& payload) override {
    if (name == "profile:status-changed") events_.push_back(core::json::write_compact(payload));
    if (name == "macro:step_progress") step_events_.push_back(payload);
    if (name == "workflow:node-status") {
      node_events_.push_back(std::string(payload.get_string("run_id").value_or("")) + "/" +
                             std::string(payload.get_string("node_id").value_or("")) + ":" +
                             std::string(payload.get_string("status").value_or("")));
    }
  }

  std::vector<std::string> events_;
  std::vector<Value> step_events_;
  std::vector<std::string> node_events_;
};

std::string error_of(const Value& reply) { return core::json::write_compact(reply["error"]); }

// The run's status once it is "Completed" or "Failed", else the last one read when the wait is over.
std::string final_status(FrontEnd& front, const std::string& run_id) {
  std::string status;
  (void)front.until([&] {
    status = front.call("get_run_summary", R"({"runId":")" + run_id + R"("})")["data"].get_string("status").value_or("");
    return status == "Completed" || status == "Failed";
  });
  return status;
}

// The application's log lines, shown when a step fails.
std::string logs_of(const fs::path& data) {
  std::string out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "logs", ec)) {
    std::ifstream in(e.path());
    out.append(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

class RuntimeE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kExe) GTEST_SKIP() << "the executable is not part of this build";
    chrome = brindlecrest::testing::chromium_binary();
    if (!chrome) GTEST_SKIP() << "no browser binary";
  }

  // Stores the profiles and limits that let every start through on a busy machine, except the
  // browser count given.
  void seed(const fs::path& data, const std::vector<storage::ProfileRecord>& profiles,
            std::uint64_t max_browsers = 50) {
    fs::create_directories(data);
    // The same machine-bound sealing as the application, so it can open the stored passwords.
    app::install_secret_codec();
    auto db = app::open_database(platform::AppPaths(data));
    ASSERT_TRUE(db) << db.error().display();
    proto::AppSettings settings;
    settings.min_available_ram_mb = 0;
    settings.max_cpu_percent = 101.0f;
    settings.max_active_browsers = max_browsers;
    ASSERT_TRUE(storage::SettingsRepository(*db).save_app_settings(settings));
    auto saved = storage::ProfileRepository(*db).save_profiles(profiles);
    ASSERT_TRUE(saved) << saved.error().display();
  }

  static storage::ProfileRecord profile(std::string id, std::string start_url = {}) {
    storage::ProfileRecord p;
    p.id = id;
    p.name = "Profile " + id;
    p.fingerprint = browser::launch::generate_fingerprint(0x5eed'0028'0000ULL + id.size(), "Windows", 120);
    p.fingerprint->timezone_id = "UTC";
    p.start_url = std::move(start_url);
    p.created_at = p.updated_at = 1;
    return p;
  }

  std::vector<std::pair<std::string, std::string>> env(std::string chrome_bin = {}) const {
    std::vector<std::pair<std::string, std::string>> e = {
        {"BRINDLECREST_CHROME_BIN", chrome_bin.empty() ? chrome->string() : chrome_bin},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""}};
    if (brindlecrest::testing::running_as_root()) e.emplace_back("BRINDLECREST_FORCE_NO_SANDBOX", "1");
    return e;
  }

  // With the exit lookups going to `geo`, under a name only a proxy resolves.
  std::vector<std::pair<std::string, std::string>> env_with_geo(const LoopbackHttpServer& geo) const {
    auto e = env();
    e.emplace_back("BRINDLECREST_GEOIP_URL", "http://geo.test:" + std::to_string(geo.port()) + "/json");
    return e;
  }

  static std::optional<std::string> address_of(Process& p) {
    auto line = p.line_with("Open http://127.0.0.1:");
    if (!line) return std::nullopt;
    return line->substr(line->find("http://"));
  }

  // The front end connected to a started application, or none (the test has failed then).
  static std::unique_ptr<FrontEnd> connect(Process& app) {
    const auto address = address_of(app);
    if (!address) {
      ADD_FAILURE() << "the application announced no address: " << app.errors();
      return nullptr;
    }
    auto front = std::make_unique<FrontEnd>(*address);
    if (!front->connected()) {
      ADD_FAILURE() << "the bridge at " << *address << " took no connection";
      return nullptr;
    }
    return front;
  }

  static std::vector<std::string> args(const fs::path& data) {
    return {"--headless", "--data-dir", data.string(), "--port", "0"};
  }

  // The application on a store of the one profile `id`, with that profile's browser started (at
  // `custom_url` when given): the test goes on with `*app_`, `*front_` and the start's reply.
  void start_with_running_profile(const std::string& id, const std::string& custom_url = {}) {
    seed(temp / "data", {profile(id)});
    app_.emplace(args(temp / "data"), env());
    front_ = connect(*app_);
    ASSERT_TRUE(front_);
    std::string request = R"({"profileId":")" + id + R"(","mode":"chrome")";
    if (!custom_url.empty()) request += R"(,"customUrl":")" + custom_url + "\"";
    started_ = front_->call("start_profile", request + "}");
    ASSERT_EQ(started_.get_bool("ok"), true) << error_of(started_) << logs_of(temp / "data");
  }

  std::optional<fs::path> chrome;
  brindlecrest::testing::TempDir temp;
  std::optional<Process> app_;
  std::unique_ptr<FrontEnd> front_;  // closed before the application ends
  core::json::Value started_;
};

TEST_F(RuntimeE2e, AProxiedProfileStartsInItsExitZoneAndLanguageStopsWithASnapshotAndRestores) {
  using brindlecrest::testing::FakeProxy;
  PageSite site;
  int geo_requests = 0;
  int rotations = 0;
  std::mutex geo_mu;
  LoopbackHttpServer geo([&](const std::string& req) -> LoopbackHttpServer::Response {
    std::lock_guard lock(geo_mu);
    if (LoopbackHttpServer::is_get(req, "/rotate?key=rotation-key-123")) {
      ++rotations;
      return {.body = "changed"};
    }
    ++geo_requests;
    if (!LoopbackHttpServer::is_get(req, "/json")) return {.status = 404};
    return {.body = R"({"ip":"203.0.113.7","country":"DE","timezone":"Asia/Tokyo"})",
            .content_type = "application/json"};
  });
  FakeProxy upstream(FakeProxy::Kind::Http, "tz-user", "pa:ss");

  // Names only the proxy can resolve: loopback names would bypass it.
  const std::string page = std::string("http://page.test:") + std::to_string(site.port());
  auto tz = profile("tz", page + "/tz");
  tz.proxy =
      proto::ProxyConfig{.host = "127.0.0.1", .port = upstream.port(), .username = "tz-user", .password = "pa:ss"};
  // The provider's link is opened directly, before the exit is looked up.
  tz.proxy->ip_change_url = geo.url("/rotate?key=rotation-key-123");
  seed(temp / "data", {tz});

  Process app(args(temp / "data"), env_with_geo(geo));
  auto connected = connect(app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;

  auto started = front.call("start_profile", R"({"profileId":"tz","mode":"chrome"})");
  ASSERT_EQ(started.get_bool("ok"), true) << error_of(started) << logs_of(temp / "data") << app.errors();
  EXPECT_EQ(started["data"].get_string("profile_id"), "tz");
  EXPECT_EQ(started["data"].get_string("mode"), "chrome");
  const auto pid = started["data"].get_u64("pid");
  ASSERT_TRUE(pid);

  EXPECT_EQ(site.report("tz="), "tz=Asia/Tokyo");
  // Languages never chosen follow the exit's country (an exit in Germany, its zone given as
  // the service wrote it).
  EXPECT_EQ(site.report("languages="), "languages=de-DE,de,en-US,en");
  EXPECT_EQ(site.report("accept-language="), "accept-language=de-DE,de;q=0.9,en-US;q=0.8,en;q=0.7");
  EXPECT_GE(upstream.authorized(), 2);  // the lookup and the page
  EXPECT_EQ(upstream.refused(), 0);
  {
    std::lock_guard lock(geo_mu);
    EXPECT_EQ(geo_requests, 1);
    EXPECT_EQ(rotations, 1);
  }
  EXPECT_EQ(logs_of(temp / "data").find("rotation-key-123"), std::string::npos);

  auto twice = front.call("start_profile", R"({"profileId":"tz","mode":"chrome"})");
  EXPECT_EQ(error_of(twice), R"({"code":"ProfileAlreadyRunning","details":"Profile already running: tz"})");
  auto unknown = front.call("start_profile", R"({"profileId":"nobody","mode":"chrome"})");
  EXPECT_EQ(unknown["error"].get_string("code"), "NotFound") << error_of(unknown);

  auto stopped = front.call("stop_profile", R"({"profileId":"tz"})");
  ASSERT_EQ(stopped.get_bool("ok"), true) << error_of(stopped);
  EXPECT_NE(::kill(static_cast<pid_t>(*pid), 0), 0) << "the browser outlived its stop";
  const std::vector<std::string> want = {R"({"profile_id":"tz","status":"RUNNING_CHROMIUM"})",
                                         R"({"profile_id":"tz","reason":"stopped","status":"IDLE"})"};
  EXPECT_EQ(front.status_events(2), want);

  auto again = front.call("start_profile", R"({"profileId":"tz","mode":"chrome","customUrl":")" + page + R"(/get"})");
  ASSERT_EQ(again.get_bool("ok"), true) << error_of(again);
  EXPECT_EQ(site.report("ls="), "ls=kept");

  auto all = front.call("stop_all_profiles", "{}");
  EXPECT_EQ(core::json::write_compact(all["data"]), "1");
  auto none = front.call("stop_profile", R"({"profileId":"tz"})");
  EXPECT_EQ(error_of(none), R"({"code":"Conflict","details":"Failed to stop profile tz: Profile not running: tz"})");
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
}

// One profile behind one proxy whose exit is in Croatia, a country the proxy check's table does
// not name: a browser start and a light start present the same languages, those of the country.
TEST_F(RuntimeE2e, BothModesSpeakTheLanguageOfAnyExitCountry) {
  using brindlecrest::testing::FakeProxy;
  PageSite chrome_site, light_site;
  std::atomic<int> geo_requests{0};
  // As the default geo-IP service answers for the calling address.
  LoopbackHttpServer geo([&](const std::string& req) -> LoopbackHttpServer::Response {
    if (!LoopbackHttpServer::is_get(req, "/json")) return {.status = 404};
    ++geo_requests;
    return {.body = R"({"ip":"203.0.113.9","city":"Zagreb","region":"City of Zagreb","country":"HR",)"
                    R"("loc":"45.8144,15.9780","org":"AS5391 Hrvatski Telekom d.d.","timezone":"Europe/Zagreb"})",
            .content_type = "application/json"};
  });
  // SOCKS5: both the browser's and the engine's plain requests go through to the sites.
  FakeProxy upstream(FakeProxy::Kind::Socks5, "hr-user", "pa:ss");
  auto hr = profile("hr", "http://page.test:" + std::to_string(chrome_site.port()) + "/tz");
  hr.proxy = proto::ProxyConfig{.scheme = proto::kProxySocks5, .host = "127.0.0.1", .port = upstream.port(),
                                .username = "hr-user", .password = "pa:ss"};
  seed(temp / "data", {hr});
  Process app(args(temp / "data"), env_with_geo(geo));
  auto connected = connect(app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  const std::string accept_language = "accept-language=hr-HR,hr;q=0.9,en-US;q=0.8,en;q=0.7";

  auto started = front.call("start_profile", R"({"profileId":"hr","mode":"chrome"})");
  ASSERT_EQ(started.get_bool("ok"), true) << error_of(started) << logs_of(temp / "data");
  EXPECT_EQ(chrome_site.report("tz="), "tz=Europe/Zagreb");
  EXPECT_EQ(chrome_site.report("languages="), "languages=hr-HR,hr,en-US,en");
  EXPECT_EQ(chrome_site.report("accept-language="), accept_language);
  ASSERT_EQ(front.call("stop_profile", R"({"profileId":"hr"})").get_bool("ok"), true);
  const int chrome_lookups = geo_requests.load();
  EXPECT_GE(chrome_lookups, 1);

  // The light start looks the exit up as well, before its first request, and every later
  // request of the session keeps the exit's languages.
  const std::string light_page = "http://page.test:" + std::to_string(light_site.port()) + "/tz";
  auto light = front.call("start_profile", R"({"profileId":"hr","mode":"light","customUrl":")" + light_page + R"("})");
  ASSERT_EQ(light.get_bool("ok"), true) << error_of(light) << logs_of(temp / "data");
  EXPECT_EQ(light_site.report("accept-language="), accept_language) << logs_of(temp / "data");
  EXPECT_GT(geo_requests.load(), chrome_lookups);
  auto nav = front.call("batch_navigate", R"({"profileIds":["hr"],"url":")" + light_page + R"("})");
  EXPECT_EQ(core::json::write_compact(nav["data"]["succeeded"]), R"(["hr"])") << core::json::write_compact(nav);
  EXPECT_EQ(light_site.report("accept-language="), accept_language);
  EXPECT_EQ(upstream.refused(), 0);
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
}

TEST_F(RuntimeE2e, TenStartsAtOnceAreAdmittedUpToTheBrowserLimit) {
  std::vector<storage::ProfileRecord> profiles;
  std::vector<std::pair<std::string, std::string>> calls;
  for (int i = 0; i < 10; ++i) {
    const std::string id = "b" + std::to_string(i);
    profiles.push_back(profile(id));
    calls.emplace_back("start_profile", R"({"profileId":")" + id + R"(","mode":"chrome"})");
  }
  seed(temp / "data", profiles, 3);
  Process app(args(temp / "data"), env());
  auto connected = connect(app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;

  std::vector<pid_t> pids;
  int denied = 0;
  const auto started = front.call_all(calls);
  for (const auto& reply : started) {
    if (reply.get_bool("ok") == true) {
      pids.push_back(static_cast<pid_t>(reply["data"].get_u64("pid").value_or(0)));
      continue;
    }
    const auto& error = reply["error"];
    EXPECT_EQ(error.get_string("code"), "AdmissionDenied") << error_of(reply);
    EXPECT_EQ(error["details"].get_string("kind"), "maximum_browsers") << error_of(reply);
    EXPECT_EQ(error["details"].get_u64("max_active_browsers"), 3u);
    EXPECT_TRUE(error["details"].get_string("message").value_or("").starts_with(
        "Failed to launch browser process for profile 'b"));
    ++denied;
  }
  EXPECT_EQ(pids.size(), 3u);
  EXPECT_EQ(denied, 7);

  // One address everywhere: an HTTP error and a profile that is not running are failures. The
  // upper-case scheme is kept as it is (a second prefix would never reach the server).
  std::vector<std::string> running;
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (started[i].get_bool("ok") == true) running.push_back("b" + std::to_string(i));
  ASSERT_EQ(running.size(), 3u);
  LoopbackHttpServer pages([](const std::string&) -> LoopbackHttpServer::Response {
    return {.status = 404, .body = "<html><body>missing</body></html>"};
  });
  std::string url = pages.url("/gone");
  url.replace(0, 4, "HTTP");
  const std::string ids = R"([")" + running[0] + R"(",")" + running[1] + R"(",")" + running[2] + R"(","idle"])";
  auto missing = front.call("batch_navigate", R"({"profileIds":)" + ids + R"(,"url":")" + url + R"("})");
  EXPECT_EQ(core::json::write_compact(missing["data"]["succeeded"]), "[]") << core::json::write_compact(missing);
  const auto* failed = missing["data"].get_array("failed");
  ASSERT_TRUE(failed && failed->size() == 4u) << core::json::write_compact(missing);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*failed)[i].get_string("profile_id"), running[i]);
    EXPECT_EQ((*failed)[i].get_string("error"), "Navigation failed: HTTP status 404");
  }
  EXPECT_EQ((*failed)[3].get_string("error"), "Profile is not currently running");

  auto all = front.call("stop_all_profiles", "{}");
  EXPECT_EQ(core::json::write_compact(all["data"]), "3");
  for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << pid;
  EXPECT_EQ(front.status_events(6).size(), 6u);  // three starts, three stops
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
}

// Processes whose command line names `needle` (the data folder: every browser of the
// application runs with a folder below it).
std::vector<pid_t> processes_naming(const std::string& needle) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    if (cmdline.find(needle) != std::string::npos) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

TEST_F(RuntimeE2e, AStopSignalWithTwoRunningProfilesSavesBothAndLeavesNoBrowser) {
  seed(temp / "data", {profile("one"), profile("two")});
  Process app(args(temp / "data"), env());
  auto connected = connect(app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  std::vector<pid_t> pids;
  for (const auto& reply : front.call_all({{"start_profile", R"({"profileId":"one","mode":"chrome"})"},
                                           {"start_profile", R"({"profileId":"two","mode":"chrome"})"}})) {
    ASSERT_EQ(reply.get_bool("ok"), true) << error_of(reply) << logs_of(temp / "data");
    pids.push_back(static_cast<pid_t>(reply["data"].get_u64("pid").value_or(0)));
  }

  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.wait(std::chrono::seconds(60)), 0) << app.errors() << logs_of(temp / "data");
  for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << "browser " << pid << " outlived the application";
  // What the watchdog kills as the application goes may take a moment to end on a busy machine;
  // a process that escaped it would still be there after seconds.
  std::vector<pid_t> left = processes_naming((temp / "data").string());
  for (int i = 0; i < 100 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = processes_naming((temp / "data").string());
  }
  std::string described;
  for (pid_t pid : left) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    described += std::to_string(pid) + ": " + cmdline.substr(0, 300) + "\n";
  }
  EXPECT_TRUE(left.empty()) << "outlived the application:\n" << described;
  EXPECT_NE(logs_of(temp / "data").find("Graceful shutdown complete."), std::string::npos);

  // Both saved: the next start of the folder finds a snapshot of each, and no working copy.
  auto state = AppState::create(temp / "data");
  ASSERT_TRUE(state) << state.error();
  for (const std::string id : {"one", "two"}) {
    EXPECT_TRUE((*state)->snapshots()->load_active_manifest(id)) << id;
    EXPECT_FALSE(fs::exists(temp / "data" / "staging" / id)) << id;
  }
}

TEST_F(RuntimeE2e, ABrowserThatEndsOnItsOwnIsReportedIdleAndCanStartAgain) {
  ASSERT_NO_FATAL_FAILURE(start_with_running_profile("solo"));
  Process& app = *app_;
  FrontEnd& front = *front_;
  const core::json::Value& started = started_;
  const auto pid = static_cast<pid_t>(started["data"].get_u64("pid").value_or(0));
  ASSERT_GT(pid, 0);

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const std::vector<std::string> want = {R"({"profile_id":"solo","status":"RUNNING_CHROMIUM"})",
                                         R"({"profile_id":"solo","reason":"browser_exited","status":"IDLE"})"};
  EXPECT_EQ(front.status_events(2), want) << logs_of(temp / "data");
  auto listed = front.call("stop_profile", R"({"profileId":"solo"})");
  EXPECT_EQ(error_of(listed),
            R"({"code":"Conflict","details":"Failed to stop profile solo: Profile not running: solo"})");
  auto again = front.call("start_profile", R"({"profileId":"solo","mode":"chrome"})");
  EXPECT_EQ(again.get_bool("ok"), true) << error_of(again);
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(60)), 0) << app.errors();
}

// A failed page and a good one back to back on the same browsers: every navigation answers.
TEST_F(RuntimeE2e, BatchNavigationsBackToBackEachAnswerOnEveryBrowser) {
  std::vector<storage::ProfileRecord> profiles;
  std::vector<std::pair<std::string, std::string>> calls;
  for (const char* id : {"n1", "n2", "n3"}) {
    profiles.push_back(profile(id));
    calls.emplace_back("start_profile", R"({"profileId":")" + std::string(id) + R"(","mode":"chrome"})");
  }
  seed(temp / "data", profiles);
  Process app(args(temp / "data"), env());
  auto connected = connect(app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  for (const auto& reply : front.call_all(calls)) ASSERT_EQ(reply.get_bool("ok"), true) << error_of(reply);

  LoopbackHttpServer pages([](const std::string& req) -> LoopbackHttpServer::Response {
    if (LoopbackHttpServer::is_get(req, "/good")) return {.body = "<html><body>here</body></html>"};
    return {.status = 404, .body = "<html><body>missing</body></html>"};
  });
  const std::string ids = R"(["n1","n2","n3"])";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto missing =
        front.call("batch_navigate", R"({"profileIds":)" + ids + R"(,"url":")" + pages.url("/gone") + R"("})");
    const auto* failed = missing["data"].get_array("failed");
    ASSERT_TRUE(failed && failed->size() == 3u) << core::json::write_compact(missing) << logs_of(temp / "data");
    for (const auto& f : *failed) EXPECT_EQ(f.get_string("error"), "Navigation failed: HTTP status 404");
    auto good = front.call("batch_navigate", R"({"profileIds":)" + ids + R"(,"url":")" + pages.url("/good") + R"("})");
    EXPECT_EQ(core::json::write_compact(good["data"]["succeeded"]), R"(["n1","n2","n3"])")
        << core::json::write_compact(good) << logs_of(temp / "data");
  }
  auto all = front.call("stop_all_profiles", "{}");
  EXPECT_EQ(core::json::write_compact(all["data"]), "3");
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
}

TEST_F(RuntimeE2e, ABatchMacroRunsOnEveryRunningProfileWithItsOwnVariables) {
  std::vector<storage::ProfileRecord> profiles;
  std::vector<std::pair<std::string, std::string>> calls;
  for (const char* id : {"m1", "m2"}) {
    profiles.push_back(profile(id));
    profiles.back().custom_fields["city"] = std::string("City-") + id;
    calls.emplace_back("start_profile", R"({"profileId":")" + std::string(id) + R"(","mode":"chrome"})");
  }
  profiles.push_back(profile("idle"));
  seed(temp / "data", profiles);
  Process app(args(temp / "data"), env());
  auto connected = connect(app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  for (const auto& reply : front.call_all(calls)) ASSERT_EQ(reply.get_bool("ok"), true) << error_of(reply);

  std::mutex mu;
  std::vector<std::string> sent;
  LoopbackHttpServer pages([&](const std::string& req) -> LoopbackHttpServer::Response {
    if (LoopbackHttpServer::is_get(req, "/form")) {
      return {.body = "<html><body><input id='city'><button id='send' onclick=\"fetch('/sent?' + "
                      "encodeURIComponent(document.getElementById('city').value))\">Send</button></body></html>"};
    }
    if (req.rfind("GET /sent?", 0) == 0) {
      std::lock_guard lock(mu);
      sent.push_back(req.substr(10, req.find(' ', 10) - 10));
      return {.body = "ok", .content_type = "text/plain"};
    }
    return {.status = 404};
  });
  auto act = [](std::int32_t type, std::string selector = {}) {
    proto::MacroAction a;
    a.id = "a" + std::to_string(type);
    a.action_type = type;
    if (!selector.empty()) a.target_element = proto::TriSelector{selector, "", std::nullopt};
    return a;
  };
  proto::MacroSequence seq;
  seq.id = "fill-city";
  seq.name = "Fill city";
  seq.actions = {act(0), act(4, "#city"), act(1, "#send")};
  seq.actions[0].navigate_url = pages.url("/form");
  seq.actions[1].text_value = "{{profile.city}}";
  seq.actions[1].typing_delay_ms = 10;
  proto::MacroSequence broken = seq;
  broken.id = "broken";
  broken.actions = {act(0), act(1, "#missing")};
  broken.actions[0].navigate_url = pages.url("/form");
  // Written while the application runs: the command reads the saved file.
  fs::create_directories(temp / "data" / "macros");
  for (const auto* s : {&seq, &broken}) {
    std::ofstream(temp / "data" / "macros" / (s->id + ".json")) << proto::codec::macro_sequence_to_json_pretty(*s);
  }

  auto ran = front.call("batch_execute_macro", R"({"profileIds":["m1","m2","idle"],"sequenceId":"fill-city"})");
  ASSERT_EQ(ran.get_bool("ok"), true) << error_of(ran) << logs_of(temp / "data");
  EXPECT_EQ(core::json::write_compact(ran["data"]["succeeded"]), R"(["m1","m2"])") << core::json::write_compact(ran);
  EXPECT_EQ(core::json::write_compact(ran["data"]["failed"]),
            R"([{"error":"Profile is not currently running","profile_id":"idle"}])");
  EXPECT_EQ(ran["data"]["reports"]["m1"].get_u64("successful_steps"), 3u);
  EXPECT_EQ(ran["data"]["reports"]["m2"]["step_results"].at(2)->get_string("action_type"), "Click");
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(mu);
      if (sent.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  {
    std::lock_guard lock(mu);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"City-m1", "City-m2"}));
  }
  EXPECT_EQ(front.step_events().size(), 6u);
  for (const auto& e : front.step_events()) EXPECT_EQ(e.get_string("macro_id"), "fill-city");

  auto failed = front.call("batch_execute_macro", R"({"profileIds":["m1"],"sequenceId":"broken"})");
  ASSERT_EQ(failed.get_bool("ok"), true) << error_of(failed);
  EXPECT_EQ(core::json::write_compact(failed["data"]["failed"]),
            R"([{"error":"Macro aborted: 1 step(s) failed out of 2","profile_id":"m1"}])");
  auto escape = front.call("batch_execute_macro", R"({"profileIds":["m1"],"sequenceId":"../etc"})");
  EXPECT_EQ(escape.get_bool("ok"), false);
  EXPECT_NE(error_of(escape).find("Artifact sandbox violation"), std::string::npos) << error_of(escape);
  auto none = front.call("batch_execute_macro", R"({"profileIds":["m1"],"sequenceId":"nothing"})");
  EXPECT_EQ(none.get_bool("ok"), false) << error_of(none);
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
}

// Before an update installs: the running profile is listed to reopen, then stopped with its
// session saved, while the restore file the front end wrote stays for the next start.
TEST_F(RuntimeE2e, AnUpdateRestartListsTheRunningProfileStopsItAndKeepsTheRestoreFile) {
  seed(temp / "data", {profile("u1"), profile("idle")});
  Process app(args(temp / "data"), env());
  auto connected = connect(app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;

  auto started = front.call("start_profile", R"({"profileId":"u1","mode":"chrome"})");
  ASSERT_EQ(started.get_bool("ok"), true) << error_of(started) << logs_of(temp / "data") << app.errors();
  const auto pid = started["data"].get_u64("pid");
  ASSERT_TRUE(pid);

  auto inventory = front.call("get_update_restart_inventory", "{}");
  EXPECT_EQ(core::json::write_compact(inventory["data"]),
            R"([{"mode":"chrome","profile_id":"u1","profile_name":"Profile u1"}])")
      << error_of(inventory);
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto written = front.call("write_update_restore_state",
                            R"({"payload":{"schema_version":1,"created_at_ms":)" + std::to_string(now_ms) +
                                R"(,"target_version":"9.9.9","active_nav":"profiles","sub_view_json":"{}",)"
                                R"("agent_composer_text":"","agent_workflow_name":"","reopen_profile_ids":["u1"],)"
                                R"("reopen_profile_modes":{"u1":"chrome"}}})");
  ASSERT_EQ(written.get_bool("ok"), true) << error_of(written);

  auto prepared = front.call("prepare_update_restart", "{}");
  EXPECT_EQ(core::json::write_compact(prepared["data"]),
            R"({"cancelled_agent_sessions":0,"stopped_profiles":[{"error":null,"profile_id":"u1"}]})")
      << error_of(prepared);
  EXPECT_NE(::kill(static_cast<pid_t>(*pid), 0), 0) << "the browser outlived the preparation";
  EXPECT_EQ(front.status_events(2).size(), 2u);
  EXPECT_EQ(core::json::write_compact(front.call("get_update_restart_inventory", "{}")["data"]), "[]");
  EXPECT_TRUE(fs::exists(temp / "data" / "updates" / "restore.json"));
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
}

TEST_F(RuntimeE2e, ABrowserThatCannotStartIsAClearErrorAndLeavesNothingRunning) {
  const fs::path broken = temp / "broken-browser";
  { std::ofstream(broken) << "#!/bin/sh\nexit 3\n"; }
  fs::permissions(broken, fs::perms::owner_all);
  auto blocked = profile("blocked");
  blocked.proxy = proto::ProxyConfig{.host = " ", .port = 8080};
  seed(temp / "data", {profile("p"), blocked});
  Process app(args(temp / "data"), env(broken.string()));
  auto connected = connect(app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;

  auto failed = front.call("start_profile", R"({"profileId":"p","mode":"chrome"})");
  EXPECT_EQ(failed["error"].get_string("code"), "Internal");
  EXPECT_TRUE(failed["error"].get_string("details").value_or("").starts_with(
      "Failed to launch browser process for profile 'p': "))
      << error_of(failed);
  auto refused = front.call("start_profile", R"({"profileId":"blocked","mode":"chrome"})");
  EXPECT_EQ(refused["error"].get_string("code"), "ProfileLaunchBlocked") << error_of(refused);
  EXPECT_EQ(refused["error"]["details"].get_string("kind"), "unusable_proxy");
  auto bad = front.call("start_profile", R"({"profileId":"../p","mode":"chrome"})");
  EXPECT_EQ(bad["error"].get_string("code"), "InvalidInput") << error_of(bad);

  auto stop = front.call("stop_profile", R"({"profileId":"p"})");
  EXPECT_EQ(error_of(stop), R"({"code":"Conflict","details":"Failed to stop profile p: Profile not running: p"})");
  EXPECT_EQ(core::json::write_compact(front.call("stop_all_profiles", "{}")["data"]), "0");
  EXPECT_FALSE(fs::exists(temp / "data" / "staging" / "p"));
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
}

// A workflow saved, listed, run on a running profile and watched, and a second run cancelled
// while its node waits; the journal of each reads back through the bridge.
TEST_F(RuntimeE2e, AWorkflowIsSavedRunWatchedAndCancelledThroughTheBridge) {
  ASSERT_NO_FATAL_FAILURE(start_with_running_profile("wf"));
  Process& app = *app_;
  FrontEnd& front = *front_;

  const std::string quick = R"({"workflow":{"id":"quick","name":"Quick","nodes":[
      {"id":"s","kind":{"type":"Start"}},
      {"id":"e","kind":{"type":"Evaluate","config":{"expression":"document.title = {{profile.name}}","return_variable":["t"]}}}],
      "edges":[{"id":"a","source":"s","target":"e"}]}})";
  const std::string slow = R"({"workflow":{"id":"slow","name":"Slow","nodes":[
      {"id":"s","kind":{"type":"Start"}},
      {"id":"w","kind":{"type":"Wait","config":{"Duration":{"duration_ms":60000}}}}],
      "edges":[{"id":"a","source":"s","target":"w"}]}})";
  for (const auto* w : {&quick, &slow}) {
    std::string one_line = *w;
    std::erase(one_line, '\n');
    const auto saved = front.call("save_workflow", one_line);
    ASSERT_EQ(saved.get_bool("ok"), true) << error_of(saved) << logs_of(temp / "data");
  }
  const auto listed = front.call("list_workflows", "{}");
  ASSERT_EQ(listed.get_bool("ok"), true) << error_of(listed);
  ASSERT_NE(listed["data"].if_array(), nullptr);
  EXPECT_EQ(listed["data"].if_array()->size(), 2u);

  const auto run = front.call("execute_workflow", R"({"profileId":"wf","workflowId":"quick"})");
  ASSERT_EQ(run.get_bool("ok"), true) << error_of(run) << logs_of(temp / "data");
  const std::string run_id(run["data"].get_string("run_id").value_or(""));
  ASSERT_EQ(run_id.size(), 36u);  // a random UUID
  ASSERT_TRUE(front.until([&] {
    return std::find(front.node_events().begin(), front.node_events().end(), run_id + "/e:success") !=
           front.node_events().end();
  })) << logs_of(temp / "data");
  EXPECT_EQ(front.node_events(), (std::vector<std::string>{run_id + "/s:running", run_id + "/s:success",
                                                           run_id + "/e:running", run_id + "/e:success"}));
  const std::string status = final_status(front, run_id);
  EXPECT_EQ(status, "Completed") << logs_of(temp / "data");
  const auto events = front.call("get_run_events", R"({"runId":")" + run_id + R"(","fromSeq":0,"limit":50})");
  ASSERT_EQ(events.get_bool("ok"), true) << error_of(events);
  const auto journal = core::json::parse(events["data"].get_string("events_json").value_or("[]"));
  ASSERT_TRUE(journal);
  ASSERT_FALSE(journal->array_items().empty());
  EXPECT_EQ(journal->array_items().front()["payload"].get_string("type"), "RunStarted");
  EXPECT_EQ(journal->array_items().back()["payload"].get_string("type"), "RunCompleted");
  EXPECT_EQ(events["data"].get_u64("next_seq"), journal->array_items().back().get_u64("sequence").value_or(0) + 1);

  // A finished run lets go of its profile after its status is out: the next start waits for that.
  ASSERT_TRUE(front.until([&] {
    const auto runs = front.call("list_active_runs", "{}");
    return runs["data"].if_array() && runs["data"].if_array()->empty();
  }));
  const auto held = front.call("execute_workflow", R"({"profileId":"wf","workflowId":"slow"})");
  ASSERT_EQ(held.get_bool("ok"), true) << error_of(held);
  const std::string held_id(held["data"].get_string("run_id").value_or(""));
  ASSERT_TRUE(front.until([&] {
    return std::find(front.node_events().begin(), front.node_events().end(), held_id + "/w:running") !=
           front.node_events().end();
  }));
  const auto active = front.call("list_active_runs", "{}");
  ASSERT_EQ(active["data"].if_array()->size(), 1u);
  EXPECT_EQ(active["data"].if_array()->front().get_string("profile_id"), "wf");
  EXPECT_EQ(active["data"].if_array()->front().get_string("workflow_name"), "Slow");
  EXPECT_EQ(active["data"].if_array()->front().get_u64("step_count"), 2u);
  // The run holds its profile: a second start on it is refused while the first goes on.
  EXPECT_EQ(error_of(front.call("execute_workflow", R"({"profileId":"wf","workflowId":"quick"})")),
            R"({"code":"Conflict","details":"workflow_profile_active"})");
  const auto at = std::chrono::steady_clock::now();
  const auto cancelled = front.call("cancel_run", R"({"runId":")" + held_id + R"("})");
  ASSERT_EQ(cancelled.get_bool("ok"), true) << error_of(cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(5));
  EXPECT_EQ(front.call("get_run_summary", R"({"runId":")" + held_id + R"("})")["data"].get_string("status"), "Cancelled");
  EXPECT_TRUE(front.until([&] { return front.call("list_active_runs", "{}")["data"].if_array()->empty(); }));

  // Refusals reach the front end with their codes.
  EXPECT_EQ(front.call("get_run_summary", R"({"runId":"../x"})")["error"].get_string("code"), "InvalidInput");
  const auto absent = front.call("execute_workflow", R"({"profileId":"wf","workflowId":"absent"})");
  EXPECT_EQ(absent["error"].get_string("code"), "NotFound") << error_of(absent);
  EXPECT_EQ(error_of(front.call("execute_workflow", R"({"profileId":"  ","workflowId":"quick"})")),
            R"({"code":"Conflict","details":"Profile ID required for workflow execution"})");
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(60)), 0) << app.errors();
}

// The fenced JSON document inside a tool server's answer text.
std::optional<Value> fenced_document(const std::string& text) {
  const auto source = text.find("source=");
  const auto open = text.find("]]\n", source == std::string::npos ? 0 : source);
  const auto close = text.rfind("\n[[/UNTRUSTED");
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  auto doc = core::json::parse(text.substr(open + 3, close - open - 3));
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// One tool call of the tool server (the separate executable, on the application's data folder),
// after the handshake; its answer's text, or none.
std::optional<std::string> tool_call_text(const fs::path& data, const std::string& tool, const std::string& arguments) {
#ifdef BC_MCP_EXE
  const std::string lines =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},)"
      R"("clientInfo":{"name":"e2e","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")" +
      tool + R"(","arguments":)" + arguments + "}}\n";
  const fs::path input = data.parent_path() / "mcp-input.jsonl";
  std::ofstream(input) << lines;
  auto out = brindlecrest::testing::command_output("BRINDLECREST_DATA_DIR='" + data.string() + "' BRINDLECREST_LOG=warn '" +
                                                   std::string(BC_MCP_EXE) + "' < '" + input.string() + "' 2>/dev/null");
  if (!out) return std::nullopt;
  std::istringstream replies(*out);
  for (std::string line; std::getline(replies, line);) {
    auto reply = core::json::parse(line);
    if (!reply || reply->get_u64("id") != 2u) continue;
    const Value& content = (*reply)["result"]["content"];
    if (content.array_items().empty()) return std::nullopt;
    return std::string(content.array_items().front().get_string("text").value_or(""));
  }
  return std::nullopt;
#else
  (void)data, (void)tool, (void)arguments;
  return std::nullopt;
#endif
}

// A workflow on a real page: every node visit is journalled with its outcome (an Evaluate's value
// as the output, a failure's code and the resolver's text), and the tool server's run result
// lists the same steps. A field that is not on the page fails its step: nothing is typed into
// the field that holds the focus instead.
TEST_F(RuntimeE2e, EachStepOfAWorkflowRunComesBackWithItsOutcomeThroughTheJournalAndTheToolServer) {
  LoopbackHttpServer site([](const std::string& req) -> LoopbackHttpServer::Response {
    if (LoopbackHttpServer::is_get(req, "/start")) return {.body = "<html><body><a id='next' href='/next'>Next</a></body></html>"};
    if (LoopbackHttpServer::is_get(req, "/next")) {
      return {.body = "<html><head><title>Arrived</title></head><body><input id='other' autofocus></body></html>"};
    }
    return {.status = 404};
  });
  ASSERT_NO_FATAL_FAILURE(start_with_running_profile("wf"));
  Process& app = *app_;
  FrontEnd& front = *front_;

  const std::string flow = R"({"workflow":{"id":"walk","name":"Walk","nodes":[)"
                           R"({"id":"s","kind":{"type":"Start"}},)"
                           R"({"id":"n","kind":{"type":"Navigate","config":{"url":")" + site.url("/start") + R"("}}},)"
                           R"({"id":"c","kind":{"type":"Click","config":{"selector":{"primary":"#next"},"click_type":"Single","mouse_button":"Left"}}},)"
                           R"({"id":"w","kind":{"type":"Wait","config":{"DomStable":{"timeout_ms":10000}}}},)"
                           R"({"id":"t","policy":{"continue_on_error":true},"kind":{"type":"TypeText","config":{"text":"Recorder","selector":{"primary":"#name"},"delay_ms":0}}},)"
                           R"({"id":"x","policy":{"continue_on_error":true},"kind":{"type":"Click","config":{"selector":{"primary":"#go"},"click_type":"Single","mouse_button":"Left"}}},)"
                           // Retried until the click's navigation has landed: the run waits for the page, not for a time.
                           R"({"id":"e","policy":{"max_retries":6},"kind":{"type":"Evaluate","config":{"expression":)"
                           R"js("(() => { const f = document.getElementById('other'); if (!f || document.readyState !== 'complete') )js"
                           R"js(throw new Error('not there yet'); return location.pathname + '|' + f.value; })()","return_variable":["where"]}}}],)js"
                           R"("edges":[{"id":"a","source":"s","target":"n"},{"id":"b","source":"n","target":"c"},{"id":"d","source":"c","target":"w"},)"
                           R"({"id":"f","source":"w","target":"t"},{"id":"g","source":"t","target":"x"},{"id":"h","source":"x","target":"e"}]}})";
  const auto saved = front.call("save_workflow", flow);
  ASSERT_EQ(saved.get_bool("ok"), true) << error_of(saved);
  const auto run = front.call("execute_workflow", R"({"profileId":"wf","workflowId":"walk"})");
  ASSERT_EQ(run.get_bool("ok"), true) << error_of(run) << logs_of(temp / "data");
  const std::string run_id(run["data"].get_string("run_id").value_or(""));
  const std::string status = final_status(front, run_id);
  EXPECT_EQ(status, "Failed") << "two steps failed";

  const auto events = front.call("get_run_events", R"({"runId":")" + run_id + R"(","fromSeq":0,"limit":100})");
  ASSERT_EQ(events.get_bool("ok"), true) << error_of(events);
  const auto journal = core::json::parse(events["data"].get_string("events_json").value_or("[]"));
  ASSERT_TRUE(journal);
  std::vector<std::string> entries;
  std::map<std::string, Value> outcomes;
  for (const auto& e : journal->array_items()) {
    const Value& p = e["payload"];
    const std::string type(p.get_string("type").value_or(""));
    entries.push_back(type + ":" + std::string(p["data"].get_string("step_id").value_or("")));
    if (type == "StepCompleted") outcomes[std::string(p["data"].get_string("step_id").value_or(""))] = p["data"]["outcome"];
  }
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "RunStarted:", "StepStarted:execution-bootstrap", "StepStarted:s", "StepCompleted:s",
                         "StepStarted:n", "StepCompleted:n", "StepStarted:c", "StepCompleted:c", "StepStarted:w",
                         "StepCompleted:w", "StepStarted:t", "StepFailed:t", "StepCompleted:t", "StepStarted:x",
                         "StepFailed:x", "StepCompleted:x", "StepStarted:e", "StepCompleted:e", "RunFailed:"}))
      << logs_of(temp / "data");
  for (const char* ok : {"s", "n", "c", "w"}) EXPECT_EQ(outcomes[ok].get_string("status"), "Success") << ok;
  EXPECT_EQ(core::json::write_compact(outcomes["e"]), R"({"details":{"output":"/next|"},"status":"Success"})")
      << "the page moved, and nothing was typed into the field that had the focus";
  for (const char* missing : {"t", "x"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(outcomes[missing].get_string("status"), "Failed");
    EXPECT_EQ(outcomes[missing]["details"].get_string("error_code"), "SelectorNotFound");
    EXPECT_TRUE(std::string(outcomes[missing]["details"].get_string("message").value_or(""))
                    .starts_with(std::string("Browser target not found: Target element not found on page: primary '") +
                                 (missing == std::string("t") ? "#name" : "#go") + "'"))
        << core::json::write_compact(outcomes[missing]);
  }
  EXPECT_NE(std::find(front.node_events().begin(), front.node_events().end(), run_id + "/t:failed"),
            front.node_events().end());

  // The tool server reads the same steps from the run's record.
  const auto text = tool_call_text(temp / "data", "brindlecrest_run_result", R"({"run_id":")" + run_id + R"("})");
  ASSERT_TRUE(text) << "the tool server gave no answer";
  const auto result = fenced_document(*text);
  ASSERT_TRUE(result) << *text;
  EXPECT_EQ((*result)["summary"].get_string("status"), "Failed");
  EXPECT_EQ((*result).get_u64("events_count"), entries.size());
  std::vector<std::string> steps;
  for (const auto& step : (*result)["steps"].array_items()) {
    steps.push_back(std::string(step.get_string("step_id").value_or("")) + "/" +
                    std::string(step.get_string("node_type").value_or("")) + "/" +
                    std::string(step["outcome"].get_string("status").value_or("")));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"s/Start/Success", "n/Navigate/Success", "c/Click/Success",
                                             "w/Wait/Success", "t/TypeText/Failed", "x/Click/Failed",
                                             "e/Evaluate/Success"}))
      << *text;
  ASSERT_EQ((*result)["steps"].array_items().size(), 7u);
  EXPECT_EQ((*result)["steps"].array_items()[6]["outcome"]["details"].get_string("output"), "/next|");

  // The run commands' refusals in their own words.
  EXPECT_EQ(error_of(front.call("get_run_summary", R"({"runId":"zz9"})")),
            R"({"code":"NotFound","details":"Not found: Run 'zz9' not found"})");
  EXPECT_EQ(error_of(front.call("cancel_run", R"({"runId":"zz9"})")),
            R"({"code":"NotFound","details":"Failed to cancel run 'zz9': Not found: Run 'zz9' not found"})");
  EXPECT_EQ(error_of(front.call("cancel_run", R"({"runId":")" + run_id + R"("})")),
            R"({"code":"InvalidInput","details":"Failed to cancel run ')" + run_id + "': Validation error: Cannot cancel run '" +
                run_id + R"(': run is already in terminal state 'Failed'"})");
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(60)), 0) << app.errors();
}

// A page may throw an error of any size: the journal keeps its start and says how long it was,
// for the step and for the run, and the journal is read back a part at a time by the front end
// and by the tool server.
TEST_F(RuntimeE2e, AHugeStepErrorIsJournalledCutAndReadBackInParts) {
  ASSERT_NO_FATAL_FAILURE(start_with_running_profile("wf"));
  Process& app = *app_;
  FrontEnd& front = *front_;
  const std::string flow = R"({"workflow":{"id":"huge","name":"Huge","nodes":[)"
                           R"({"id":"s","kind":{"type":"Start"}},)"
                           R"({"id":"e","kind":{"type":"Evaluate","config":{"expression":)"
                           R"js("(() => { throw new Error('E'.repeat(3 * 1024 * 1024)); })()"}}}],)js"
                           R"("edges":[{"id":"a","source":"s","target":"e"}]}})";
  const auto saved = front.call("save_workflow", flow);
  ASSERT_EQ(saved.get_bool("ok"), true) << error_of(saved);
  const auto run = front.call("execute_workflow", R"({"profileId":"wf","workflowId":"huge"})");
  ASSERT_EQ(run.get_bool("ok"), true) << error_of(run) << logs_of(temp / "data");
  const std::string run_id(run["data"].get_string("run_id").value_or(""));
  std::string status;
  ASSERT_TRUE(front.until([&] {
    status = front.call("get_run_summary", R"({"runId":")" + run_id + R"("})")["data"].get_string("status").value_or("");
    return status == "Completed" || status == "Failed";
  }));
  EXPECT_EQ(status, "Failed");

  const auto events = front.call("get_run_events", R"({"runId":")" + run_id + R"(","fromSeq":0,"limit":100})");
  ASSERT_EQ(events.get_bool("ok"), true) << error_of(events);
  const std::string events_json(events["data"].get_string("events_json").value_or("[]"));
  EXPECT_LT(events_json.size(), std::size_t{512} << 10) << "three cut errors at most";
  const auto journal = core::json::parse(events_json);
  ASSERT_TRUE(journal);
  std::vector<std::string> errors;
  for (const auto& e : journal->array_items()) {
    const Value& p = e["payload"];
    const std::string type(p.get_string("type").value_or(""));
    if (type == "StepFailed") errors.emplace_back(p["data"].get_string("error").value_or(""));
    if (type == "RunFailed") {
      EXPECT_LE(p["data"].get_string("error").value_or("").size(), 64u * 1024);
    }
    if (type == "StepCompleted" && p["data"].get_string("step_id") == "e")
      errors.emplace_back(p["data"]["outcome"]["details"].get_string("message").value_or(""));
  }
  ASSERT_EQ(errors.size(), 2u) << events_json.substr(0, 2000);
  for (const auto& error : errors) {
    EXPECT_LE(error.size(), 64u * 1024);
    EXPECT_NE(error.find("EEEE"), std::string::npos);
    EXPECT_TRUE(error.ends_with(" bytes long]")) << error.substr(error.size() - std::min<std::size_t>(error.size(), 200));
  }

  const auto text = tool_call_text(temp / "data", "brindlecrest_run_result", R"({"run_id":")" + run_id + R"("})");
  ASSERT_TRUE(text) << "the tool server gave no answer";
  EXPECT_LT(text->size(), std::size_t{256} << 10);
  const auto result = fenced_document(*text);
  ASSERT_TRUE(result) << text->substr(0, 2000);
  EXPECT_EQ((*result)["summary"].get_string("status"), "Failed");
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(60)), 0) << app.errors();
}

// A sequence recorded on a form, replayed while the browser shows another page: a step whose
// element is not there fails with the resolver's words, and one that found an element only
// through its recorded anchor or point says so in its result.
TEST_F(RuntimeE2e, AMacroReplayedOnAnotherPageFailsWhatItCannotFindAndNamesItsFallbacks) {
  std::mutex mu;
  int went = 0;
  LoopbackHttpServer site([&](const std::string& req) -> LoopbackHttpServer::Response {
    if (LoopbackHttpServer::is_get(req, "/other")) {
      return {.body = "<html><body><h1>Another page</h1><input id='q' autofocus>"
                      "<button onclick=\"fetch('/went')\">Go</button></body></html>"};
    }
    if (LoopbackHttpServer::is_get(req, "/went")) {
      std::lock_guard lock(mu);
      ++went;
      return {.body = "ok", .content_type = "text/plain"};
    }
    return {.status = 404};
  });
  ASSERT_NO_FATAL_FAILURE(start_with_running_profile("mr"));
  Process& app = *app_;
  FrontEnd& front = *front_;

  proto::MacroSequence seq;
  seq.id = "form";
  seq.name = "Form";
  auto action = [&](std::string id, std::int32_t type, std::optional<proto::TriSelector> target) {
    proto::MacroAction a;
    a.id = std::move(id);
    a.action_type = type;
    a.target_element = std::move(target);
    a.order = static_cast<std::uint32_t>(seq.actions.size() + 1);
    seq.actions.push_back(a);
    return &seq.actions.back();
  };
  action("open", 0, std::nullopt)->navigate_url = site.url("/other");
  // As the recorder keeps a field without text: the point where it was.
  proto::SemanticAnchor at_point;
  at_point.tag_name = "input";
  at_point.relative_pos = proto::NormalizedPoint{0.9f, 0.9f};
  action("name", 1, proto::TriSelector{"#name", "//input[@id='name']", at_point});
  auto* typed = action("type", 4, proto::TriSelector{"#email", "//input[@id='email']", std::nullopt});
  typed->text_value = "Recorder";
  typed->is_optional = true;
  proto::SemanticAnchor by_text;
  by_text.tag_name = "button";
  by_text.text_content = "Go";
  action("go", 1, proto::TriSelector{"#go", "//button[@id='go']", by_text});
  action("send", 1, proto::TriSelector{"#send", "", std::nullopt});

  const auto replay = front.call("execute_macro_sequence",
                                 R"({"profileId":"mr","sequence":)" + proto::codec::macro_sequence_to_json(seq) + "}");
  ASSERT_EQ(replay.get_bool("ok"), true) << error_of(replay) << logs_of(temp / "data");
  const Value& report = replay["data"];
  EXPECT_EQ(report.get_u64("executed_steps"), 5u) << core::json::write_compact(report);
  EXPECT_EQ(report.get_u64("failed_steps"), 2u);
  std::vector<std::string> seen;
  for (const auto& r : report["step_results"].array_items()) {
    seen.push_back(std::string(r.get_string("action_id").value_or("")) + ":" +
                   (r.get_bool("success").value_or(false) ? "ok" : "failed") + ":" +
                   std::string(r.get_string("target_fallback").value_or(r.get_string("error_category").value_or(""))));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"open:ok:", "name:ok:recorded_point", "type:failed:SELECTOR_ERROR",
                                            "go:ok:anchor", "send:failed:SELECTOR_ERROR"}))
      << core::json::write_compact(report);
  ASSERT_EQ(report["step_results"].array_items().size(), 5u);
  EXPECT_TRUE(std::string(report["step_results"].array_items()[2].get_string("error_message").value_or(""))
                  .starts_with("Browser target not found: Target element not found on page: primary '#email' "
                               "(diagnostics: Candidate '#email': 0 matches"))
      << core::json::write_compact(report["step_results"].array_items()[2]);
  // The progress events carry the same results.
  std::size_t fell_back = 0;
  for (const auto& e : front.step_events()) fell_back += e.find("target_fallback") ? 1 : 0;
  EXPECT_EQ(fell_back, 2u);
  // The click's request may reach the server a little after the replay has answered.
  EXPECT_TRUE(brindlecrest::testing::eventually([&] {
    std::lock_guard lock(mu);
    return went == 1;
  })) << "the button was found by its text";
  // Nothing was typed into the field that had the focus.
  core::async::Runtime runtime;
  const auto target = browser_of(temp / "data");
  ASSERT_TRUE(target);
  browser::sync::testing::DrivenBrowser page(runtime, *target);
  ASSERT_TRUE(page.ready());
  const auto typed_value = page.json("JSON.stringify(document.getElementById('q').value)");
  ASSERT_TRUE(typed_value);
  EXPECT_EQ(core::json::write_compact(*typed_value), R"("")");
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(60)), 0) << app.errors();
}

// A kill -9 in the middle of a run leaves it running in the journal with its profile's lease
// taken; the next start records it failed as interrupted and the profile takes a new run at once.
TEST_F(RuntimeE2e, AKilledApplicationLeavesItsRunInterruptedAndItsProfileFreeOnTheNextStart) {
  seed(temp / "data", {profile("wf")});
  const std::string slow = R"({"workflow":{"id":"slow","name":"Slow","nodes":[)"
                           R"({"id":"s","kind":{"type":"Start"}},)"
                           R"({"id":"w","kind":{"type":"Wait","config":{"Duration":{"duration_ms":600000}}}}],)"
                           R"("edges":[{"id":"a","source":"s","target":"w"}]}})";
  const std::string quick = R"({"workflow":{"id":"quick","name":"Quick","nodes":[)"
                            R"({"id":"s","kind":{"type":"Start"}},{"id":"r","kind":{"type":"Reload"}}],)"
                            R"("edges":[{"id":"a","source":"s","target":"r"}]}})";
  const auto read = [&](const std::string& sql) {
    auto db = storage::Database::for_file(platform::AppPaths(temp / "data").database_path());
    auto conn = db.connection();
    if (!conn) return std::string("<no connection>");
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return std::string("<") + stmt.error().message + ">";
    auto r = storage::query_one(*stmt, storage::one_text);
    return r ? *r : std::string("<none>");
  };

  std::string run_id;
  {
    Process app(args(temp / "data"), env());
    auto connected = connect(app);
    ASSERT_TRUE(connected);
    FrontEnd& front = *connected;
    const auto started = front.call("start_profile", R"({"profileId":"wf","mode":"chrome"})");
    ASSERT_EQ(started.get_bool("ok"), true) << error_of(started) << logs_of(temp / "data");
    for (const auto* w : {&slow, &quick}) {
      const auto saved = front.call("save_workflow", *w);
      ASSERT_EQ(saved.get_bool("ok"), true) << error_of(saved);
    }
    const auto run = front.call("execute_workflow", R"({"profileId":"wf","workflowId":"slow"})");
    ASSERT_EQ(run.get_bool("ok"), true) << error_of(run) << logs_of(temp / "data");
    run_id = std::string(run["data"].get_string("run_id").value_or(""));
    ASSERT_TRUE(front.until([&] {
      return std::find(front.node_events().begin(), front.node_events().end(), run_id + "/w:running") !=
             front.node_events().end();
    })) << logs_of(temp / "data");
    ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
    EXPECT_EQ(app.wait(std::chrono::seconds(30)), 128 + SIGKILL);
  }
  ASSERT_EQ(read("SELECT status FROM runs WHERE id = '" + run_id + "'"), "Running");
  ASSERT_EQ(read("SELECT owner_run_id FROM profile_leases WHERE profile_id = 'wf'"), run_id);

  Process next(args(temp / "data"), env());
  auto connected = connect(next);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  const auto summary = front.call("get_run_summary", R"({"runId":")" + run_id + R"("})");
  EXPECT_EQ(summary["data"].get_string("status"), "Failed") << error_of(summary);
  const auto events = front.call("get_run_events", R"({"runId":")" + run_id + R"(","fromSeq":0,"limit":50})");
  const auto journal = core::json::parse(events["data"].get_string("events_json").value_or("[]"));
  ASSERT_TRUE(journal && !journal->array_items().empty()) << error_of(events);
  const Value& last = journal->array_items().back()["payload"];
  EXPECT_EQ(last.get_string("type"), "RunFailed");
  EXPECT_NE(std::string(last["data"].get_string("error").value_or("")).find("interrupted"), std::string::npos)
      << core::json::write_compact(last);
  EXPECT_EQ(read("SELECT owner_run_id FROM profile_leases WHERE profile_id = 'wf'"), "");

  // Well inside the dead run's lease time: the profile is free for a new run all the same.
  const auto restarted = front.call("start_profile", R"({"profileId":"wf","mode":"chrome"})");
  ASSERT_EQ(restarted.get_bool("ok"), true) << error_of(restarted) << logs_of(temp / "data");
  const auto again = front.call("execute_workflow", R"({"profileId":"wf","workflowId":"quick"})");
  ASSERT_EQ(again.get_bool("ok"), true) << error_of(again) << logs_of(temp / "data");
  const std::string again_id(again["data"].get_string("run_id").value_or(""));
  const std::string status = final_status(front, again_id);
  EXPECT_EQ(status, "Completed") << logs_of(temp / "data");
  ::kill(next.pid(), SIGTERM);
  EXPECT_EQ(next.wait(std::chrono::seconds(60)), 0) << next.errors();
}


// Every file under `root` that holds `text`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& text) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || !it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    if (body.find(text) != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

TEST_F(RuntimeE2e, ARecordingOnAStartedProfileIsSavedWithItsActionsAndWithoutThePassword) {
  constexpr const char* kPassword = "zq7 hunter secret";
  LoopbackHttpServer pages([](const std::string& req) -> LoopbackHttpServer::Response {
    if (LoopbackHttpServer::is_get(req, "/login")) {
      return {.body = "<html><body><input id='user'><input id='pass' type='password'>"
                      "<button id='go'>Sign in</button><script>window.centerOf = (id) => { const r = "
                      "document.getElementById(id).getBoundingClientRect(); return JSON.stringify("
                      "{x: r.x + r.width / 2, y: r.y + r.height / 2}); };</script></body></html>"};
    }
    return {.status = 404};
  });
  ASSERT_NO_FATAL_FAILURE(start_with_running_profile("rec", pages.url("/login")));
  FrontEnd& front = *front_;

  auto idle = front.call("stop_macro_recording", R"({"profileId":"rec"})");
  EXPECT_EQ(error_of(idle), R"({"code":"NotFound","details":"No active recorder found for profile rec"})");
  EXPECT_EQ(front.call("get_recorder_status", R"({"profileId":"../x"})")["error"].get_string("code"), "InvalidInput");

  core::async::Runtime runtime;
  const auto target = browser_of(temp / "data");
  ASSERT_TRUE(target) << "no browser of the profile found";
  browser::sync::testing::DrivenBrowser page(runtime, *target);
  ASSERT_TRUE(page.ready());
  ASSERT_TRUE(page.open(pages.url("/login")));

  auto recording = front.call("start_macro_recording", R"({"profileId":"rec"})");
  ASSERT_EQ(recording.get_bool("ok"), true) << error_of(recording) << logs_of(temp / "data");
  auto twice = front.call("start_macro_recording", R"({"profileId":"rec"})");
  EXPECT_EQ(error_of(twice), R"({"code":"Conflict","details":"Macro recording is already active for profile rec"})");

  ASSERT_TRUE(page.click("user"));
  ASSERT_TRUE(page.type("alice"));
  ASSERT_TRUE(page.click("pass"));
  ASSERT_TRUE(page.type(kPassword));
  ASSERT_TRUE(page.click("go"));
  // The front end hears each action as it is recorded.
  EXPECT_TRUE(front.until([&] {
    return std::count_if(front.frames().begin(), front.frames().end(), [](const std::string& f) {
             return f.find("recorder:action_recorded") != std::string::npos;
           }) >= 3;
  }));
  auto status = front.call("get_recorder_status", R"({"profileId":"rec"})");
  EXPECT_EQ(status["data"].get_bool("is_recording"), true) << core::json::write_compact(status);
  EXPECT_GE(status["data"].get_u64("action_count").value_or(0), 3u) << core::json::write_compact(status);

  auto stopped = front.call("stop_macro_recording", R"({"profileId":"rec"})");
  ASSERT_EQ(stopped.get_bool("ok"), true) << error_of(stopped) << logs_of(temp / "data");
  const Value& seq = stopped["data"];
  std::vector<std::string> described;
  bool masked = false;
  for (const auto& a : seq["actions"].array_items()) {
    described.emplace_back(a.get_string("description").value_or(""));
    masked = masked || a.get_bool("is_masked").value_or(false);
  }
  const std::string all = [&] {
    std::string s;
    for (const auto& d : described) s += d + "\n";
    return s;
  }();
  EXPECT_NE(all.find("alice"), std::string::npos) << all;
  EXPECT_NE(all.find("#go"), std::string::npos) << all;
  EXPECT_TRUE(masked) << core::json::write_compact(seq);
  EXPECT_TRUE(std::string(seq.get_string("name").value_or("")).starts_with("Recorded Sequence - "));
  const std::string id(seq.get_string("id").value_or(""));
  EXPECT_TRUE(fs::exists(temp / "data" / "macros" / (id + ".json"))) << id;
  auto after = front.call("get_recorder_status", R"({"profileId":"rec"})");
  EXPECT_EQ(core::json::write_compact(after["data"]),
            R"({"action_count":0,"is_recording":false,"profile_id":"rec","started_at":null})");
  EXPECT_EQ(front.call("cancel_macro_recording", R"({"profileId":"rec"})").get_bool("ok"), true);

  // The typed password is in no reply, event or file of the application (its logs included).
  for (const auto& f : front.frames()) EXPECT_EQ(f.find(kPassword), std::string::npos) << f;
  EXPECT_EQ(files_holding(temp / "data", kPassword), std::vector<std::string>{});

  // Stopping the profile ends a recording still going on it.
  ASSERT_EQ(front.call("start_macro_recording", R"({"profileId":"rec"})").get_bool("ok"), true);
  EXPECT_EQ(front.call("stop_profile", R"({"profileId":"rec"})").get_bool("ok"), true);
  EXPECT_EQ(front.call("get_recorder_status", R"({"profileId":"rec"})")["data"].get_bool("is_recording"), false);
}

TEST_F(RuntimeE2e, AWorkflowPackageTravelsOutAndBackThroughTheBridge) {
  seed(temp / "data", {});
  Process app(args(temp / "data"), env());
  auto connected = connect(app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  // The user's own, with a script step and a password kept as a parameter's default.
  const auto saved = front.call(
      "save_workflow",
      R"({"workflow":{"id":"pkg","name":"Mine","parameters":[{"name":"password","type":"password","label":"Password",)"
      R"("default_value":"hunter2"}],"nodes":[{"id":"s","kind":{"type":"Start"}},{"id":"r","kind":{"type":"Reload"}},)"
      R"({"id":"e","kind":{"type":"Evaluate","config":{"expression":"document.title"}}}],)"
      R"("edges":[{"id":"a","source":"s","target":"r"},{"id":"b","source":"r","target":"e"}]}})");
  ASSERT_EQ(saved.get_bool("ok"), true) << error_of(saved) << logs_of(temp / "data");
  const auto exported = front.call("export_workflow_package", R"({"id":"pkg","workflow":null})");
  ASSERT_EQ(exported.get_bool("ok"), true) << error_of(exported);
  const std::string text(exported["data"].if_string() ? *exported["data"].if_string() : "");
  ASSERT_TRUE(text.starts_with("{\n  \"schema_version\"")) << text;

  auto import_of = [&](std::string package, std::optional<bool> replace) {
    core::json::Object args;
    args.insert_or_assign("jsonContent", core::json::Value(std::move(package)));
    if (replace) args.insert_or_assign("replace", core::json::Value(*replace));
    return front.call("import_workflow_package", core::json::write_compact(core::json::Value(std::move(args))));
  };
  std::string renamed = text;
  renamed.replace(renamed.find("\"Mine\""), 6, "\"Theirs\"");
  const auto asked = import_of(renamed, std::nullopt);
  EXPECT_EQ(asked["error"].get_string("code"), "Conflict") << error_of(asked);
  const auto imported = import_of(renamed, true);
  ASSERT_EQ(imported.get_bool("ok"), true) << error_of(imported);
  EXPECT_EQ(imported["data"]["workflow"].get_string("name"), "Theirs");
  // It comes back, restricted until it is saved again, without the password: the notice says so.
  EXPECT_EQ(imported["data"].get_string("notice"),
            "The package checksum shows only that the package is intact, not where it came from. The imported "
            "workflow runs with restricted rights until you save it as your own. Its script steps (e) keep it from "
            "running until then: open it in the studio, read them and save it. The values of its secret parameters "
            "(password) were not imported: enter them in the workflow's parameters, or when you run it.");
  EXPECT_EQ(imported["data"]["workflow"]["nodes"].if_array()->size(), 3u);
  EXPECT_FALSE(imported["data"]["workflow"]["parameters"].array_items().front().find("default_value"));

  std::string tampered = text;
  tampered.replace(tampered.find("\"Reload\""), 8, "\"Start\"");
  const auto refused = import_of(tampered, true);
  EXPECT_EQ(refused["error"].get_string("code"), "InvalidInput") << error_of(refused);
  const auto after = front.call("get_workflow", R"({"id":"pkg"})");
  EXPECT_EQ(after["data"].get_string("name"), "Theirs");
  EXPECT_EQ(after["data"]["nodes"].if_array()->size(), 3u);
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(60)), 0) << app.errors();
}


// The studio sends each node with its editor fields and the user's label under "data": they are
// kept through save, read, list, export and import, name the steps of a finished run where the
// run center and the tool server show them, and leave what runs (and its hash) as it was.
TEST_F(RuntimeE2e, AStepsLabelIsKeptThroughSaveReadExportAndImportAndNamesItInTheRun) {
  LoopbackHttpServer site([](const std::string& req) -> LoopbackHttpServer::Response {
    if (LoopbackHttpServer::is_get(req, "/form")) return {.body = "<html><head><title>Form</title></head><body></body></html>"};
    return {.status = 404};
  });
  seed(temp / "data", {profile("wf")});
  Process app(args(temp / "data"), env());
  auto connected = connect(app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  auto flow = [&](const std::string& label, const std::string& url) {
    const std::string kind = R"({"type":"Navigate","config":{"url":")" + url + R"(","wait_until":"load"}})";
    return R"({"workflow":{"id":"labels","name":"Labels","nodes":[)"
           R"({"id":"node-start","kind":{"type":"Start"},"data":{"label":"Start Workflow"}},)"
           R"({"id":"n2","position":{"x":250,"y":290},"kind":)" + kind + R"(,"data":{"label":")" + label +
           R"(","url":")" + url + R"(","wait_until":"load","timeout_ms":15000,"kind":)" + kind + R"(}},)"
           R"({"id":"e","kind":{"type":"Evaluate","config":{"expression":"document.title"}}}],)"
           R"("edges":[{"id":"a","source":"node-start","target":"n2"},{"id":"b","source":"n2","target":"e"}]}})";
  };
  auto label_of = [](const Value& workflow, std::string_view id) -> std::string {
    for (const auto& n : workflow["nodes"].array_items())
      if (n.get_string("id") == id) return std::string(n["data"].get_string("label").value_or("<none>"));
    return "<no node>";
  };
  const std::string url = site.url("/form");

  const auto saved = front.call("save_workflow", flow("Open the form", url));
  ASSERT_EQ(saved.get_bool("ok"), true) << error_of(saved) << logs_of(temp / "data");
  EXPECT_EQ(label_of(saved["data"], "n2"), "Open the form");
  const auto read = front.call("get_workflow", R"({"id":"labels"})");
  ASSERT_EQ(read.get_bool("ok"), true) << error_of(read);
  EXPECT_EQ(label_of(read["data"], "n2"), "Open the form");
  EXPECT_EQ(label_of(read["data"], "node-start"), "Start Workflow");
  EXPECT_EQ(label_of(read["data"], "e"), "<none>") << "a node sent without data gets none";
  for (const auto& n : read["data"]["nodes"].array_items())
    if (n.get_string("id") == "n2") {
      EXPECT_EQ(n["data"].get_u64("timeout_ms"), 15000u) << "the editor's fields stay too";
    }
  const auto listed = front.call("list_workflows", "{}");
  ASSERT_EQ(listed.get_bool("ok"), true) << error_of(listed);
  ASSERT_EQ(listed["data"].array_items().size(), 1u);
  EXPECT_EQ(label_of(listed["data"].array_items()[0], "n2"), "Open the form");

  // A label is not what runs: renaming a step keeps the content hash, changing its address does not.
  const std::string checksum(read["data"].get_string("checksum").value_or(""));
  ASSERT_TRUE(checksum.starts_with("sha256:")) << checksum;
  const auto renamed = front.call("save_workflow", flow("Open the sign-up form", url));
  ASSERT_EQ(renamed.get_bool("ok"), true) << error_of(renamed);
  EXPECT_EQ(renamed["data"].get_string("checksum"), checksum);
  const auto moved = front.call("save_workflow", flow("Open the sign-up form", url + "?b"));
  ASSERT_EQ(moved.get_bool("ok"), true) << error_of(moved);
  EXPECT_NE(moved["data"].get_string("checksum"), checksum);
  ASSERT_EQ(front.call("save_workflow", flow("Open the form", url)).get_bool("ok"), true);

  // Out as a package and back in.
  const auto exported = front.call("export_workflow_package", R"({"id":"labels","workflow":null})");
  ASSERT_EQ(exported.get_bool("ok"), true) << error_of(exported);
  const std::string package(exported["data"].if_string() ? *exported["data"].if_string() : "");
  ASSERT_NE(package.find("\"label\": \"Open the form\""), std::string::npos) << package;
  auto import_of = [&](std::string text) {
    core::json::Object a;
    a.insert_or_assign("jsonContent", core::json::Value(std::move(text)));
    a.insert_or_assign("replace", core::json::Value(true));
    return front.call("import_workflow_package", core::json::write_compact(core::json::Value(std::move(a))));
  };
  const auto imported = import_of(package);
  ASSERT_EQ(imported.get_bool("ok"), true) << error_of(imported);
  EXPECT_EQ(label_of(imported["data"]["workflow"], "n2"), "Open the form");
  // The checksum covers what runs, not the labels: a package relabelled by hand still imports.
  std::string relabelled = package;
  relabelled.replace(relabelled.find("Open the form"), 13, "Fill the form");
  const auto again = import_of(relabelled);
  ASSERT_EQ(again.get_bool("ok"), true) << error_of(again);
  EXPECT_EQ(label_of(front.call("get_workflow", R"({"id":"labels"})")["data"], "n2"), "Fill the form");
  // Saved as the user's own again, so that its run has the user's rights.
  ASSERT_EQ(front.call("save_workflow", flow("Open the form", url)).get_bool("ok"), true);

  // A finished run: the run center names its steps from the stored workflow, the tool server in its result.
  const auto started = front.call("start_profile", R"({"profileId":"wf","mode":"chrome"})");
  ASSERT_EQ(started.get_bool("ok"), true) << error_of(started) << logs_of(temp / "data");
  const auto run = front.call("execute_workflow", R"({"profileId":"wf","workflowId":"labels"})");
  ASSERT_EQ(run.get_bool("ok"), true) << error_of(run) << logs_of(temp / "data");
  const std::string run_id(run["data"].get_string("run_id").value_or(""));
  const std::string status = final_status(front, run_id);
  EXPECT_EQ(status, "Completed") << logs_of(temp / "data");
  const auto summary = front.call("get_run_summary", R"({"runId":")" + run_id + R"("})");
  const std::string run_workflow(summary["data"].get_string("workflow_id").value_or(""));
  EXPECT_EQ(label_of(front.call("get_workflow", R"({"id":")" + run_workflow + R"("})")["data"], "n2"), "Open the form");
  const auto events = front.call("get_run_events", R"({"runId":")" + run_id + R"(","fromSeq":0,"limit":100})");
  ASSERT_EQ(events.get_bool("ok"), true) << error_of(events);
  EXPECT_NE(std::string(events["data"].get_string("events_json").value_or("")).find(R"("step_id":"n2")"),
            std::string::npos);

  const auto text = tool_call_text(temp / "data", "brindlecrest_run_result", R"({"run_id":")" + run_id + R"("})");
  ASSERT_TRUE(text) << "the tool server gave no answer";
  const auto result = fenced_document(*text);
  ASSERT_TRUE(result) << *text;
  std::vector<std::string> steps;
  for (const auto& step : (*result)["steps"].array_items()) {
    steps.push_back(std::string(step.get_string("step_id").value_or("")) + "/" +
                    std::string(step.get_string("label").value_or(step["label"].is_null() ? "null" : "?")));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"node-start/Start Workflow", "n2/Open the form", "e/null"})) << *text;
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(60)), 0) << app.errors();
}

// A disabled step does not act: the run passes it by, and the front end, the journal and the
// tool server say it was skipped; a disabled condition refuses the run and names it. A run keeps
// its steps as it ran them: relabelled and then deleted, its workflow still names them in the
// run's summary, journal and the tool server's result.
TEST_F(RuntimeE2e, ADisabledStepIsSkippedAndARunKeepsItsStepsAfterItsWorkflowChangesOrGoes) {
  LoopbackHttpServer site([](const std::string& req) -> LoopbackHttpServer::Response {
    if (LoopbackHttpServer::is_get(req, "/form")) return {.body = "<html><head><title>Form</title></head><body></body></html>"};
    return {.status = 404};
  });
  seed(temp / "data", {profile("wf")});
  Process app(args(temp / "data"), env());
  auto connected = connect(app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  const std::string url = site.url("/form");
  auto flow = [&](const std::string& label) {
    return R"({"workflow":{"id":"steps","name":"Steps","nodes":[)"
           R"({"id":"node-start","kind":{"type":"Start"}},)"
           R"({"id":"n2","kind":{"type":"Navigate","config":{"url":")" + url + R"(","wait_until":"load"}},"data":{"label":")" + label + R"("}},)"
           R"({"id":"off","kind":{"type":"Evaluate","config":{"expression":"document.title = 'touched'"}},"data":{"label":"Touch the title","disabled":true}},)"
           R"({"id":"e","kind":{"type":"Evaluate","config":{"expression":"document.title"}}}],)"
           R"("edges":[{"id":"a","source":"node-start","target":"n2"},{"id":"b","source":"n2","target":"off"},{"id":"c","source":"off","target":"e"}]}})";
  };
  ASSERT_EQ(front.call("save_workflow", flow("Open the form")).get_bool("ok"), true) << logs_of(temp / "data");
  const auto started = front.call("start_profile", R"({"profileId":"wf","mode":"chrome"})");
  ASSERT_EQ(started.get_bool("ok"), true) << error_of(started) << logs_of(temp / "data");
  const auto run = front.call("execute_workflow", R"({"profileId":"wf","workflowId":"steps"})");
  ASSERT_EQ(run.get_bool("ok"), true) << error_of(run) << logs_of(temp / "data");
  const std::string run_id(run["data"].get_string("run_id").value_or(""));
  EXPECT_EQ(final_status(front, run_id), "Completed") << logs_of(temp / "data");
  ASSERT_TRUE(front.until([&] { return front.node_events().size() >= 7; }));
  EXPECT_EQ(front.node_events(), (std::vector<std::string>{run_id + "/node-start:running", run_id + "/node-start:success",
                                                           run_id + "/n2:running", run_id + "/n2:success",
                                                           run_id + "/off:skipped", run_id + "/e:running",
                                                           run_id + "/e:success"}));

  // Relabelled, then deleted: the run reads as it ran. A run is recorded finished a moment before it
  // leaves the active runs, and its workflow stays locked until it has.
  ASSERT_TRUE(front.until([&] { return front.call("list_active_runs", "{}")["data"].if_array()->empty(); }));
  const auto relabelled = front.call("save_workflow", flow("Open the sign-up form"));
  ASSERT_EQ(relabelled.get_bool("ok"), true) << error_of(relabelled);
  const auto deleted = front.call("delete_workflow", R"({"id":"steps"})");
  ASSERT_EQ(deleted.get_bool("ok"), true) << error_of(deleted);
  const auto summary = front.call("get_run_summary", R"({"runId":")" + run_id + R"("})");
  ASSERT_EQ(summary.get_bool("ok"), true) << error_of(summary);
  EXPECT_EQ(summary["data"].get_string("workflow_name"), "Steps");
  std::vector<std::string> kept;
  for (const auto& step : summary["data"]["steps"].array_items()) {
    kept.push_back(std::string(step.get_string("step_id").value_or("")) + "/" +
                   std::string(step.get_string("node_type").value_or("")) + "/" +
                   std::string(step.get_string("label").value_or("-")) + (step.get_bool("disabled") == true ? "/off" : ""));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"node-start/Start/-", "n2/Navigate/Open the form",
                                            "off/Evaluate/Touch the title/off", "e/Evaluate/-"}));

  const auto events = front.call("get_run_events", R"({"runId":")" + run_id + R"(","fromSeq":0,"limit":100})");
  ASSERT_EQ(events.get_bool("ok"), true) << error_of(events);
  auto journal = core::json::parse(events["data"].get_string("events_json").value_or(""));
  ASSERT_TRUE(journal);
  std::vector<std::string> entries;
  for (const auto& e : journal->array_items()) {
    const auto& p = e["payload"];
    const std::string type(p.get_string("type").value_or(""));
    if (!type.starts_with("Step")) continue;
    entries.push_back(type + ":" + std::string(p["data"].get_string("step_id").value_or("")) + ":" +
                      std::string(e.get_string("step_label").value_or("-")));
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"StepStarted:execution-bootstrap:-", "StepStarted:node-start:-", "StepCompleted:node-start:-",
                                               "StepStarted:n2:Open the form", "StepCompleted:n2:Open the form",
                                               "StepCompleted:off:Touch the title", "StepStarted:e:-",
                                               "StepCompleted:e:-"}))
      << events["data"].get_string("events_json").value_or("");

  const auto text = tool_call_text(temp / "data", "brindlecrest_run_result", R"({"run_id":")" + run_id + R"("})");
  ASSERT_TRUE(text) << "the tool server gave no answer";
  const auto result = fenced_document(*text);
  ASSERT_TRUE(result) << *text;
  EXPECT_EQ((*result)["summary"].get_string("workflow_name"), "Steps");
  std::vector<std::string> steps;
  for (const auto& step : (*result)["steps"].array_items()) {
    steps.push_back(std::string(step.get_string("step_id").value_or("")) + "/" +
                    std::string(step.get_string("label").value_or("-")) + "/" +
                    std::string(step.get_string("node_type").value_or("")) + "/" +
                    std::string(step["outcome"].get_string("status").value_or("")));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"node-start/-/Start/Success", "n2/Open the form/Navigate/Success",
                                             "off/Touch the title/Evaluate/Skipped", "e/-/Evaluate/Success"}))
      << *text;
  ASSERT_EQ((*result)["steps"].array_items().size(), 4u);
  EXPECT_EQ((*result)["steps"].array_items()[3]["outcome"]["details"].get_string("output"), "Form")
      << "the disabled step did not touch the page";

  // A disabled condition has no single way on: the run is refused, naming it.
  const auto branching =
      R"({"workflow":{"id":"branch","name":"Branch","nodes":[{"id":"node-start","kind":{"type":"Start"}},)"
      R"({"id":"if","kind":{"type":"Condition","config":{"left":{"Literal":1},"operator":"Eq","right":{"Literal":1}}},"data":{"label":"Is it one","disabled":true}},)"
      R"({"id":"yes","kind":{"type":"Reload"}}],)"
      R"("edges":[{"id":"a","source":"node-start","target":"if"},{"id":"b","source":"if","target":"yes","condition":"OnTrue"}]}})";
  ASSERT_EQ(front.call("save_workflow", branching).get_bool("ok"), true) << logs_of(temp / "data");
  const auto refused = front.call("execute_workflow", R"({"profileId":"wf","workflowId":"branch"})");
  ASSERT_EQ(refused.get_bool("ok"), false);
  EXPECT_NE(error_of(refused).find(R"(the condition \"Is it one\" is disabled)"), std::string::npos) << error_of(refused);
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(60)), 0) << app.errors();
}

// Two profiles replay their macros at once, each step announced as it ends; one is paused (and
// stays put while the other runs to its end), resumed and stopped before its last step.
TEST_F(RuntimeE2e, TwoProfilesReplayAtOnceWithProgressAndOneIsPausedResumedAndStopped) {
  seed(temp / "data", {profile("pa"), profile("pb")});
  Process app(args(temp / "data"), env());
  auto connected = connect(app);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  for (const auto& reply : front.call_all({{"start_profile", R"({"profileId":"pa","mode":"chrome"})"},
                                           {"start_profile", R"({"profileId":"pb","mode":"chrome"})"}}))
    ASSERT_EQ(reply.get_bool("ok"), true) << error_of(reply);

  std::mutex mu;
  std::vector<std::string> sent;
  LoopbackHttpServer pages([&](const std::string& req) -> LoopbackHttpServer::Response {
    if (req.rfind("GET /form?", 0) == 0) {
      return {.body = "<html><body><button id='send' onclick=\"fetch('/sent?' + location.search.slice(1))\">"
                      "Send</button></body></html>"};
    }
    if (req.rfind("GET /sent?", 0) == 0) {
      std::lock_guard lock(mu);
      sent.push_back(req.substr(10, req.find(' ', 10) - 10));
      return {.body = "ok", .content_type = "text/plain"};
    }
    return {.status = 404};
  });
  // Open the form, wait between steps, then send: the last step shows whether the run got there.
  auto walk = [&](const std::string& id, const std::string& who) {
    proto::MacroSequence seq;
    seq.id = id;
    seq.name = "Walk " + who;
    proto::MacroAction open;
    open.id = "open";
    open.action_type = 0;
    open.navigate_url = pages.url("/form?" + who);
    seq.actions.push_back(open);
    for (int i = 0; i < 8; ++i) {
      proto::MacroAction pause;
      pause.id = "wait" + std::to_string(i);
      pause.action_type = 7;
      pause.sleep_min_ms = pause.sleep_max_ms = 300;
      seq.actions.push_back(pause);
    }
    proto::MacroAction click;
    click.id = "send";
    click.action_type = 1;
    click.target_element = proto::TriSelector{"#send", "", std::nullopt};
    seq.actions.push_back(click);
    for (std::size_t i = 0; i < seq.actions.size(); ++i) seq.actions[i].order = static_cast<std::uint32_t>(i + 1);
    return proto::codec::macro_sequence_to_json(seq);
  };
  auto events_of = [&](const std::string& id) {
    return static_cast<std::size_t>(std::count_if(front.step_events().begin(), front.step_events().end(),
                                                  [&](const Value& e) { return e.get_string("macro_id") == id; }));
  };

  const auto run_a = front.send("execute_macro_sequence", R"({"profileId":"pa","sequence":)" + walk("walk-a", "a") + "}");
  const auto run_b = front.send("execute_macro_sequence", R"({"profileId":"pb","sequence":)" + walk("walk-b", "b") + "}");
  ASSERT_TRUE(front.until([&] { return events_of("walk-a") >= 2 && events_of("walk-b") >= 1; }))
      << logs_of(temp / "data") << "\n" << (front.frames().empty() ? std::string() : front.frames().back());

  auto paused = front.call("pause_macro_sequence", R"({"sequenceId":"walk-a"})");
  ASSERT_EQ(paused.get_bool("ok"), true) << error_of(paused);
  const std::size_t at_pause = events_of("walk-a");
  // While walk-a is paused, walk-b plays to its end.
  auto done_b = front.reply_to(run_b);
  ASSERT_TRUE(done_b) << logs_of(temp / "data");
  ASSERT_EQ(done_b->get_bool("ok"), true) << error_of(*done_b);
  EXPECT_EQ((*done_b)["data"].get_u64("executed_steps"), 10u) << core::json::write_compact(*done_b);
  EXPECT_EQ((*done_b)["data"].get_u64("successful_steps"), 10u);
  EXPECT_EQ(events_of("walk-b"), 10u);
  // The step under way when the pause came may finish; no later one starts.
  EXPECT_LE(events_of("walk-a"), at_pause + 1);
  EXPECT_FALSE(front.received_reply(run_a)) << "a paused run does not end";

  ASSERT_EQ(front.call("resume_macro_sequence", R"({"sequenceId":"walk-a","profileId":"pa"})").get_bool("ok"), true);
  const std::size_t resumed_at = events_of("walk-a");
  ASSERT_TRUE(front.until([&] { return events_of("walk-a") > resumed_at; })) << "a resumed run goes on";
  ASSERT_EQ(front.call("stop_macro_sequence", R"({"sequenceId":"walk-a"})").get_bool("ok"), true);
  auto done_a = front.reply_to(run_a);
  ASSERT_TRUE(done_a);
  ASSERT_EQ(done_a->get_bool("ok"), true) << error_of(*done_a);
  const Value& report = (*done_a)["data"];
  EXPECT_EQ(report.get_string("sequence_id"), "walk-a");
  EXPECT_EQ(report.get_u64("total_steps"), 10u);
  EXPECT_LT(report.get_u64("executed_steps").value_or(99), 10u) << "stopped before its last step";
  EXPECT_EQ(report.get_u64("executed_steps"), events_of("walk-a")) << "every executed step was announced";

  // Each progress event is one step's result, in order within its run.
  std::uint64_t next = 0;
  for (const auto& e : front.step_events()) {
    if (e.get_string("macro_id") != "walk-a") continue;
    EXPECT_EQ(e.get_u64("step_index"), next++);
    EXPECT_EQ(e.get_bool("success"), true) << core::json::write_compact(e);
  }
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(mu);
      if (!sent.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(sent, std::vector<std::string>{"b"}) << "only the run that was not stopped sent the form";
  }
  auto gone = front.call("stop_macro_sequence", R"({"sequenceId":"walk-a"})");
  EXPECT_EQ(error_of(gone), R"({"code":"NotFound","details":"No active execution found for sequence 'walk-a'"})");

  // One step on its own (a step of the older kind): nothing registered or announced.
  const auto announced = front.step_events().size();
  auto step = front.call("execute_macro_step", R"({"profileId":"pb","action":{"id":"one","action_type":7,)"
                                               R"("description":"Wait","sleep_min_ms":10,"sleep_max_ms":10,"order":4}})");
  ASSERT_EQ(step.get_bool("ok"), true) << error_of(step);
  EXPECT_EQ(step["data"].get_bool("success"), true) << core::json::write_compact(step);
  EXPECT_EQ(step["data"].get_u64("step_index"), 0u);
  EXPECT_EQ(step["data"].get_u64("step_order"), 4u);
  EXPECT_EQ(step["data"].get_u64("execution_attempt"), 1u);
  EXPECT_FALSE(step["data"].find("macro_id"));
  EXPECT_EQ(front.step_events().size(), announced);
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
}

// The application killed during a recording: its actions up to the last checkpoint are kept, and
// the next start offers the recording in the macro list, to restore by saving it.
TEST_F(RuntimeE2e, ARecordingCutShortByAKillIsOfferedAtTheNextStartAndRestored) {
  constexpr const char* kPassword = "kill9 hunter secret";
  LoopbackHttpServer pages([](const std::string& req) -> LoopbackHttpServer::Response {
    if (LoopbackHttpServer::is_get(req, "/login")) {
      return {.body = "<html><body><input id='user'><input id='pass' type='password'><script>"
                      "window.centerOf = (id) => { const r = document.getElementById(id).getBoundingClientRect();"
                      " return JSON.stringify({x: r.x + r.width / 2, y: r.y + r.height / 2}); };</script>"
                      "</body></html>"};
    }
    return {.status = 404};
  });
  seed(temp / "data", {profile("rec")});
  {
    Process app(args(temp / "data"), env());
    auto connected = connect(app);
    ASSERT_TRUE(connected);
    FrontEnd& front = *connected;
    auto started = front.call("start_profile",
                              R"({"profileId":"rec","mode":"chrome","customUrl":")" + pages.url("/login") + R"("})");
    ASSERT_EQ(started.get_bool("ok"), true) << error_of(started);
    core::async::Runtime runtime;
    const auto target = browser_of(temp / "data");
    ASSERT_TRUE(target);
    browser::sync::testing::DrivenBrowser page(runtime, *target);
    ASSERT_TRUE(page.ready());
    ASSERT_TRUE(page.open(pages.url("/login")));
    auto recording = front.call("start_macro_recording", R"({"profileId":"rec"})");
    ASSERT_EQ(recording.get_bool("ok"), true) << error_of(recording) << logs_of(temp / "data");
    ASSERT_TRUE(page.click("user"));
    ASSERT_TRUE(page.type("alice"));
    ASSERT_TRUE(page.click("pass"));
    ASSERT_TRUE(page.type(kPassword));
    ASSERT_TRUE(page.click("user"));
    // The checkpoint writes what was recorded within its period.
    const auto folder = temp / "data" / "macros" / "recovery";
    bool kept = false;
    for (int i = 0; i < 200 && !kept; ++i) {
      std::error_code ec;
      for (const auto& f : fs::directory_iterator(folder, ec)) {
        // Only a finished checkpoint counts: the one being written sits under a temporary name
        // until it is renamed, and a kill before the rename leaves nothing to offer.
        if (f.path().extension() != ".json") continue;
        std::ifstream in(f.path());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        kept = kept || (text.find("alice") != std::string::npos && text.find("\"is_masked\": true") != std::string::npos);
      }
      if (!kept) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(kept) << "no checkpoint of the recording";
    ::kill(app.pid(), SIGKILL);
    (void)app.wait(std::chrono::seconds(10));
  }
  EXPECT_EQ(files_holding(temp / "data", kPassword), std::vector<std::string>{}) << "the password is sealed";

  Process again(args(temp / "data"), env());
  auto connected = connect(again);
  ASSERT_TRUE(connected);
  FrontEnd& front = *connected;
  auto listed = front.call("list_macro_sequences", R"({"profileId":"rec"})");
  ASSERT_EQ(listed.get_bool("ok"), true) << error_of(listed);
  ASSERT_EQ(listed["data"].array_items().size(), 1u) << core::json::write_compact(listed);
  const Value& offered = *listed["data"].at(0);
  const std::string id(offered.get_string("id").value_or(""));
  EXPECT_TRUE(id.starts_with("recovered-rec-")) << id;
  EXPECT_TRUE(std::string(offered.get_string("name").value_or("")).ends_with(" (recovered)"));
  const std::string actions = core::json::write_compact(offered["actions"]);
  EXPECT_NE(actions.find("alice"), std::string::npos) << actions;

  auto restored = front.call("save_macro_sequence", R"({"sequence":)" + core::json::write_compact(offered) + "}");
  ASSERT_EQ(restored.get_bool("ok"), true) << error_of(restored);
  EXPECT_EQ(restored.get_string("data"), id);
  EXPECT_TRUE(fs::exists(temp / "data" / "macros" / (id + ".json")));
  auto after = front.call("list_macro_sequences", R"({"profileId":"rec"})");
  EXPECT_EQ(after["data"].array_items().size(), 1u) << "the restored recording is listed once";
  for (const auto& f : front.frames()) EXPECT_EQ(f.find(kPassword), std::string::npos) << f;
  EXPECT_EQ(files_holding(temp / "data", kPassword), std::vector<std::string>{});
  ::kill(again.pid(), SIGTERM);
  EXPECT_EQ(again.wait(std::chrono::seconds(30)), 0) << again.errors();
}

}  // namespace
}  // namespace brindlecrest::desktop
