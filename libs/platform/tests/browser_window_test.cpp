/*
 * Calls the three window functions in a forked child that has no DISPLAY and expects each to fail,
 * with the placing call's error text sent back through stdout.
 */
#include "platform/browser_window.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "subprocess_support.hpp"

namespace brindlecrest::platform::process {
namespace {

TEST(BrowserWindow, WithoutADisplayEveryCallFailsClearly) {
  // The fork keeps unsetenv from reaching the other tests in this process.
  auto run = testing::run_forked([] {
    ::unsetenv("DISPLAY");
    auto found = find_browser_window(static_cast<uint32_t>(::getpid()));
    auto placed = place_browser_window(static_cast<uint32_t>(::getpid()), {0, 0, 10, 10});
    auto focused = focus_browser_window(static_cast<uint32_t>(::getpid()));
    if (found || placed || focused) return 1;
    std::fputs(placed.error().display().c_str(), stdout);
    return 0;
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "UI Automation error: no X display: DISPLAY is not set");
}

}  // namespace
}  // namespace brindlecrest::platform::process
