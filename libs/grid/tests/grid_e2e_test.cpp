// The process manager with the real browser: launch, guard, close with a snapshot, relaunch;
// the reaper after a killed browser; recovery after this process was killed; a foreign process
// on the debug port; an injected snapshot failure; the orphan sweep.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "browser/cdp/page.hpp"
#include "browser/guard/protection_script.hpp"
#include "browser/launch/identity.hpp"
#include "browser/launch/launcher.hpp"
#include "core/async/timeout.hpp"
#include "core/log/capture.hpp"
#include "grid/owned_pids.hpp"
#include "support/loopback_socket.hpp"
#include "grid_support.hpp"
#include "support/chromium.hpp"
#include "storage/profile_repo.hpp"
#include "support/loopback_http.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::grid {
namespace {

using brindlecrest::testing::LoopbackHttpServer;
using testing::process_alive;
using brindlecrest::testing::read_text;
using testing::write_text;
namespace cdp = browser::cdp;

constexpr const char* kChildDirEnv = "BC_GRID_E2E_CHILD_DIR";
constexpr const char* kChildPortEnv = "BC_GRID_E2E_CHILD_PORT";

// /set stores a cookie and a local-storage value; /get shows what the page finds of both.
LoopbackHttpServer::Response profile_page(const std::string& req) {
  if (LoopbackHttpServer::is_get(req, "/set")) {
    return {.extra_headers = "Set-Cookie: brindle=v42; Max-Age=86400; Path=/\r\n",
            .body =
                "<html><body><script>localStorage.setItem('k', 'stored-value');"
                "document.body.append('set-done')</script></body></html>"};
  }
  if (LoopbackHttpServer::is_get(req, "/get")) {
    return {.body =
                "<html><body><p id=c></p><p id=ls></p><script>"
                "document.getElementById('c').textContent = 'cookie=[' + document.cookie + ']';"
                "document.getElementById('ls').textContent = 'ls=[' + localStorage.getItem('k') + ']';"
                "</script></body></html>"};
  }
  return {.status = 404};
}

browser::launch::FingerprintConfig windows_identity() {
  auto f = browser::launch::generate_fingerprint(0x5eed'0022'0001ULL, "Windows", 120);
  f.screen_width = 1600;
  f.screen_height = 900;
  return f;
}

// A data folder as the application lays it out, with the real launcher, guard and store.
struct Grid {
  explicit Grid(fs::path data, ProcessManagerOptions options = {},
                std::shared_ptr<browser::launch::BrowserLauncher> launcher = nullptr)
      : dir(std::move(data)),
        db(testing::open_db(dir)),
        snapshots(std::make_shared<testing::SwitchableSnapshots>(testing::open_store(dir, db))) {
    // The machine is shared: the limits here test nothing but let every start through.
    AdmissionLimits limits{0, 101.0f, 50, 500};
    admission = std::make_shared<SharedAdmission>(AdmissionController([limits] { return limits; }, proc_telemetry));
    if (!launcher) launcher = std::make_shared<browser::launch::ChromiumLauncher>();
    manager = ProcessManager::create(admission, snapshots, std::move(launcher),
                                     std::make_shared<browser::guard::ProtectionScriptProvider>(), std::move(options));
    manager->set_orphan_sweep_root(dir / "staging");
  }
  ~Grid() {
    manager.reset();
    runtime.shutdown();
  }

  fs::path dir;
  core::async::Runtime runtime{core::async::RuntimeOptions{4, 8, "grid-e2e"}};
  storage::Database db;
  std::shared_ptr<testing::SwitchableSnapshots> snapshots;
  std::shared_ptr<SharedAdmission> admission;
  std::shared_ptr<ProcessManager> manager;

  void add_profile(const std::string& id) {
    storage::ProfileRecord p;
    p.id = id;
    p.name = id;
    if (auto r = storage::ProfileRepository(db).save_profile(p); !r) throw std::runtime_error(r.error().display());
  }
  fs::path staging(const std::string& id) const { return dir / "staging" / id; }

