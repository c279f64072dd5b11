#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "support/x_display.hpp"

namespace brindlecrest::platform::testing {

// A private X server for the whole test program: started before the first test, DISPLAY
// pointed at it, ended after the last. Register with AddGlobalTestEnvironment.
class XvfbServer : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  std::optional<brindlecrest::testing::VirtualDisplay> server_;
};

}  // namespace brindlecrest::platform::testing
