#include "browser/launch/launcher.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/launch/command_line.hpp"
#include "browser/launch/host_platform.hpp"
#include "core/log/capture.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::browser::launch {
namespace {
namespace fs = std::filesystem;
using brindlecrest::testing::TempDir;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A stand-in browser: tells its version when asked, else records its arguments and
// environment, then runs `tail`.
fs::path fake_browser(const fs::path& dir, std::string_view tail) {
  const fs::path exe = dir / "fake-browser";
  std::ofstream(exe) << "#!/bin/sh\n"
                     << "[ \"$1\" = --version ] && { echo 'Chromium 156.0.8078.149 '; exit 0; }\n"
                     << "printf '%s\\n' \"$@\" > '" << (dir / "args.txt").string() << "'\n"
                     << "env > '" << (dir / "env.txt").string() << "'\n"
                     << ": > '" << (dir / "ready").string() << "'\n"
                     << tail << "\n";
  ::chmod(exe.c_str(), 0755);
  return exe;
}

// The stand-in may still be starting when the launch returns on a busy machine.
void wait_ready(const fs::path& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(dir / "ready") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

BrowserLaunchSettings settings_for(const TempDir& t, const fs::path& exe) {
  BrowserLaunchSettings s;
  s.profile_id = "p1";
  s.user_data_dir = t / "profile";
  s.executable_path = exe;
  s.debug_port = 9555;
  s.window_size = {800, 600};
  return s;
}

TEST(ChromiumLauncher, PreconditionsFailInOrderBeforeTouchingDisk) {
  TempDir t;
  ChromiumLauncher launcher;
  auto s = settings_for(t, t / "missing");
  s.debug_port = 0;
  s.fingerprint = unreadable_fingerprint_placeholder();
  s.proxy = ProxyConfig{.host = " ", .port = 1};
  auto r = launcher.launch(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "debug_port must be non-zero: --remote-debugging-port=0 sets navigator.webdriver to true");

  s.debug_port = 9555;
  r = launcher.launch(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "The stored fingerprint could not be read; regenerate the fingerprint before launching");

  s.fingerprint.reset();
  r = launcher.launch(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Proxy host '' is empty or invalid; refusing to launch without a working proxy");

  s.proxy.reset();
  r = launcher.launch(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Chromium executable path does not exist: " + (t / "missing").string());
  EXPECT_FALSE(fs::exists(t / "profile"));
}

TEST(ChromiumLauncher, SpawnFailureIsAnIoErrorWithTheSystemCause) {
  TempDir t;
  ChromiumLauncher launcher;
  const fs::path exe = fake_browser(t.path(), "exit 0");
  ::chmod(exe.c_str(), 0644);  // found, but the system refuses to run it
  auto r = launcher.launch(settings_for(t, exe));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BrowserError::Kind::Io);
  EXPECT_EQ(r.error().io_error(), std::error_code(EACCES, std::system_category()));
  EXPECT_EQ(r.error().display(), "I/O error: Permission denied (os error 13)");
}

TEST(ChromiumLauncher, EarlyExitIsReportedWithStatus) {
  // The exiting cases get a wider watch so a loaded machine cannot stretch them past it.
  struct Case {
    std::string tail;
    std::chrono::milliseconds watch;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"exit 3", std::chrono::milliseconds(1000),
       "Browser process exited immediately upon launch with status: exit code: 3"},
      {"sleep 0.1; exit 0", std::chrono::milliseconds(1000),
       "Browser process exited immediately upon launch with status: exit code: 0"},
      {"sleep 0.4; exit 0", std::chrono::milliseconds(250), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    TempDir t;
    ChromiumLauncher launcher(LaunchOptions{.early_exit_watch = c.watch});
    auto r = launcher.launch(settings_for(t, fake_browser(t.path(), c.tail)));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "Browser launch or process error: " + *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_TRUE(r->process.id());
    }
  }
}

TEST(ChromiumLauncher, PreparesProfileAndPassesArguments) {
  TempDir t;
  ::unsetenv("DISPLAY");
  ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  const auto cwd = fs::current_path();
  fs::current_path(t.path());
  ChromiumLauncher launcher;
  auto s = settings_for(t, fake_browser(t.path(), "exec sleep 30"));
  s.user_data_dir = "rel/profile";
  auto fp = FingerprintConfig{
      .os_platform = "Win32", .timezone_id = std::string(kUnreadableFingerprintMarker) + "x", .locale = "de-DE"};
  fp.user_agent = std::string(kUnreadableFingerprintMarker);
  s.fingerprint = fp;
  auto r = launcher.launch(s);
  fs::current_path(cwd);
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(r) << r.error().display();

  const fs::path abs = t / "rel/profile";
  EXPECT_EQ(r->user_data_dir, abs);
  EXPECT_EQ(r->profile_id, "p1");
  EXPECT_EQ(r->debug_port, 9555);
  EXPECT_FALSE(r->relay);
  EXPECT_TRUE(fs::exists(abs / "Local State"));
  EXPECT_NE(read(abs / "runtime/brindlecrest_browser_config.json").find("\"locale\": \"de-DE\""), std::string::npos);

  wait_ready(t.path());
  std::vector<std::string> args;
  std::istringstream lines(read(t / "args.txt"));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.front(), "--remote-debugging-port=9555");
  EXPECT_EQ(args[1], "--user-data-dir=" + abs.string());
  EXPECT_EQ(args.back(), "about:blank");
  EXPECT_NE(std::find(args.begin(), args.end(), "--lang=de-DE"), args.end());

  const std::string env = read(t / "env.txt");
  EXPECT_EQ(env.find("\nDISPLAY="), std::string::npos);
  EXPECT_NE(env.find("WAYLAND_DISPLAY=wayland-test"), std::string::npos);
  // This host's browser takes its interface language from the environment, not from --lang.
  EXPECT_NE(env.find("\nLANGUAGE=de_DE\n"), std::string::npos);

  // Dropping the handle ends the process.
  const auto pid = *r->process.id();
  r = core::Err(BrowserError::launch("dropped"));
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

// The browser and whatever it starts read the identity's memory and processor count (the
// browser counts its affinity mask, as nproc does) as the machine's; a launch without an
// identity, or with one that names neither, sees the machine's own.
TEST(ChromiumLauncher, TheBrowserSeesTheIdentitysMemoryAndProcessorsAsTheMachines) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::string machine_pages = std::to_string(::sysconf(_SC_PHYS_PAGES));
  cpu_set_t own;
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  const std::string machine_cpus = std::to_string(CPU_COUNT(&own));
  struct Case {
    const char* name;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> memory_gb_and_cpus;
    std::string pages, cpus;
  };
  const Case cases[] = {
      {"an identity with 4 GB and 3 processors", std::pair{4u, 3u}, std::to_string((4L << 30) / page), "3"},
      {"an identity with 24 GB and 32 processors", std::pair{24u, 32u}, std::to_string((24L << 30) / page), "32"},
      {"an identity naming processors only", std::pair{0u, 6u}, machine_pages, "6"},
      {"an identity naming neither", std::pair{0u, 0u}, machine_pages, machine_cpus},
      {"no identity", std::nullopt, machine_pages, machine_cpus},
  };
  // A preload the user set stays in force after ours.
  ::setenv("LD_PRELOAD", "libmissing-for-test.so", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    ChromiumLauncher launcher;
    // The shell's own children, as a browser's renderer is.
    auto s =
        settings_for(t, fake_browser(t.path(), "sh -c 'getconf _PHYS_PAGES; nproc' > '" + (t / "machine.txt").string() +
                                                   ".part' 2>/dev/null; mv '" + (t / "machine.txt").string() +
                                                   ".part' '" + (t / "machine.txt").string() + "'; exec sleep 30"));
    if (c.memory_gb_and_cpus)
      s.fingerprint = FingerprintConfig{.os_platform = "Win32",
                                        .hardware_concurrency = c.memory_gb_and_cpus->second,
                                        .device_memory_gb = c.memory_gb_and_cpus->first};
    auto r = launcher.launch(s);
    ASSERT_TRUE(r) << r.error().display();
    wait_ready(t.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read(t / "machine.txt").empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read(t / "machine.txt"), c.pages + "\n" + c.cpus + "\n");
    if (c.memory_gb_and_cpus && c.memory_gb_and_cpus->first + c.memory_gb_and_cpus->second != 0) {
      EXPECT_NE(read(t / "env.txt").find(":libmissing-for-test.so\n"), std::string::npos);
    }
  }
  ::unsetenv("LD_PRELOAD");
}

TEST(ChromiumLauncher, HeadlessUserAgentCarriesTheVersionTheBrowserReports) {
  TempDir t;
  ChromiumLauncher launcher;
  auto s = settings_for(t, fake_browser(t.path(), "exec sleep 30"));
  s.headless = true;
  s.fingerprint = FingerprintConfig{.user_agent = "Mozilla/5.0 Chrome/120.0.0.0", .os_platform = "Win32"};
  auto r = launcher.launch(s);
  ASSERT_TRUE(r) << r.error().display();
  wait_ready(t.path());
  const std::string args = read(t / "args.txt");
  EXPECT_NE(args.find("\n--user-agent=" + chrome_user_agent(OsFamily::Windows, 156) + "\n"), std::string::npos) << args;
}

TEST(StartupWatch, EndsAtTheExitAtTheEndpointsNoticeOrAtTheLimit) {
  struct Case {
    const char* name;
    const char* script;  // run as the child, its stderr the watched pipe
    std::chrono::milliseconds limit;
    StartupOutcome outcome;
    EndpointNotice notice;
  };
  const Case cases[] = {
      {"exit", "exit 3", std::chrono::seconds(60), StartupOutcome::Exited, EndpointNotice::Closed},
      {"listening", "echo junk >&2; printf '\\nDevTools listening on ws://127.0.0.1:9/x\\n' >&2; exec sleep 60",
       std::chrono::seconds(60), StartupOutcome::Noticed, EndpointNotice::Listening},
      {"no endpoint", "echo '[1:2:ERROR:h.cc:3] Cannot start http server for devtools.' >&2; exec sleep 60",
       std::chrono::seconds(60), StartupOutcome::Noticed, EndpointNotice::Refused},
      {"output closed, still running", "exec 2>&-; exec sleep 60", std::chrono::milliseconds(300),
       StartupOutcome::Elapsed, EndpointNotice::Closed},
      {"silence", "exec sleep 60", std::chrono::milliseconds(50), StartupOutcome::Elapsed, EndpointNotice::Waiting},
      {"output without end", "exec yes 'ERROR:gpu_init.cc(1) a line again and again' >&2",
       std::chrono::milliseconds(300), StartupOutcome::Elapsed, EndpointNotice::Waiting},
      {"the text inside a line", "echo 'x DevTools listening on ws://' >&2; exec sleep 60",
       std::chrono::milliseconds(300), StartupOutcome::Elapsed, EndpointNotice::Waiting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = platform::ChildProcess::spawn(
        {.program = "/bin/sh", .args = {"-c", c.script}, .stderr_mode = platform::Stdio::Pipe});
    ASSERT_TRUE(child);
    BrowserOutput output(child->take_stderr());
    EXPECT_EQ(watch_startup(child->pidfd(), output, c.limit), c.outcome);
    if (c.outcome == StartupOutcome::Exited) (void)child->wait();
    // The watch may end at the exit before it has read the pipe's end.
    if (c.outcome == StartupOutcome::Exited) (void)output.read_available();
    EXPECT_EQ(output.notice(), c.notice);
    (void)child->start_kill();
    (void)child->wait();
  }
}

TEST(EndpointNoticeScanner, FindsTheNoticeAcrossPiecesAndKeepsTheFirst) {
  const std::string listening = "\nDevTools listening on ws://127.0.0.1:9222/devtools/browser/abc\n";
  // Split at every position: the pipe may give the line in any pieces.
  for (std::size_t cut = 0; cut <= listening.size(); ++cut) {
    EndpointNoticeScanner s;
    EXPECT_EQ(s.feed(std::string_view(listening).substr(0, cut)),
              cut == listening.size() ? EndpointNotice::Listening : EndpointNotice::Waiting);
    EXPECT_EQ(s.feed(std::string_view(listening).substr(cut)), EndpointNotice::Listening) << cut;
    EXPECT_EQ(s.endpoint_url(), "ws://127.0.0.1:9222/devtools/browser/abc") << cut;
  }
  EndpointNoticeScanner crlf;
  EXPECT_EQ(crlf.feed("DevTools listening on ws://[::1]:9222/devtools/browser/abc\r\n"), EndpointNotice::Listening);
  EXPECT_EQ(crlf.endpoint_url(), "ws://[::1]:9222/devtools/browser/abc");
  EndpointNoticeScanner refused;
  EXPECT_EQ(refused.feed("[1:2:ERROR:devtools_http_handler.cc:322] Cannot start http server for devtools.\n"),
            EndpointNotice::Refused);
  EXPECT_EQ(refused.feed(listening), EndpointNotice::Refused);
  EXPECT_EQ(refused.close(), EndpointNotice::Refused);
  EXPECT_EQ(refused.endpoint_url(), "");

  // A line far longer than any notice, then the notice: only the long line's start is kept.
  EndpointNoticeScanner flood;
  EXPECT_EQ(flood.feed(std::string(1 << 20, 'x')), EndpointNotice::Waiting);
  EXPECT_EQ(flood.feed(listening), EndpointNotice::Listening);

  EndpointNoticeScanner cut_short;
  EXPECT_EQ(cut_short.feed("DevTools listening on ws://127.0.0.1:1/x"), EndpointNotice::Waiting);
  EXPECT_EQ(cut_short.close(), EndpointNotice::Closed);
}

TEST(VersionReportedByExecutable, ReadsOnlyACleanVersionLine) {
  struct Case {
    const char* name;
    const char* body;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"chromium", "echo 'Chromium 156.0.8078.149 '", "156.0.8078.149"},
      {"chrome", "echo 'Google Chrome 120.0.6099.109'", "120.0.6099.109"},
      {"three groups", "echo 'Chromium 156.0.8078'", std::nullopt},
      {"failure", "echo 'Chromium 156.0.8078.149'; exit 3", std::nullopt},
      {"silent hang", "exec sleep 30", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path exe = t / "browser";
    std::ofstream(exe) << "#!/bin/sh\n" << c.body << "\n";
    ::chmod(exe.c_str(), 0755);
    auto v = version_reported_by_executable(exe, std::chrono::milliseconds(300));
    EXPECT_EQ(v ? std::optional<std::string>(v->full_version) : std::nullopt, c.want);
  }
  EXPECT_FALSE(version_reported_by_executable("/nonexistent/browser"));
}

TEST(VersionReportedByExecutable, AskedOncePerBuildOfTheExecutable) {
  TempDir t;
  const fs::path exe = t / "browser";
  const fs::path runs = t / "runs";
  auto write = [&](std::string_view reply) {
    // Replaced as an installer does, so the new build is a new file.
    const fs::path next = t / "browser.new";
    std::ofstream(next) << "#!/bin/sh\necho run >> '" << runs.string() << "'\n" << reply << "\n";
    ::chmod(next.c_str(), 0755);
    fs::rename(next, exe);
  };
  auto run_count = [&] {
    const std::string text = read(runs);
    return std::count(text.begin(), text.end(), '\n');
  };
  auto version = [&] {
    auto v = cached_reported_version(exe);
    return v ? v->full_version : std::string("none");
  };

  // Asked from many starts at once, still asked once; the slow answer is everyone's.
  write("sleep 0.2; echo 'Chromium 156.0.8078.149'");
  {
    std::vector<std::string> seen(6);
    std::vector<std::thread> askers;
    for (auto& s : seen) askers.emplace_back([&] { s = version(); });
    for (auto& a : askers) a.join();
    EXPECT_EQ(seen, std::vector<std::string>(6, "156.0.8078.149"));
  }
  EXPECT_EQ(version(), "156.0.8078.149");
  EXPECT_EQ(run_count(), 1);

  write("echo 'Chromium 157.0.8100.12'");
  EXPECT_EQ(version(), "157.0.8100.12");
  EXPECT_EQ(version(), "157.0.8100.12");
  EXPECT_EQ(run_count(), 2);

  // A failed ask is not kept.
  write("exit 1");
  EXPECT_EQ(version(), "none");
  EXPECT_EQ(version(), "none");
  EXPECT_EQ(run_count(), 4);

  // A link to a program of another name may start a browser updated behind it: asked each time.
  write("echo 'Chromium 157.0.8100.12'");
  const fs::path launcher = t / "chromium-launcher";
  fs::create_symlink(exe, launcher);
  for (int i = 0; i < 2; ++i) {
    auto v = cached_reported_version(launcher);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->full_version, "157.0.8100.12");
  }
  EXPECT_EQ(run_count(), 6);
}

TEST(NativeValuesKey, SharedByLaunchesThatDifferOnlyInTheirOwnPlacesAndNames) {
  TempDir t;
  const fs::path exe = t / "browser";
  std::ofstream(exe) << "#!/bin/sh\n";
  const std::vector<std::string> base = {"--remote-debugging-port=4100",
                                         "--user-data-dir=/s/a",
                                         "--headless=new",
                                         "--window-size=1600,900",
                                         "--screen-info={1600x900}",
                                         "--proxy-server=socks5://127.0.0.1:5000",
                                         "--user-agent=Mozilla/5.0 (Windows NT 10.0)",
                                         "--lang=en-US",
                                         "--accept-lang=en-US,en",
                                         "--window-name=[Brindlecrest a]",
                                         "--brindlecrest-profile-config=/s/a/runtime/c.json",
                                         "about:blank"};
  const std::string key = native_values_key(exe, base);
  ASSERT_FALSE(key.empty());

  struct Case {
    const char* name;
    std::size_t index;
    const char* arg;
    bool same;
  };
  const Case cases[] = {
      {"another port", 0, "--remote-debugging-port=4200", true},
      {"another folder", 1, "--user-data-dir=/s/b", true},
      {"another screen size", 4, "--screen-info={1920x1080}", true},
      {"another relay", 5, "--proxy-server=socks5://127.0.0.1:6000", true},
      {"another language", 7, "--lang=de-DE", true},
      {"another first page", 11, "https://example.test/", true},
      {"windowed", 2, "--window-position=0,0", false},
      {"another user agent", 6, "--user-agent=Mozilla/5.0 (Macintosh)", false},
      {"a scale factor", 3, "--force-device-scale-factor=2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = base;
    args[c.index] = c.arg;
    EXPECT_EQ(native_values_key(exe, args) == key, c.same);
  }

  // A new build in the same place is another key; a file that is not there has none.
  std::ofstream(t / "browser.new") << "#!/bin/sh\n# newer\n";
  fs::rename(t / "browser.new", exe);
  EXPECT_NE(native_values_key(exe, base), key);
  EXPECT_EQ(native_values_key(t / "missing", base), "");
}

TEST(LocaleEnvironment, PassesTheLocaleInTheHostsForm) {
  EXPECT_TRUE(locale_environment(nullptr).empty());
  FingerprintConfig f;
  f.locale = "  ";
  EXPECT_TRUE(locale_environment(&f).empty());
  f.locale = " es-419 ";
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(locale_environment(&f), (Env{{"LANGUAGE", "es_419"}}));
}

TEST(ChromiumLauncher, ProxiedLaunchRoutesThroughRunningRelay) {
  (void)cdp::testing::runtime();  // the relay runs on it
  TempDir t;
  ChromiumLauncher launcher;
  auto s = settings_for(t, fake_browser(t.path(), "exec sleep 30"));
  s.proxy = ProxyConfig{.scheme = 0, .host = "127.0.0.1", .port = 9, .username = "u", .password = "secret-pw"};
  s.extra_args = {"--proxy-server=direct://"};
  auto r = launcher.launch(s);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(r->relay);
  wait_ready(t.path());
  const std::string args = read(t / "args.txt");
  EXPECT_NE(args.find("--proxy-server=socks5://127.0.0.1:" + std::to_string(r->relay->address.port) + "\n"),
            std::string::npos);
  EXPECT_EQ(args.find("direct://"), std::string::npos);
  EXPECT_EQ(args.find("secret-pw"), std::string::npos);
  EXPECT_EQ(read(t / "profile/runtime/brindlecrest_browser_config.json").find("secret-pw"), std::string::npos);
}

TEST(CheckProxyRoute, AcceptsOnlyTheRelayAndForcedWebRtc) {
  const SocketAddress relay{"127.0.0.1", 4000};
  const std::string proxy = "--proxy-server=socks5://127.0.0.1:4000";
  const std::string webrtc = "--webrtc-ip-handling-policy=disable_non_proxied_udp";
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {{"--a", proxy, webrtc, "about:blank"}, true},
      {{proxy, proxy, webrtc}, true},
      {{proxy, webrtc, "--proxy-server=socks5://127.0.0.1:4001"}, false},
      {{proxy, webrtc, "--proxy-server"}, false},
      {{proxy}, false},
      {{webrtc}, false},
      {{proxy, webrtc, "--host-rules=MAP * 1.1.1.1"}, false},
      {{proxy, webrtc, "-proxy-bypass-list=*"}, false},
      {{proxy, webrtc, "-host-resolver-rules=MAP * 127.0.0.1"}, false},
      {{"-proxy-server=socks5://127.0.0.1:4000", webrtc}, false},
  };
  for (const auto& c : cases) {
    auto r = check_proxy_route(c.args, relay);
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().text(),
                "Chromium command line does not route through the configured proxy; refusing to launch");
    }
  }
}

