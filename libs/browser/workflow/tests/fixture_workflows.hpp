#pragma once

// The workflows of tests/fixtures/workflow, read as the front end would send them.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "proto/codec/workflow_text.hpp"

namespace brindlecrest::browser::workflow::testing {

inline proto::WorkflowDefinition fixture_workflow(const std::string& name) {
  std::ifstream in(std::string(BC_SOURCE_DIR "/tests/fixtures/workflow/") + name);
  std::ostringstream text;
  text << in.rdbuf();
  auto definition = proto::codec::workflow_from_json(text.str());
  EXPECT_TRUE(definition) << name << ": " << definition.error().display();
  return std::move(definition).value();
}

}  // namespace brindlecrest::browser::workflow::testing
