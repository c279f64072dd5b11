#include "platform/process_tree.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include <fmt/format.h>
#include <sstream>

#include "core/log/capture.hpp"
#include "platform/posix/job_registry.hpp"
#include "platform/process_tree_async.hpp"
#include "subprocess_support.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::platform::process {
namespace {

using namespace std::chrono_literals;

// A shell that starts a child, a grandchild and a grandchild in a session of its own (out of
// the process group), prints their pids and waits.
constexpr const char* kTreeScript =
    "sleep 300 & echo $!; "
    "sh -c 'sleep 300 & echo $!; setsid sleep 300 & echo $!; wait' & echo $!; "
    "wait";

ChildProcess spawn_sh(const std::string& script, bool die_with_parent = true) {
  SpawnOptions o{.program = "/bin/sh", .args = {"-c", script}};
  o.stdout_mode = Stdio::Pipe;
  o.die_with_parent = die_with_parent;
  auto child = ChildProcess::spawn(o);
  if (!child) ADD_FAILURE() << child.error().display();
  return std::move(child).value();
}

// A single process (sh would fork it and stay as its parent).
ChildProcess spawn_sleep() {
  auto child = ChildProcess::spawn({.program = "/bin/sleep", .args = {"300"}});
  if (!child) ADD_FAILURE() << child.error().display();
  return std::move(child).value();
}

// Reads `n` whitespace-separated pids from `fd`.
std::vector<int> read_pids(int fd, size_t n) {
  std::string text;
  std::vector<int> pids;
  char buf[256];
  while (pids.size() < n) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    text.append(buf, static_cast<size_t>(r));
    std::istringstream in(text);
    pids.clear();
    for (int p; in >> p;) pids.push_back(p);
    if (!text.empty() && text.back() != '\n' && pids.size() == n) pids.pop_back();
  }
  return pids;
}

int pidfd_open(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits (bounded, generously) for every process to exit; a pidfd turns readable at exit.
bool all_exit(const std::vector<int>& pidfds, std::chrono::seconds limit = 20s) {
  for (int fd : pidfds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) != 1) return false;
  }
  return true;
}

std::vector<int> open_all(const std::vector<int>& pids) {
  std::vector<int> fds;
  for (int p : pids) {
    fds.push_back(pidfd_open(p));
    EXPECT_GE(fds.back(), 0) << "pid " << p;
  }
  return fds;
}

void close_all(const std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
}

TEST(ChildProcess, RunsProgramDirectlyAndReportsExit) {
  auto child = spawn_sh("exit 7");
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7);
  EXPECT_FALSE(child.id());
  EXPECT_EQ(to_string(*status), "exit code: 7");
}