  LaunchSettings settings(const std::string& id) const {
    LaunchSettings s;
    s.profile_id = id;
    s.staging_root = dir / "staging";
    s.fingerprint = windows_identity();
    s.executable_path = brindlecrest::testing::chromium_binary();
    s.headless = true;
    s.extra_args = {"--disable-background-networking", "--disable-component-update"};
    return s;
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    auto r = runtime.block_on(std::move(op));
    if (!r) throw std::runtime_error("task failed: " + r.error().display());
    return std::move(r).value();
  }

  core::Result<LaunchedProfile, GridError> launch(const std::string& id) {
    return run(manager->launch_profile(settings(id)));
  }
  core::Result<SnapshotRecord, GridError> close(const std::string& id) {
    return run(manager->close_profile(id, "User closed session"));
  }

  // A page connection of the profile's browser.
  std::shared_ptr<cdp::CdpClient> page(const std::string& id) {
    auto target = run(cdp::connect_page(*manager->debug_port_of(id), *manager->pid_of(id), 40));
    if (!target) throw std::runtime_error(target.error().display());
    return target->client;
  }

  // Evaluates until the text answer satisfies `done` (bounded; a hung page, not a speed limit).
  std::string eval_until(const std::shared_ptr<cdp::CdpClient>& client, const std::string& expr,
                         const std::function<bool(const std::string&)>& done) {
    std::string last;
    for (int i = 0; i < 200; ++i) {
      auto v = run(cdp::evaluate(client, expr));
      if (v && v->is_string()) last = v->string();
      if (done(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
  }

  void open(const std::shared_ptr<cdp::CdpClient>& client, const std::string& url) {
    auto r = run(cdp::navigate(client, url));
    if (!r) throw std::runtime_error(r.error().display());
  }

  // Stores the cookie and the local-storage value through the page.
  void set_data(const std::string& id, const LoopbackHttpServer& http) { set_data(id, http.url("/set")); }
  void set_data(const std::string& id, const std::string& url) {
    auto client = page(id);
    open(client, url);
    eval_until(client, "document.body ? document.body.textContent : ''",
               [](const std::string& t) { return t.find("set-done") != std::string::npos; });
  }
  std::string read_data(const std::string& id, const LoopbackHttpServer& http) {
    auto client = page(id);
    open(client, http.url("/get"));
    return eval_until(client,
                      "document.getElementById('ls') ? document.getElementById('c').textContent + ' ' + "
                      "document.getElementById('ls').textContent : ''",
                      [](const std::string& t) { return !t.empty(); });
  }
};

// Waits (bounded) until the browser has written the local-storage value to disk, so that a kill
// right after loses nothing the test then looks for.
bool wait_local_storage_on_disk(const fs::path& staging) {
  const fs::path dir = staging / "Default" / "Local Storage" / "leveldb";
  for (int i = 0; i < 600; ++i) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (read_text(it->path()).find("stored-value") != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A child run of this test binary that launches a profile, stores data and waits to be killed;
// disabled so that only the test below, which starts it, runs it.
TEST(GridChild, DISABLED_LaunchAndWaitToBeKilled) {
  const char* dir = std::getenv(kChildDirEnv);
  if (dir == nullptr) GTEST_SKIP() << "only run as the child of RecoversTheStagingFolderAfterThisProcessWasKilled";
  Grid grid{fs::path(dir)};
  // The parent's server: local storage belongs to the origin, port included.
  ASSERT_TRUE(grid.launch("p1"));
  grid.set_data("p1", std::string("http://127.0.0.1:") + std::getenv(kChildPortEnv) + "/set");
  ASSERT_TRUE(wait_local_storage_on_disk(grid.staging("p1")));
  write_text(fs::path(dir) / "ready", std::to_string(*grid.manager->pid_of("p1")));
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

struct GridE2eTest : ::testing::Test {
  void SetUp() override { BC_REQUIRE_CHROMIUM(); }
  brindlecrest::testing::TempDir tmp;
  LoopbackHttpServer http{profile_page};
  core::log::ScopedCapture capture{core::log::Level::kDebug, "brindlecrest_grid"};
};

TEST_F(GridE2eTest, DataSurvivesACloseAndTheGuardIsOn) {
  Grid grid{tmp.path()};
  grid.add_profile("p1");
  auto port = grid.launch("p1");
  ASSERT_TRUE(port) << port.error().display();
  EXPECT_TRUE(grid.manager->has_fingerprint_guard("p1"));
  EXPECT_EQ(grid.manager->guard_states().guarded, std::vector<std::string>{"p1"});
  EXPECT_TRUE(grid.manager->guard_states().unguarded.empty());
  EXPECT_FALSE(grid.manager->has_control_watchdog("p1"));  // no proxy, no watchdog

  auto client = grid.page("p1");
  grid.open(client, http.url("/get"));
  const std::string facts = grid.eval_until(
      client, "document.readyState === 'complete' ? String(navigator.webdriver) + '|' + navigator.userAgent : ''",
      [](const std::string& t) { return !t.empty(); });
  EXPECT_TRUE(facts.starts_with("false|")) << facts;
  EXPECT_NE(facts.find("Windows NT"), std::string::npos) << facts;  // the identity's, not this Linux host's
  EXPECT_EQ(facts.find("Headless"), std::string::npos) << facts;

  grid.set_data("p1", http);
  auto closed = grid.close("p1");
  ASSERT_TRUE(closed) << closed.error().display();
  EXPECT_TRUE(grid.manager->guard_states().guarded.empty());
  EXPECT_FALSE(fs::exists(grid.staging("p1")));
  EXPECT_FALSE(
      capture.contains(core::log::Level::kWarn, "Chromium did not exit after Browser.close; killing its process tree"));

  ASSERT_TRUE(grid.launch("p1"));
  EXPECT_EQ(grid.read_data("p1", http), "cookie=[brindle=v42] ls=[stored-value]");
  ASSERT_TRUE(grid.close("p1"));
}

// The browser keeps its profile to its owner: cookies, saved logins and the key that seals them
// are no other user's to read. A close and the next start must hand them back as they were.
TEST_F(GridE2eTest, TheProfilesFilesAndFoldersKeepTheirModesThroughACloseAndTheNextStart) {
  Grid grid{tmp.path()};
  grid.add_profile("p1");
  ASSERT_TRUE(grid.launch("p1"));
  grid.set_data("p1", http);
  ASSERT_TRUE(grid.close("p1"));
  auto saved = grid.snapshots->load_active_manifest("p1");
  ASSERT_TRUE(saved) << saved.error().display();
  ASSERT_TRUE(saved->directories);
  std::map<std::string, unsigned> recorded;
  for (const auto& f : saved->files) recorded[f.relative_path] = f.permissions;
  for (const auto& d : *saved->directories) recorded[d.relative_path] = d.permissions;
  // What the browser made is its owner's alone.
  for (const char* secret : {"Default", "Default/Cookies", "Default/Login Data", "Local State"}) {
    ASSERT_TRUE(recorded.contains(secret)) << secret;
    EXPECT_EQ(recorded[secret] & 077u, 0u) << secret << " was saved as " << std::oct << recorded[secret];
  }
  // So is what the store keeps of it.
  constexpr auto kOthers = fs::perms::group_all | fs::perms::others_all;
  EXPECT_EQ(fs::status(grid.dir / "cas").permissions() & kOthers, fs::perms::none);
  for (const auto& e : fs::recursive_directory_iterator(grid.dir / "cas")) {
    if (e.is_regular_file()) EXPECT_EQ(e.symlink_status().permissions() & kOthers, fs::perms::none) << e.path();
  }

  ASSERT_TRUE(grid.launch("p1"));
  EXPECT_EQ(grid.read_data("p1", http), "cookie=[brindle=v42] ls=[stored-value]");
  auto mode = [&](const std::string& rel) -> std::optional<unsigned> {
    struct stat st {};
    if (::lstat((grid.staging("p1") / rel).c_str(), &st) != 0) return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 0777);
  };
  EXPECT_EQ(mode(""), 0700u);
  for (const char* secret : {"Default", "Default/Cookies", "Default/Login Data", "Local State"}) {
    EXPECT_EQ(mode(secret), recorded[secret]) << secret;
  }
  // Everything else the snapshot holds that the browser has not replaced since.
  for (const auto& [rel, bits] : recorded) {
    if (auto now = mode(rel)) EXPECT_EQ(*now, bits) << rel;
  }
  ASSERT_TRUE(grid.close("p1"));
}

// The real launcher, whose browser's start cancels the launch: the cancel lands while the launch
// proves the browser and puts its guard on.
class CancellingLauncher final : public browser::launch::BrowserLauncher {
 public:
  core::async::CancellationToken token;
  std::atomic<std::uint32_t> pid{0};

  core::Result<LaunchedBrowser, browser::BrowserError> launch(browser::launch::BrowserLaunchSettings s) override {
    auto started = real_.launch(std::move(s));
    if (started) pid = started->process.id().value_or(0);
    token.cancel();
    return started;
  }
  std::optional<fs::path> resolve_executable() override { return real_.resolve_executable(); }
  bool supports_fingerprint_guard() override { return true; }
  bool needs_debug_port() override { return true; }

 private:
  browser::launch::ChromiumLauncher real_;
};

TEST_F(GridE2eTest, ALaunchCancelledMidwayEndsTheBrowserBeforeItAnswers) {
  auto launcher = std::make_shared<CancellingLauncher>();
  Grid grid{tmp.path(), {}, launcher};
  grid.add_profile("p1");
  auto s = grid.settings("p1");
  s.cancel = launcher->token;
  auto r = grid.run(grid.manager->launch_profile(std::move(s)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled()) << r.error().display();
  ASSERT_NE(launcher->pid.load(), 0u);
  EXPECT_FALSE(process_alive(launcher->pid));
  EXPECT_FALSE(fs::exists(grid.staging("p1")));
  EXPECT_FALSE(grid.manager->is_running("p1"));
  EXPECT_FALSE(grid.manager->has_fingerprint_guard("p1"));
  EXPECT_TRUE(owned_browser_pids::snapshot().empty());
}

// The killed browser's exit is told as it happens, with its status; the reap it calls for saves
// the session.
TEST_F(GridE2eTest, ReaperSavesTheSessionOfAKilledBrowser) {
  Grid grid{tmp.path()};
  grid.add_profile("p1");
  auto exits = grid.manager->subscribe_browser_exits();
  ASSERT_TRUE(grid.launch("p1"));
  grid.set_data("p1", http);
  ASSERT_TRUE(wait_local_storage_on_disk(grid.staging("p1")));
  const auto pid = *grid.manager->pid_of("p1");
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  auto told = grid.run(core::async::with_timeout(std::chrono::seconds(60), exits.recv()));
  ASSERT_TRUE(told && *told) << "the exit was not told";
  EXPECT_EQ((*told)->profile_id, "p1");
  EXPECT_EQ((*told)->pid, pid);
  EXPECT_EQ((*told)->status, (platform::ExitStatus{.signal = SIGKILL}));
  const auto reaped = grid.run(grid.manager->reap_exited_browsers());
  ASSERT_EQ(reaped, (std::vector<std::string>{"p1"}));
  EXPECT_FALSE(fs::exists(grid.staging("p1")));
  EXPECT_FALSE(grid.manager->has_fingerprint_guard("p1"));

  ASSERT_TRUE(grid.launch("p1"));
  EXPECT_NE(grid.read_data("p1", http).find("ls=[stored-value]"), std::string::npos);
  ASSERT_TRUE(grid.close("p1"));
}

// A stand-in executable that answers the version question as the real browser does and
// otherwise runs `body` (a shell script; BROWSER names the real browser, "$@" its switches).
fs::path browser_script(const fs::path& dir, const std::string& body) {
  const fs::path exe = dir / "browser.sh";
  write_text(exe, "#!/bin/sh\nBROWSER='" + brindlecrest::testing::chromium_binary()->string() +
                      "'\ncase \"$1\" in --version) exec \"$BROWSER\" --version;; esac\n" + body + "\n");
  fs::permissions(exe, fs::perms::owner_all);
  return exe;
}

// The browser's stderr is read from the spawn on for its whole life: 8 MiB before the browser
// starts, 32 MiB more beside its own verbose log while it runs. A pipe left unread would stop the
// script before the browser starts, or the browser at its next log line.
TEST_F(GridE2eTest, ABrowserFloodingItsOutputStartsAndKeepsRunning) {
  Grid grid{tmp.path()};
  grid.add_profile("p1");
  auto s = grid.settings("p1");
  s.executable_path = browser_script(tmp.path(), R"(head -c 8388608 /dev/zero >&2
head -c 33554432 /dev/zero >&2 &
exec "$BROWSER" "$@" --enable-logging=stderr --v=1)");
  auto launched = grid.run(grid.manager->launch_profile(std::move(s)));
  ASSERT_TRUE(launched) << launched.error().display();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(grid.read_data("p1", http), "cookie=[] ls=[null]");
  ASSERT_TRUE(grid.close("p1"));
  EXPECT_FALSE(
      capture.contains(core::log::Level::kWarn, "Chromium did not exit after Browser.close; killing its process tree"));
}

// The real browser ending at once (here, after telling its version) is reported as it always
// was. The launcher's watch ends at the exit; a long one only keeps a loaded machine from
// turning it into a later exit.
TEST_F(GridE2eTest, ABrowserExitingAtOnceIsReportedWithItsStatus) {
  browser::launch::LaunchOptions watch;
  watch.early_exit_watch = std::chrono::seconds(60);
  Grid grid{tmp.path(), {}, std::make_shared<browser::launch::ChromiumLauncher>(watch)};
  grid.add_profile("p1");
  auto s = grid.settings("p1");
  s.executable_path = browser_script(tmp.path(), R"(exec "$BROWSER" --version)");
  auto r = grid.run(grid.manager->launch_profile(std::move(s)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Browser adapter error: Browser launch or process error: Browser process exited immediately upon launch "
            "with status: exit code: 0");
  EXPECT_FALSE(grid.manager->is_running("p1"));
  EXPECT_FALSE(fs::exists(grid.staging("p1")));
}

// A wrapper that keeps the browser's output to itself (open, never written): the start falls back
// to looking for the endpoint on its port.
TEST_F(GridE2eTest, ABrowserWhoseOutputStaysSilentIsFoundOnItsPort) {
  ProcessManagerOptions options;
  options.endpoint_notice_grace = std::chrono::milliseconds(300);
  Grid grid{tmp.path(), options};
  grid.add_profile("p1");
  auto s = grid.settings("p1");
  s.executable_path = browser_script(tmp.path(), R"(sleep 600 &
exec "$BROWSER" "$@" 2>/dev/null)");
  auto launched = grid.run(grid.manager->launch_profile(std::move(s)));
  ASSERT_TRUE(launched) << launched.error().display();
  EXPECT_EQ(grid.read_data("p1", http), "cookie=[] ls=[null]");
  ASSERT_TRUE(grid.close("p1"));
}

// The real launcher, telling when its browser is started.
class AnnouncingLauncher final : public browser::launch::BrowserLauncher {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::uint32_t pid = 0;

  core::Result<LaunchedBrowser, browser::BrowserError> launch(browser::launch::BrowserLaunchSettings s) override {
    auto started = real_.launch(std::move(s));
    std::lock_guard lock(mu);
    pid = started ? started->process.id().value_or(0) : 0;
    cv.notify_all();
    return started;
  }
  std::optional<fs::path> resolve_executable() override { return real_.resolve_executable(); }
  bool supports_fingerprint_guard() override { return true; }
  bool needs_debug_port() override { return true; }

 private:
  browser::launch::ChromiumLauncher real_;
};

// A browser that has not yet said its endpoint listens is waited for, not polled: nothing
// connects to its port meanwhile. Cancelled during that wait, the start ends the browser and
// leaves no session behind.
TEST_F(GridE2eTest, AStartCancelledWhileTheBrowserIsSilentLeavesNothingAndNeverPolledThePort) {
  auto launcher = std::make_shared<AnnouncingLauncher>();
  Grid grid{tmp.path(), {}, launcher};
  grid.add_profile("p1");
  std::uint16_t port = 0;
  const int listener = brindlecrest::testing::listen_loopback(port);
  ASSERT_GE(listener, 0);
  auto s = grid.settings("p1");
  s.debug_port = port;
  s.executable_path = browser_script(tmp.path(), "exec sleep 600");
  core::async::CancellationToken cancel;
  s.cancel = cancel;
  auto start = grid.runtime.spawn(grid.manager->launch_profile(std::move(s)));
  std::uint32_t pid = 0;
  {
    std::unique_lock lock(launcher->mu);
    ASSERT_TRUE(launcher->cv.wait_for(lock, std::chrono::seconds(60), [&] { return launcher->pid != 0; }));
    pid = launcher->pid;
  }
  // Long enough for a poll every 50 ms to have knocked a few times.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  cancel.cancel();
  auto r = start.join_blocking();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_TRUE(r->error().is_cancelled()) << r->error().display();
  EXPECT_FALSE(process_alive(pid));
  EXPECT_FALSE(fs::exists(grid.staging("p1")));
  EXPECT_FALSE(grid.manager->is_running("p1"));
  EXPECT_TRUE(owned_browser_pids::snapshot().empty());
  ::fcntl(listener, F_SETFL, O_NONBLOCK);
  int knocks = 0;
  for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0; ++knocks) ::close(fd);
  EXPECT_EQ(knocks, 0);
  ::close(listener);
}

TEST_F(GridE2eTest, RecoversTheStagingFolderAfterThisProcessWasKilled) {
  {
    Grid setup{tmp.path()};
    setup.add_profile("p1");
  }
  const std::string port = std::to_string(http.port());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(kChildDirEnv, tmp.path().c_str(), 1);
    ::setenv(kChildPortEnv, port.c_str(), 1);
    ::execl("/proc/self/exe", "grid_e2e_tests", "--gtest_filter=GridChild.DISABLED_LaunchAndWaitToBeKilled",
            "--gtest_also_run_disabled_tests", nullptr);
    ::_exit(127);
  }
  std::string browser_pid;
  for (int i = 0; i < 1200 && browser_pid.empty(); ++i) {
    browser_pid = read_text(tmp / "ready");
    if (browser_pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) FAIL() << "the child ended early";
  }
  ASSERT_FALSE(browser_pid.empty());
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Its browser goes with it.
  const auto pid = static_cast<std::uint32_t>(std::stoul(browser_pid));
  for (int i = 0; i < 400 && process_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(process_alive(pid));
  EXPECT_TRUE(fs::exists(tmp / "staging" / "p1" / ".brindlecrest-session"));

  Grid grid{tmp.path()};
  ASSERT_TRUE(grid.launch("p1"));
  EXPECT_TRUE(capture.contains(core::log::Level::kInfo, "Recovered a session that was never saved"));
  EXPECT_NE(grid.read_data("p1", http).find("ls=[stored-value]"), std::string::npos);
  ASSERT_TRUE(grid.close("p1"));
}

TEST_F(GridE2eTest, AForeignProcessOnTheDebugPortFailsTheOwnershipCheck) {
  brindlecrest::testing::DevToolsBrowser foreign;
  ASSERT_NE(foreign.port(), 0);
  Grid grid{tmp.path()};
  grid.add_profile("p1");
  auto s = grid.settings("p1");
  s.debug_port = foreign.port();
  auto r = grid.run(grid.manager->launch_profile(std::move(s)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().profile_id, "p1");
  EXPECT_NE(r.error().display().find("Browser launch ownership check failed for profile 'p1': "), std::string::npos)
      << r.error().display();
  EXPECT_NE(r.error().display().find("not our browser: "), std::string::npos) << r.error().display();
  EXPECT_FALSE(fs::exists(grid.staging("p1")));
  EXPECT_FALSE(grid.manager->is_running("p1"));
  EXPECT_TRUE(owned_browser_pids::snapshot().empty());
  // The foreign browser was left alone.
  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(foreign.pid())));
}

TEST_F(GridE2eTest, AFailedSnapshotKeepsTheFolderAndTheNextLaunchRecoversIt) {
  Grid grid{tmp.path()};
  grid.add_profile("p1");
  ASSERT_TRUE(grid.launch("p1"));
  grid.set_data("p1", http);
  grid.snapshots->fail_create = true;
  auto closed = grid.close("p1");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, GridError::Kind::Storage);
  EXPECT_TRUE(fs::exists(grid.staging("p1") / ".brindlecrest-session"));

  grid.snapshots->fail_create = false;
  ASSERT_TRUE(grid.launch("p1"));
  EXPECT_TRUE(capture.contains(core::log::Level::kInfo, "Recovered a session that was never saved"));
  EXPECT_EQ(grid.read_data("p1", http), "cookie=[brindle=v42] ls=[stored-value]");
  ASSERT_TRUE(grid.close("p1"));
}

// A listener standing for the upstream proxy: the watchdog's probe only opens a connection.
int listen_on(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

TEST_F(GridE2eTest, WatchdogHoldsTheNetworkBackWhileTheProxyIsGone) {
  ProcessManagerOptions options;
  options.watchdog = {std::chrono::milliseconds(50), std::chrono::milliseconds(200), std::chrono::milliseconds(100),
                      std::chrono::milliseconds(500)};
  Grid grid{tmp.path(), options};
  grid.add_profile("p1");
  std::uint16_t upstream_port = 0;
  int upstream = listen_on(upstream_port);
  ASSERT_GE(upstream, 0);
  auto s = grid.settings("p1");
  proto::ProxyConfig proxy;
  proxy.scheme = proto::kProxyHttp;
  proxy.host = "127.0.0.1";
  proxy.port = upstream_port;
  s.proxy = proxy;
  auto rx = grid.manager->subscribe_network_wait();
  auto port = grid.run(grid.manager->launch_profile(std::move(s)));
  ASSERT_TRUE(port) << port.error().display();
  EXPECT_TRUE(grid.manager->has_control_watchdog("p1"));

  auto wait_for = [&](std::optional<NetworkWait> want) {
    for (int i = 0; i < 800; ++i) {
      if (grid.manager->network_wait_of("p1") == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  };
  ::close(upstream);
  ASSERT_TRUE(wait_for(NetworkWait::ProxyUnreachable));
  upstream = listen_on(upstream_port);
  ASSERT_GE(upstream, 0);
  ASSERT_TRUE(wait_for(std::nullopt));  // a fresh guard is attached before the gate opens
  EXPECT_TRUE(grid.manager->has_fingerprint_guard("p1"));

  std::vector<std::optional<NetworkWait>> seen;
  while (auto m = rx.try_recv()) seen.push_back(m->second);
  EXPECT_EQ(seen, (std::vector<std::optional<NetworkWait>>{NetworkWait::ProxyUnreachable, std::nullopt}));

  ASSERT_TRUE(grid.close("p1"));
  EXPECT_FALSE(grid.manager->has_control_watchdog("p1"));
  EXPECT_EQ(grid.manager->network_wait_of("p1"), std::nullopt);
  ::close(upstream);
}

TEST_F(GridE2eTest, OrphanSweepEndsTheBrowserOfADeadOwnerAndSparesALiveOne) {
  const fs::path root = tmp / "staging";
  // An owner that has ended: a child that was started and reaped.
  const pid_t dead_owner = ::fork();
  if (dead_owner == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead_owner, nullptr, 0), dead_owner);
  const fs::path dead_dir = root / ("dual_runtime_" + std::to_string(dead_owner) + "_a");
  const fs::path live_dir = root / ("dual_runtime_" + std::to_string(::getpid()) + "_b");
  // Browsers as another runtime sharing the staging root starts them, children of this test.
  auto start = [](const fs::path& dir) {
    fs::create_directories(dir);
    platform::SpawnOptions o;
    o.program = *brindlecrest::testing::chromium_binary();
    o.args = brindlecrest::testing::chromium_test_switches(dir);
    for (const char* a : {"--remote-debugging-port=0", "--disable-blink-features=AutomationControlled", "about:blank"})
      o.args.emplace_back(a);
    o.stdout_mode = o.stderr_mode = platform::Stdio::Null;
    auto child = platform::ChildProcess::spawn(o);
    if (!child) throw std::runtime_error(child.error().display());
    return browser::launch::BrowserProcess(std::move(*child));
  };
  auto orphan = start(dead_dir);
  auto spared = start(live_dir);
  const auto orphan_pid = *orphan.id();
  const auto spared_pid = *spared.id();
  // The sweep reads command lines: wait until both browsers have theirs.
  for (int i = 0; i < 200 && (!process_alive(orphan_pid) || !process_alive(spared_pid)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));

  Grid grid{tmp.path()};
  grid.run(grid.manager->cleanup_zombies());
  for (int i = 0; i < 400 && process_alive(orphan_pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(process_alive(orphan_pid));
  EXPECT_FALSE(fs::exists(dead_dir));
  EXPECT_TRUE(process_alive(spared_pid));
  EXPECT_TRUE(fs::exists(live_dir));
  EXPECT_TRUE(capture.contains(core::log::Level::kWarn, "Cleaning up orphaned zombie Chromium process tree"));
}

}  // namespace
}  // namespace brindlecrest::grid
