#include "platform/tests/xvfb_server.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/process_tree.hpp"

namespace brindlecrest::platform::testing {

void XvfbServer::SetUp() {
  // -displayfd picks a free display and reports its number, so parallel runs never collide;
  // -noreset keeps the server up when its last client leaves, which every short-lived
  // connection of a window lookup would otherwise cause under a starting browser.
  SpawnOptions o{.program = "/usr/bin/Xvfb",
                 .args = {"-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"}};
  o.stdout_mode = Stdio::Pipe;
  o.stderr_mode = Stdio::Null;
  auto xvfb = ChildProcess::spawn(o);
  ASSERT_TRUE(xvfb) << xvfb.error().display();
  std::string number;
  const int fd = xvfb->take_stdout();
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') number += c;
  ::close(fd);
  ASSERT_FALSE(number.empty()) << "Xvfb did not report a display";
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  server_.emplace(std::move(xvfb).value());
}

void XvfbServer::TearDown() {
  if (!server_) return;
  process::kill_child_tree(*server_);
  (void)server_->wait();
}

}  // namespace brindlecrest::platform::testing