TEST(ReserveDebugPort, GivesABindableLoopbackPort) {
  auto port = reserve_debug_port();
  ASSERT_TRUE(port) << port.error().display();
  EXPECT_NE(*port, 0);
}

TEST(EnsureFingerprintReadable, MarkerMustMatchExactly) {
  EXPECT_TRUE(ensure_fingerprint_readable(std::nullopt));
  auto f = unreadable_fingerprint_placeholder();
  EXPECT_FALSE(ensure_fingerprint_readable(f));
  f.timezone_id.pop_back();
  EXPECT_TRUE(ensure_fingerprint_readable(f));
  f.timezone_id = std::string(kUnreadableFingerprintMarker) + "1";
  EXPECT_TRUE(ensure_fingerprint_readable(f));
  EXPECT_EQ(kUnreadableFingerprintMarker.size(), 47u);
}

}  // namespace
}  // namespace brindlecrest::browser::launch

namespace brindlecrest::browser::launch {
namespace {

TEST(BrowserProcess, MovedFromHandleKillsNothing) {
  platform::SpawnOptions o;
  o.program = "/bin/sleep";
  o.args = {"30"};
  auto child = platform::ChildProcess::spawn(o);
  ASSERT_TRUE(child);
  core::log::ScopedCapture capture(core::log::Level::kWarn);
  std::optional<BrowserProcess> first(BrowserProcess(std::move(*child)));
  BrowserProcess second(std::move(*first));
  const auto pid = *second.id();
  first.reset();
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0);
  EXPECT_TRUE(capture.events().empty());
  second.kill();
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

}  // namespace
}  // namespace brindlecrest::browser::launch