std::string read_all(int fd) {
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(ChildProcess, GetsItsEnvironmentDirectoryAndNoStrayDescriptors) {
  ::setenv("BC_TEST_REMOVED", "gone", 1);
  int stray[2];
  ASSERT_EQ(::pipe(stray), 0);  // without close-on-exec, as careless code would open it
  SpawnOptions o{.program = "/bin/sh",
                 .args = {"-c", "echo \"$BC_TEST_SET|${BC_TEST_REMOVED-unset}|$(pwd)\"; ls /proc/self/fd"},
                 .working_dir = "/tmp",
                 .env = {{"BC_TEST_SET", "a b;c"}, {"BC_TEST_REMOVED", std::nullopt}}};
  o.stdout_mode = Stdio::Pipe;
  auto child = ChildProcess::spawn(o);
  ::close(stray[0]);
  ::close(stray[1]);
  ::unsetenv("BC_TEST_REMOVED");
  ASSERT_TRUE(child);
  const std::string out = read_all(child->take_stdout());
  ASSERT_TRUE(child->wait());
  std::istringstream lines(out);
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, "a b;c|unset|/tmp");
  // ls sees 0, 1, 2 and the descriptor it opened to list the folder.
  std::vector<int> fds;
  for (int fd; lines >> fd;) fds.push_back(fd);
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ChildProcess, LeadsItsOwnProcessGroup) {
  auto child = spawn_sleep();
  const auto pid = static_cast<int>(*child.id());
  EXPECT_EQ(::getpgid(pid), pid);
  ASSERT_TRUE(child.start_kill());
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(ChildProcess, MissingProgramFailsToStart) {
  auto child = ChildProcess::spawn({.program = "/nonexistent/browser"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().display(),
            "Process execution failed: cannot run /nonexistent/browser: No such file or directory (os error 2)");
}

// A bare name runs what PATH names, as a shell would; nothing on PATH is a clear failure.
TEST(ChildProcess, ABareNameIsLookedUpOnPath) {
  brindlecrest::testing::TempDir dir;
  std::filesystem::create_directories(dir / "plain");
  std::ofstream(dir / "plain" / "bc-tool") << "not executable\n";
  std::filesystem::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "bc-tool") << "#!/bin/sh\nexit 5\n";
  std::filesystem::permissions(dir / "bin" / "bc-tool", std::filesystem::perms::owner_all);
  EXPECT_EQ(find_on_path("bc-tool", (dir / "none").string() + ":" + (dir / "plain").string()), std::nullopt);
  EXPECT_EQ(find_on_path("bc-tool", (dir / "plain").string() + ":" + (dir / "bin").string()), dir / "bin" / "bc-tool");

  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  auto child = ChildProcess::spawn({.program = "bc-tool"});
  auto missing = ChildProcess::spawn({.program = "bc-no-such-tool"});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(child) << child.error().display();
  EXPECT_EQ(child->wait()->code, 5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Process execution failed: cannot run bc-no-such-tool: No such file or directory (os error 2)");
}

TEST(KillProcessTree, EndsChildrenGrandchildrenAndSessionLeavers) {
  auto child = spawn_sh(kTreeScript);
  const auto pids = read_pids(child.take_stdout(), 4);
  ASSERT_EQ(pids.size(), 4u);
  auto fds = open_all(pids);
  fds.push_back(::dup(child.pidfd()));

  kill_child_tree(child);

  EXPECT_TRUE(all_exit(fds));
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  close_all(fds);
}

TEST(KillProcessTree, ByPidEndsTheTree) {
  auto child = spawn_sh(kTreeScript);
  const auto pids = read_pids(child.take_stdout(), 4);
  ASSERT_EQ(pids.size(), 4u);
  auto fds = open_all(pids);
  kill_process_tree(*child.id());
  EXPECT_TRUE(all_exit(fds));
  EXPECT_TRUE(child.wait());
  close_all(fds);
}

TEST(KillProcessTree, RefusesPidsThatNameNoSingleProcess) {
  // pid 1 is init; 0 and values above INT_MAX would reach kill() as "my group" or "everyone";
  // our own pid can come back as a stale one from an earlier run.
  auto bystander = spawn_sleep();
  const auto self = static_cast<uint32_t>(::getpid());
  for (uint32_t pid : {0u, 1u, static_cast<uint32_t>(-1), static_cast<uint32_t>(INT_MAX) + 1u, self}) {
    kill_process_tree(pid);
    EXPECT_FALSE(signal_process_tree(pid).found) << pid;
  }
  auto still = bystander.try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value());
  kill_child_tree(bystander);
  EXPECT_TRUE(bystander.wait());
}

TEST(KillChildTree, WarnsButDoesNotFailForAReapedChild) {
  auto child = spawn_sh("exit 0");
  ASSERT_TRUE(child.wait());
  core::log::ScopedCapture logs(core::log::Level::kWarn, "brindlecrest_platform::process");
  kill_child_tree(child);  // must not touch the recycled pid
  EXPECT_FALSE(child.id());
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message.rfind("Failed to start_kill on child process: ", 0), 0u) << events[0].message;
}

template <class T>
T run_coro(boost::asio::awaitable<T> aw) {
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(aw), boost::asio::use_future);
  io.run();
  return fut.get();
}

