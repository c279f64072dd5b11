#include <gtest/gtest.h>

#include "proto/codec/run_manifest_json.hpp"

namespace brindlecrest::proto::codec {
namespace {

TEST(RunManifestJson, WritesEntriesAndCapabilities) {
  ExecutionManifest m;
  m.root_workflow = {WorkflowId("w"), ContentHash("sha256:ab"), 2, {}};
  EXPECT_EQ(
      manifest_to_text(m),
      R"({"root_workflow":{"workflow_id":"w","content_hash":"sha256:ab","schema_version":2,"required_capabilities":[]},"dependencies":[]})");

  struct Case {
    Capability capability;
    std::string_view text;
  };
  const Case cases[] = {
      {Capability::evaluate_script(), R"("EvaluateScript")"},
      {Capability::full_page_screenshot(), R"("FullPageScreenshot")"},
      {Capability::navigate(NavigationScope::unrestricted()), R"({"Navigate":"Unrestricted"})"},
      {Capability::navigate(NavigationScope::localhost_only()), R"({"Navigate":"LocalhostOnly"})"},
      {Capability::navigate(NavigationScope::test_domains({})), R"({"Navigate":{"TestDomains":[]}})"},
      {Capability::navigate(NavigationScope::test_domains({"a.test", "b\"c"})),
       R"({"Navigate":{"TestDomains":["a.test","b\"c"]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    m.root_workflow.required_capabilities = {c.capability};
    const std::string text = manifest_to_text(m);
    EXPECT_NE(text.find("\"required_capabilities\":[" + std::string(c.text) + "]}"), std::string::npos) << text;
  }

  m.root_workflow.required_capabilities = {Capability::evaluate_script(),
                                           Capability::navigate(NavigationScope::unrestricted())};
  m.dependencies.push_back({WorkflowId("sub"), ContentHash("sha256:cd"), 7, {}});
  const std::string full = manifest_to_text(m);
  // The set's order is its own; both capabilities appear once.
  EXPECT_NE(full.find(R"("EvaluateScript")"), std::string::npos);
  EXPECT_NE(full.find(R"({"Navigate":"Unrestricted"})"), std::string::npos);
  EXPECT_NE(
      full.find(
          R"("dependencies":[{"workflow_id":"sub","content_hash":"sha256:cd","schema_version":7,"required_capabilities":[]}]})"),
      std::string::npos)
      << full;
}

}  // namespace
}  // namespace brindlecrest::proto::codec
