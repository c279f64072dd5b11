#include "mcp/target_tools.hpp"

#include <gtest/gtest.h>

#include "core/json/value.hpp"

namespace brindlecrest::mcp::tools {
namespace {

namespace json = core::json;

json::Value repair(std::string_view target_json) {
  auto args = json::parse(R"({"profile_id":"p","target":)" + std::string(target_json) + "}");
  auto r = target_repair(args->object_members());
  EXPECT_TRUE(r) << (r ? "" : r.error().text);
  return r ? (r->value)["repair_outcome"] : json::Value();
}

TEST(TargetRepair, PromotesTheFirstStrongestOtherCandidate) {
  const auto out = repair(R"j({"primary_selector":"div > span:nth-child(3)","confidence":0.2,"candidates":[
      {"selector":"div > span:nth-child(3)","selector_type":"css","confidence":0.99},
      {"selector":"#weak","selector_type":"stable_id","confidence":0.5},
      {"selector":"[data-testid='go']","selector_type":"test_id","confidence":0.85},
      {"selector":"#go","selector_type":"stable_id","confidence":0.85}]})j");
  EXPECT_EQ(out.get_bool("repaired"), true);
  EXPECT_EQ(out.get_string("new_primary_selector"), "[data-testid='go']");
  EXPECT_EQ(out.get_string("reasoning"), "Promoted resilient candidate selector '[data-testid='go']' with confidence 0.85");
  EXPECT_EQ(out["repaired_target"].get_string("primary_selector"), "[data-testid='go']");
  // The old primary was listed already, so nothing is appended.
  EXPECT_EQ(out["repaired_target"]["candidates"].size(), 4u);

  const auto appended = repair(R"({"primary_selector":"#old","candidates":[
      {"selector":"#new","selector_type":"stable_id","confidence":0.7}]})");
  EXPECT_EQ(appended.get_bool("repaired"), true);
  EXPECT_EQ(json::write_compact(*appended["repaired_target"]["candidates"].at(1)),
            R"({"confidence":0.30000001192092896,"selector":"#old","selector_type":"css"})");

  const auto none = repair(R"({"primary":"#only"})");
  EXPECT_EQ(none.get_bool("repaired"), false);
  EXPECT_TRUE(none["new_primary_selector"].is_null());

  auto bad = json::parse(R"({"profile_id":"p","target":5})");
  auto r = target_repair(bad->object_members());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("Invalid target format: ")) << r.error().text;
}

}  // namespace
}  // namespace brindlecrest::mcp::tools
