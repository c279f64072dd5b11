/*
 * Gives each test its own X server, points DISPLAY at it and drops the server afterwards.
 */
#include "platform/tests/xvfb_server.hpp"

#include <cstdlib>

namespace brindlecrest::platform::testing {

void XvfbServer::SetUp() {
  server_.emplace();
  ASSERT_FALSE(server_->name().empty()) << "Xvfb did not report a display";
  ::setenv("DISPLAY", server_->name().c_str(), 1);
}

void XvfbServer::TearDown() { server_.reset(); }

}  // namespace brindlecrest::platform::testing
