// Ending the real browser's process tree: the browser starts zygotes, renderers and helpers,
// some of which leave its process group.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process_tree.hpp"
#include "subprocess_support.hpp"
#include "support/chromium.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::platform::process {
namespace {

using namespace std::chrono_literals;

// Maps each running process to its parent. /proc is read entry by entry while processes come and
// go, so the result is not one consistent moment.
std::map<int, int> parents() {
  std::map<int, int> out;
  DIR* d = ::opendir("/proc");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    const int pid = std::atoi(e->d_name);
    // atoi gives 0 for names that are not numbers, such as "self".
    if (pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(in, line);
    // The program name sits in parentheses and may itself hold spaces or a closing one, so the
    // last is taken. In "12 (a) b) S 7" it is at index 8, and the text from 10 on reads "S 7". A
    // process that has gone leaves an empty line and is skipped.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (state != "Z") out[pid] = ppid;
  }
  if (d) ::closedir(d);
  return out;
}

std::set<int> tree_of(int root) {
  const auto ppid = parents();
  std::set<int> tree{root};
  // The map runs in pid order and a child can have a lower pid than its parent, so passes repeat
  // until one adds nothing. With root 3, 9 under 3 and 5 under 9, the first pass adds 9 and the
  // second 5.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : ppid)
      if (tree.contains(parent) && tree.insert(pid).second) grew = true;
  }
  return tree;
}

// The browser's helpers appear over its first moments; there is no event to wait on.
std::set<int> wait_for_tree(int root, size_t at_least) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::set<int> tree;
  while (std::chrono::steady_clock::now() < deadline) {
    // On timeout the last snapshot is returned, however small, so callers check its size.
    tree = tree_of(root);
    if (tree.size() >= at_least) break;
    std::this_thread::sleep_for(100ms);
  }
  return tree;
}

SpawnOptions browser_options(const std::filesystem::path& profile) {
  SpawnOptions o{.program = *brindlecrest::testing::chromium_binary()};
  o.args = brindlecrest::testing::chromium_test_switches(profile);
  o.args.push_back("about:blank");
  o.stdout_mode = Stdio::Null;
  o.stderr_mode = Stdio::Null;
  return o;
}

// A pidfd stays bound to its process even if the pid is used again. Processes already gone are
// left out.
std::vector<int> hold(const std::set<int>& pids) {
  std::vector<int> fds;
  for (int p : pids)
    if (int fd = static_cast<int>(::syscall(SYS_pidfd_open, p, 0)); fd >= 0) fds.push_back(fd);
  return fds;
}

bool all_exit(const std::vector<int>& fds) {
  bool ok = true;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    // poll comes first in the condition, so a failure does not stop the wait for the rest. Each
    // wait has up to 20 seconds, and the descriptors are closed here.
    ok = ::poll(&p, 1, 20'000) == 1 && ok;
    ::close(fd);
  }
  return ok;
}

TEST(ChromiumTree, KillChildTreeEndsEveryBrowserProcess) {
  BC_REQUIRE_CHROMIUM();
  brindlecrest::testing::TempDir profile;
  auto browser = ChildProcess::spawn(browser_options(profile.path()));
  ASSERT_TRUE(browser) << browser.error().display();
  const auto tree = wait_for_tree(static_cast<int>(*browser->id()), 3);
  ASSERT_GE(tree.size(), 3u);
  // The descriptors must be opened before the kill, while the pids still name these processes.
  auto fds = hold(tree);
  kill_child_tree(*browser);
  EXPECT_TRUE(all_exit(fds));
  EXPECT_TRUE(browser->wait());
}

// With a cgroup of its own and, where the system gives none, as the subreaper of its tree.
TEST(ChromiumTree, BrowserTreeDiesWithItsKilledOwner) {
  BC_REQUIRE_CHROMIUM();
  for (const bool cgroups : {true, false}) {
    SCOPED_TRACE(cgroups ? "cgroups allowed" : "cgroups avoided");
    brindlecrest::testing::TempDir profile;
    const auto owner = testing::fork_owner(
        [&](int report) {
          auto options = browser_options(profile.path());
          options.job = true;
          auto browser = ChildProcess::spawn(options);
          if (!browser || !assign_to_job(*browser)) return false;
          const int pid = static_cast<int>(*browser->id());
          return ::write(report, &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
        },
        cgroups);
    int pid = 0;
    ASSERT_EQ(::read(owner.report, &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    ::close(owner.report);
    const auto tree = wait_for_tree(pid, 3);
    ASSERT_GE(tree.size(), 3u);
    auto fds = hold(tree);
    // SIGKILL gives the owner no chance to clean up, so the tree's end must come from what was
    // arranged beforehand.
    ASSERT_EQ(::kill(owner.pid, SIGKILL), 0);
    ::waitpid(owner.pid, nullptr, 0);
    EXPECT_TRUE(all_exit(fds));
  }
}

}  // namespace
}  // namespace brindlecrest::platform::process