TEST(KillProcessTreeAsync, KillsAndWaitsForTheChild) {
  auto child = spawn_sh(kTreeScript);
  const auto pids = read_pids(child.take_stdout(), 4);
  auto fds = open_all(pids);
  auto r = run_coro(kill_process_tree_async(child, 10s));
  EXPECT_TRUE(r);
  EXPECT_TRUE(all_exit(fds));
  EXPECT_TRUE(child.exit_status());  // reaped
  close_all(fds);
}

TEST(KillProcessTreeAsync, ExitedChildSucceedsWithoutSignalling) {
  auto child = spawn_sh("exit 0");
  ASSERT_TRUE(child.wait_for(20s));
  int calls = 0;
  auto r = run_coro(kill_process_tree_async(child, 300ms, [&](uint32_t) {
    ++calls;
    return TreeSignal{};
  }));
  EXPECT_TRUE(r);
  EXPECT_EQ(calls, 0);
}

TEST(KillProcessTreeAsync, VanishedTreeWarnsOnceAndStillWaitsForTheChild) {
  auto child = spawn_sleep();
  const uint32_t pid = *child.id();
  core::log::ScopedCapture logs(core::log::Level::kWarn, "brindlecrest_platform::process");
  // The tree is gone by the time it is signalled; the child exits a moment later.
  auto r = run_coro(kill_process_tree_async(child, 20s, [&](uint32_t target) {
    ::kill(static_cast<int>(target), SIGKILL);
    return TreeSignal{.found = false};
  }));
  EXPECT_TRUE(r);
  EXPECT_TRUE(child.exit_status());
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Process tree kill for PID " + std::to_string(pid) + " found no such process");
}

