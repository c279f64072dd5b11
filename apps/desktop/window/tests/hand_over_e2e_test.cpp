// The window form of brindlecrest started twice on one data folder: the second start hands its
// arguments to the first, which brings its window to the front, and leaves.

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "desktop/tests/desktop_process.hpp"
#include "desktop/window/gtk_window_shell.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::window {
namespace {

using desktop::testing::kExe;
using desktop::testing::Process;

// Joins every file in the logs folder whose name starts with "app.log", so "app.log.1" would count
// as well as "app.log". Directory order is unspecified, so callers may search the text for a
// phrase but not rely on the order of lines across files.
std::string app_log(const std::filesystem::path& dir) {
  std::string text;
  std::error_code ec;
  // With the error code, a folder that does not exist yet gives an empty loop instead of an
  // exception, so polling can begin before the first start has logged.
  for (const auto& e : std::filesystem::directory_iterator(dir / "logs", ec)) {
    if (!e.path().filename().string().starts_with("app.log")) continue;
    std::ifstream in(e.path());
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

TEST(WindowHandOver, ASecondStartBringsTheRunningWindowToTheFront) {
  if (!kExe) GTEST_SKIP() << "the executable is not part of this build";
  if (!display_available()) GTEST_SKIP() << "no display";
  brindlecrest::testing::TempDir temp;
  const auto data = temp / "data";
  auto logs = [&] { return app_log(data); };

  Process first({"--data-dir", data.string()});
  // Without this wait the two starts would race, and either could become the running one.
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return logs().find("The window is open") != std::string::npos; },
                                                std::chrono::seconds(60)))
      << logs();

  Process second({"--data-dir", data.string()});
  EXPECT_EQ(second.wait(std::chrono::seconds(30)), 0) << second.errors();
  // Polled, since the second process may exit before this line reaches the log.
  EXPECT_TRUE(brindlecrest::testing::eventually([&] {
    return logs().find("The main window was brought to the front") != std::string::npos;
  })) << logs();

  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(std::chrono::seconds(60)), 0) << first.errors();
}

}  // namespace
}  // namespace brindlecrest::desktop::window
