#include <gtest/gtest.h>

#include <string>

#include "browser/cdp/page.hpp"
#include "browser/cdp/tests/run_support.hpp"
#include "browser/inspector/inspect_node.hpp"
#include "browser/targeting/tests/fixture_page.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::browser::inspector {
namespace {

using cdp::testing::run;
using core::json::Value;

std::int64_t backend_id(targeting::testing::FixturePage& page, const std::string& selector) {
  auto doc = run(cdp::send_command(page.client(), "DOM.getDocument", Value::empty_object()));
  EXPECT_TRUE(doc.has_value());
  const auto root = doc->find("root")->get_i64("nodeId").value();
  auto found = run(cdp::send_command(page.client(), "DOM.querySelector",
                                     Value::object({{"nodeId", Value(root)}, {"selector", Value(selector)}})));
  EXPECT_TRUE(found.has_value());
  auto node = run(cdp::send_command(page.client(), "DOM.describeNode",
                                    Value::object({{"nodeId", Value(found->get_i64("nodeId").value())}})));
  EXPECT_TRUE(node.has_value());
  return node->find("node")->get_i64("backendNodeId").value();
}

InspectedElement inspect(targeting::testing::FixturePage& page, const std::string& selector) {
  auto e = run(inspect_node(page.client(), backend_id(page, selector)));
  EXPECT_TRUE(e.has_value()) << selector << ": " << (e ? "" : e.error().display());
  return e ? *e : InspectedElement{};
}

TEST(InspectNodeChromium, DescribesThePickedElementWithItsSelectors) {
  BC_FIXTURE_PAGE_IN(page, "recorder");
  page.open("/form.html");
  (void)page.eval("document.getElementById('secret').value = 'Zq7-hunter-Secret'");

  const auto name = inspect(page, "#name");
  EXPECT_EQ(name.tag_name, "INPUT");
  EXPECT_TRUE(name.is_interactive);
  ASSERT_TRUE(name.tri_selector);
  EXPECT_EQ(name.tri_selector->primary_selector, "#name");
  EXPECT_EQ(name.tri_selector->semantic_anchor->nearby_label, "Your name");
  EXPECT_EQ(name.attributes.at("name"), "fullname");
  EXPECT_GT(name.bounding_box->width, 0);

  const auto button = inspect(page, "#save");
  EXPECT_EQ(button.inner_text, "Save");
  EXPECT_EQ(button.tri_selector->fallback_xpath, "//button[normalize-space()='Save']");

  // A password field's value is in no part of its description.
  const auto secret = inspect(page, "#secret");
  EXPECT_EQ(secret.inner_text, "");
  EXPECT_EQ(to_json(secret).find("Zq7-hunter-Secret"), std::string::npos) << to_json(secret);

  const std::string json = to_json(button);
  EXPECT_EQ(json.rfind("{\"node_id\":", 0), 0u) << json;
  EXPECT_LT(json.find("\"tri_selector\""), json.find("\"bounding_box\""));
  EXPECT_LT(json.find("\"is_interactive\""), json.find("\"frame_id\""));

  EXPECT_FALSE(run(inspect_node(page.client(), 987654321)).has_value());
}

}  // namespace
}  // namespace brindlecrest::browser::inspector