TEST(KillProcessTreeAsync, ChildOutlivingTheLimitIsATimeout) {
  auto child = spawn_sleep();
  // The signaller stands for a process that survives being killed.
  auto r = run_coro(kill_process_tree_async(child, 300ms, [](uint32_t) { return TreeSignal{.found = true}; }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Process kill timeout after 300ms");
  kill_child_tree(child);
  EXPECT_TRUE(child.wait());
}

// The exit told to a watcher beside the owner: how it ended, with the child left for its owner
// to reap (its id stays taken until then), after the ChildProcess has moved.
TEST(ExitWatch, TellsHowTheChildEndedAndLeavesItForItsOwner) {
  struct Case {
    const char* name;
    const char* script;
    bool kill;
    ExitStatus status;
  };
  const Case cases[] = {
      {"exits at once", "exit 3", false, {.code = 3}},
      {"exits a moment later", "sleep 0.2; exit 0", false, {.code = 0}},
      {"killed", "exec sleep 300", true, {.signal = SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawned = spawn_sh(c.script);
    ExitWatch watch(spawned);
    ChildProcess child = std::move(spawned);
    const auto pid = child.id();
    if (c.kill) ASSERT_TRUE(child.start_kill());
    EXPECT_EQ(run_coro(watch.exited()), c.status);
    EXPECT_EQ(child.id(), pid);  // not reaped by the watch
    auto reaped = child.try_wait();
    ASSERT_TRUE(reaped);
    EXPECT_EQ(*reaped, c.status);
  }
  // Reaped by its owner first: nothing to tell.
  auto child = spawn_sh("exit 0");
  ExitWatch watch(child);
  ASSERT_TRUE(child.wait());
  EXPECT_EQ(run_coro(watch.exited()), std::nullopt);
  // A child without a process descriptor: nothing watched.
  EXPECT_FALSE(ExitWatch(child).valid());
  EXPECT_EQ(run_coro(ExitWatch(child).exited()), std::nullopt);
}

TEST(AssignToJob, ReapedChildIsRefused) {
  auto child = spawn_sh("exit 0");
  ASSERT_TRUE(child.wait());
  auto r = assign_to_job(child);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Windows job object operation failed: child process has already exited");
}

// The owner is a forked copy of the test process that starts the tree, ties it to its own
// life and reports the pids; then the test SIGKILLs the owner.
TEST(AssignToJob, TreeDiesWhenTheOwnerIsKilled) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t owner = ::fork();
  if (owner == 0) {
    ::close(report[0]);
    SpawnOptions o{.program = "/bin/sh", .args = {"-c", kTreeScript}};
    o.stdout_mode = Stdio::Pipe;
    auto child = ChildProcess::spawn(o);
    if (!child || !assign_to_job(*child)) ::_exit(2);
    const auto pids = read_pids(child->take_stdout(), 4);
    std::string line = std::to_string(*child->id());
    for (int p : pids) line += " " + std::to_string(p);
    line += "\n";
    (void)!::write(report[1], line.data(), line.size());
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  const auto pids = read_pids(report[0], 5);
  ::close(report[0]);
  ASSERT_EQ(pids.size(), 5u);
  auto fds = open_all(pids);
  ASSERT_EQ(::kill(owner, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(owner, &status, 0), owner);
  EXPECT_TRUE(all_exit(fds));
  close_all(fds);
}

// The direct child starts a process in a session of its own and a grandchild that daemonises
// (starts a session and is orphaned when its parent exits), then prints both pids and waits.
constexpr const char* kEscapeScript =
    "setsid sleep 300 & echo $!; "
    "sh -c 'setsid sleep 300 & echo $!'; "
    "echo 0; wait";
// The same two ways out, each orphaned at once, and then the direct child exits: nothing of the
// tree is below it any more.
constexpr const char* kLeaveScript =
    "(setsid sleep 300 & echo $!); "
    "echo $(setsid -f sh -c 'echo $$; exec sleep 300 >/dev/null'); "
    "echo 0";

struct EscapeCase {
  const char* name;
  const char* script;
};
const EscapeCase kEscapes[] = {{"the child waits", kEscapeScript}, {"the child has exited", kLeaveScript}};

// Runs in a forked owner: starts the script into the job and writes "mode root leaver daemon"
// and the job's cgroup folder (or "-") to `out`, once both escapees have left their sessions.
bool start_escapees(int out, std::optional<ChildProcess>& child, const char* script = kEscapeScript) {
  SpawnOptions o{.program = "/bin/sh", .args = {"-c", script}};
  o.stdout_mode = Stdio::Pipe;
  o.job = true;
  auto spawned = ChildProcess::spawn(o);
  if (!spawned || !assign_to_job(*spawned)) return false;
  child.emplace(std::move(*spawned));
  const auto pids = read_pids(child->take_stdout(), 3);
  if (pids.size() != 3) return false;
  for (int i = 0; i < 2000 && (::getsid(pids[0]) != pids[0] || ::getsid(pids[1]) != pids[1]); ++i) ::usleep(5000);
  const int root = static_cast<int>(*child->id());
  const std::string folder = posix::job_cgroup(root);
  const std::string line =
      fmt::format("{} {} {} {} {}\n", posix::job_mode() == posix::JobMode::Cgroup ? 1 : 0, root, pids[0], pids[1],
                  folder.empty() ? "-" : std::filesystem::path(folder).parent_path().string());
  return ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

struct Escapees {
  bool cgroup = false;
  std::vector<int> pids;  // root, leaver, daemon
  std::string job_folder;
};

std::optional<Escapees> read_escapees(int fd) {
  std::string text;
  char buf[512];
  for (ssize_t n; text.find('\n') == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  std::istringstream in(text);
  Escapees e;
  int mode = -1;
  e.pids.resize(3);
  if (!(in >> mode >> e.pids[0] >> e.pids[1] >> e.pids[2] >> e.job_folder)) return std::nullopt;
  e.cgroup = mode == 1;
  if (e.job_folder == "-") e.job_folder.clear();
  return e;
}

// In a forked copy of the test process: starts the script into this process's job, with or
// without cgroups, and reads back what start_escapees reports.
std::optional<Escapees> start_here(bool cgroups, const char* script, std::optional<ChildProcess>& child) {
  if (!cgroups) posix::job_avoid_cgroups();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0 || !start_escapees(report[1], child, script)) return std::nullopt;
  return read_escapees(report[0]);
}

// Both ways the job can hold a tree: a cgroup where the system lets us make one, and the child
// as the subreaper of its tree where it does not.
const bool kJobWithCgroups[] = {true, false};

TEST(AssignToJob, SessionLeaversAndDaemonsDieWithTheKilledOwner) {
  for (const auto& escape : kEscapes)
    for (const bool cgroups : kJobWithCgroups) {
      SCOPED_TRACE(escape.name);
      SCOPED_TRACE(cgroups ? "cgroups allowed" : "cgroups avoided");
      std::optional<ChildProcess> child;
      const auto owner =
          testing::fork_owner([&](int report) { return start_escapees(report, child, escape.script); }, cgroups);
      const auto e = read_escapees(owner.report);
      ::close(owner.report);
      ASSERT_TRUE(e);
      if (cgroups && !e->cgroup)
        std::cout << "[ note ] this system gives no cgroup of our own; the subreaper held the tree\n";
      if (!cgroups) {
        EXPECT_FALSE(e->cgroup);
      }
      auto fds = open_all(e->pids);
      ASSERT_EQ(::kill(owner.pid, SIGKILL), 0);
      ASSERT_EQ(::waitpid(owner.pid, nullptr, 0), owner.pid);
      EXPECT_TRUE(all_exit(fds));
      close_all(fds);
      // The watchdog leaves no cgroup behind.
      if (!e->job_folder.empty()) {
        for (int i = 0; i < 2000 && std::filesystem::exists(e->job_folder); ++i) ::usleep(5000);
        EXPECT_FALSE(std::filesystem::exists(e->job_folder)) << e->job_folder;
      }
    }
}

TEST(KillChildTree, EndsSessionLeaversAndDaemonsOfAJobChild) {
  for (const auto& escape : kEscapes)
    for (const bool cgroups : kJobWithCgroups) {
      SCOPED_TRACE(escape.name);
      SCOPED_TRACE(cgroups ? "cgroups allowed" : "cgroups avoided");
      const auto run = testing::run_forked([&] {
        std::optional<ChildProcess> child;
        const auto e = start_here(cgroups, escape.script, child);
        if (!e) return 4;
        auto fds = open_all(e->pids);
        kill_child_tree(*child);
        if (!all_exit(fds)) return 5;
        if (!child->wait()) return 6;
        // The reaped child's cgroup is gone with it.
        const std::string folder = e->job_folder.empty() ? "" : e->job_folder + "/1";
        return !folder.empty() && std::filesystem::exists(folder) ? 7 : 0;
      });
      EXPECT_EQ(run.exit_code, 0) << run.err;
    }
}

// A profile's tree ends with its browser: once the job child has exited and been reaped, what
// it left behind in other sessions is killed, though nobody asked for the tree to be killed.
TEST(AssignToJob, WhatAReapedChildLeftBehindEndsWithIt) {
  for (const bool cgroups : kJobWithCgroups) {
    SCOPED_TRACE(cgroups ? "cgroups allowed" : "cgroups avoided");
    const auto run = testing::run_forked([&] {
      std::optional<ChildProcess> child;
      const auto e = start_here(cgroups, kLeaveScript, child);
      if (!e) return 4;
      auto fds = open_all({e->pids[1], e->pids[2]});
      if (!child->wait()) return 5;
      const bool gone = all_exit(fds, 10s);
      close_all(fds);
      return gone ? 0 : 6;
    });
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }
}

TEST(DieWithParent, DirectChildDiesWithItsParentEvenWithoutTheJob) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t owner = ::fork();
  if (owner == 0) {
    ::close(report[0]);
    auto child = ChildProcess::spawn({.program = "/bin/sleep", .args = {"300"}});
    if (!child) ::_exit(2);
    const std::string line = std::to_string(*child->id()) + "\n";
    (void)!::write(report[1], line.data(), line.size());
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  const auto pids = read_pids(report[0], 1);
  ::close(report[0]);
  ASSERT_EQ(pids.size(), 1u);
  auto fds = open_all(pids);
  ASSERT_EQ(::kill(owner, SIGKILL), 0);
  ::waitpid(owner, nullptr, 0);
  EXPECT_TRUE(all_exit(fds));
  close_all(fds);
}

}  // namespace
}  // namespace brindlecrest::platform::process
