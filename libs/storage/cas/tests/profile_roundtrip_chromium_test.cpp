/*
 * Drives a real Chromium against a loopback server to check that a cookie and a local-storage
 * value survive a snapshot and restore of its profile folder. One run stores both through /set,
 * the folder is saved and deleted, and a run on the restored folder reads them back through /get.
 * The evidence is the page text on the browser's standard output, which dump_dom collects from a
 * child process.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cas_fixture.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

// /set sets a persistent cookie and a local-storage value, /get echoes the Cookie header it
// receives and the local-storage value the page reads.
brindlecrest::testing::LoopbackHttpServer::Response profile_page(const std::string& req) {
  using Server = brindlecrest::testing::LoopbackHttpServer;
  if (Server::is_get(req, "/set")) {
    return {.extra_headers = "Set-Cookie: brindle=v42; Max-Age=86400; Path=/\r\n",
            .body =
                "<html><body><script>localStorage.setItem('k', 'stored-value');"
                "document.body.append('set-done')</script></body></html>"};
  }
  if (Server::is_get(req, "/get")) {
    return {.body = "<html><body><p>cookie=[" + Server::header(req, "Cookie") +
                    "]</p><p id=ls></p><script>"
                    "document.getElementById('ls').textContent = 'ls=[' + localStorage.getItem('k') + ']'"
                    "</script></body></html>"};
  }
  return {.status = 404};
}

// Runs the browser on one page with --dump-dom and returns what it printed.
std::string dump_dom(const fs::path& user_data, const std::string& url) {
  std::vector<std::string> args = {brindlecrest::testing::chromium_binary()->string()};
  for (auto& s : brindlecrest::testing::chromium_test_switches(user_data)) args.push_back(s);
  args.push_back("--dump-dom");
  args.push_back(url);
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the browser; the copy dup2 makes on
  // descriptor 1 does not inherit the flag. With the parent's write end closed too, read reports
  // the end once nothing holds that output open.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);  // a hung browser, not a speed limit
  while (true) {
    pollfd p{out[0], POLLIN, 0};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // The time left is computed again on each pass, so output that trickles in cannot extend the
    // 90 seconds. On a timeout the text read so far is still returned.
    if (left <= 0 || ::poll(&p, 1, left) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST(ProfileSnapshot, ChromiumReadsItsCookieAndStorageBackAfterRestore) {
  BC_REQUIRE_CHROMIUM();
  testing::CasFixture f;
  f.add_profile("p1");
  brindlecrest::testing::LoopbackHttpServer server(profile_page);
  fs::path staging = f.tmp / "staging" / "p1";
  fs::create_directories(staging);

  std::string first = dump_dom(staging, server.url("/set"));
  ASSERT_NE(first.find("set-done"), std::string::npos) << first;
  // The cookie database must be on disk before the snapshot, or a later failure would say nothing
  // about the store.
  ASSERT_TRUE(fs::exists(staging / "Default" / "Cookies"));

  auto rec = f.snapshots.create_snapshot("p1", staging, "Auto-saved snapshot after browser exit");
  ASSERT_TRUE(rec) << rec.error().display();
  // With the folder gone, whatever the second run finds can only come from the restore.
  fs::remove_all(staging);

  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", staging));
  // symlink_status looks at the entry itself, so a dangling link left under one of these names
  // would still be caught.
  for (auto name : {"SingletonLock", "SingletonCookie", "SingletonSocket", "lockfile"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging / name))) << name;
  }
  std::string second = dump_dom(staging, server.url("/get"));
  EXPECT_NE(second.find("cookie=[brindle=v42]"), std::string::npos) << second;
  EXPECT_NE(second.find("ls=[stored-value]"), std::string::npos) << second;

  // A fresh folder knows neither: the check above is not satisfied by chance.
  fs::path fresh = f.tmp / "fresh";
  std::string control = dump_dom(fresh, server.url("/get"));
  EXPECT_NE(control.find("cookie=[]"), std::string::npos) << control;
}

}  // namespace
}  // namespace brindlecrest::storage::cas
