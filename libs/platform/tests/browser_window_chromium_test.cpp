// The real browser's main window, shown on a private X server, found by its process and moved.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/browser_window.hpp"
#include "platform/process_tree.hpp"
#include "support/chromium.hpp"
#include "support/temp_dir.hpp"
#include "platform/tests/xvfb_server.hpp"

#include <X11/Xlib.h>

namespace brindlecrest::platform::process {
namespace {

using namespace std::chrono_literals;

// Registration happens during static initialisation, ahead of the test run. GoogleTest owns the
// environment and deletes it, so nothing here may.
const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new testing::XvfbServer);

// The browser maps its window some time after start; there is no event to wait on from here.
std::optional<WindowHandle> wait_for_window(uint32_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto w = find_browser_window(pid);
    // The outer result can carry an error and the inner optional can be empty. Both just lead to
    // another try, so a search that keeps failing shows up as nullopt once the limit has passed.
    if (w && *w) return *w;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

TEST(ChromiumWindow, MainWindowIsFoundByPidAndPlaced) {
  BC_REQUIRE_CHROMIUM();
  brindlecrest::testing::TempDir profile;
  SpawnOptions o{.program = *brindlecrest::testing::chromium_binary()};
  // A headless browser would map no X window to find. The prefix match also drops a switch with a
  // value, such as --headless=new.
  for (auto& s : brindlecrest::testing::chromium_test_switches(profile.path()))
    if (s.rfind("--headless", 0) != 0) o.args.push_back(s);
  o.args.push_back("--ozone-platform=x11");
  o.args.push_back("--enable-logging");
  o.args.push_back("--log-file=" + (profile / "browser.log").string());
  o.args.push_back("about:blank");
  o.stdout_mode = Stdio::Pipe;
  o.stderr_mode = Stdio::Pipe;  // read only when the browser fails; it says little before that
  auto browser = ChildProcess::spawn(o);
  ASSERT_TRUE(browser) << browser.error().display();
  const uint32_t pid = *browser->id();

  const auto window = wait_for_window(pid, 60s);
  if (!window) {
    auto exited = browser->try_wait();
    std::ifstream log(profile / "browser.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    // The browser may still be running with its ends of the pipes open, so a blocking read could
    // wait for an end of file that does not come. The non-blocking read stops once the pipe is
    // empty.
    for (const int fd : {browser->take_stdout(), browser->take_stderr()}) {
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
      ::close(fd);
    }
    text += std::string("\nDISPLAY=") + (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    FAIL() << "no browser window appeared; browser "
           << (exited && *exited ? to_string(**exited) : std::string("still running")) << "; log:\n"
           << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
  }
  auto placed = place_browser_window(pid, {30, 40, 700, 500});
  ASSERT_TRUE(placed);
  EXPECT_TRUE(*placed);

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XWindowAttributes a;
  ASSERT_NE(XGetWindowAttributes(dpy, static_cast<Window>(*window), &a), 0);
  // XGetWindowAttributes reports x and y relative to the parent, so this comparison holds for a
  // window placed directly on the root.
  EXPECT_EQ(std::make_tuple(a.x, a.y, a.width, a.height), std::make_tuple(30, 40, 700, 500));
  XCloseDisplay(dpy);
  auto focused = focus_browser_window(pid);
  ASSERT_TRUE(focused);
  EXPECT_TRUE(*focused);

  // Killing comes before wait, which would otherwise block on a browser that is still running.
  kill_child_tree(*browser);
  EXPECT_TRUE(browser->wait());
}

}  // namespace
}  // namespace brindlecrest::platform::process
