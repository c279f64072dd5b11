/*
 * Checks how the JSON answers of the page probes become CandidateReading and AnchorReading values,
 * using literal answers and no page. Gaps in a candidate answer are filled with defaults that
 * depend on whether the element was found, while an anchor reading stays at zero, false or empty
 * for what is absent.
 */
#include "browser/targeting/probes.hpp"

#include <gtest/gtest.h>

#include "core/json/value.hpp"

namespace brindlecrest::browser::targeting {
namespace {

// The text must be valid JSON, since the parse result is dereferenced directly.
core::json::Value probe_json(const char* text) { return *core::json::parse(text); }

TEST(CandidateReading, DefaultsForMissingAndMistypedMembers) {
  using B = proto::BoundingBox;
  // A missing count follows found (1 or 0), but a count that is present and not a whole,
  // non-negative number reads as 0, even beside found. Missing visible and enabled flags follow
  // found as well. Without a bbox, x and y are the center: 110, 60 with size 20 by 10 gives the
  // corner 110 - 10 = 100, 60 - 5 = 55.
  const struct {
    const char* answer;
    CandidateReading expected;
  } kCases[] = {
      {"null", {}},
      {"[1]", {}},
      {R"({"found":true})", {false, false, true, 1, true, true, B{0, 0, 0, 0}}},
      {R"({"count":2})", {false, false, false, 2, false, false, std::nullopt}},
      {R"({"count":1.5,"found":true})", {false, false, true, 0, true, true, B{0, 0, 0, 0}}},
      {R"({"count":-1})", {}},
      {R"({"count":"3"})", {}},
      {R"({"found":true,"bbox":null})", {false, false, true, 1, true, true, B{0, 0, 0, 0}}},
      {R"({"found":true,"x":110,"y":60,"width":20,"height":10})", {false, false, true, 1, true, true, B{100, 55, 20, 10}}},
      {R"({"found":true,"count":1,"isVisible":false,"isEnabled":true,"bbox":{"x":1.5,"y":-2,"width":"w","height":4}})",
       {false, false, true, 1, false, true, B{1.5, -2, 0, 4}}},
      {R"({"count":0,"isVisible":false,"isEnabled":false,"frameMissing":true})", {true, false, false, 0, false, false, std::nullopt}},
      {R"({"count":0,"frameCrossDomain":true,"frameMissing":1})", {false, true, false, 0, false, false, std::nullopt}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    const CandidateReading r = read_candidate(probe_json(c.answer));
    // Members are compared one at a time so that a failure names the one that differs.
    EXPECT_EQ(r.frame_missing, c.expected.frame_missing);
    EXPECT_EQ(r.frame_cross_domain, c.expected.frame_cross_domain);
    EXPECT_EQ(r.found, c.expected.found);
    EXPECT_EQ(r.count, c.expected.count);
    EXPECT_EQ(r.visible, c.expected.visible);
    EXPECT_EQ(r.enabled, c.expected.enabled);
    EXPECT_EQ(r.box, c.expected.box);
  }
}

TEST(AnchorReading, TakesOnlyWhatIsThere) {
  const AnchorReading only_found = read_anchor(probe_json(R"({"found":true})"));
  EXPECT_TRUE(only_found.found);
  // Unlike a candidate, a found anchor without a count is not taken as one match.
  EXPECT_EQ(only_found.count, 0u);
  EXPECT_FALSE(only_found.visible);
  EXPECT_FALSE(only_found.enabled);
  EXPECT_FALSE(only_found.box);
  const AnchorReading full = read_anchor(probe_json(
      R"({"found":true,"count":2,"isVisible":true,"isEnabled":false,"bbox":{"x":1,"y":2,"width":3,"height":4}})"));
  EXPECT_EQ(full.count, 2u);
  EXPECT_TRUE(full.visible);
  EXPECT_FALSE(full.enabled);
  EXPECT_EQ(full.box, (proto::BoundingBox{1, 2, 3, 4}));
  // A null pointer stands for an absent member and gives no box; a present value of the wrong type
  // gives a box of zeros.
  EXPECT_FALSE(parse_bounding_box(nullptr));
  const auto text = probe_json(R"("box")");
  EXPECT_EQ(parse_bounding_box(&text), (proto::BoundingBox{0, 0, 0, 0}));
}

}  // namespace
}  // namespace brindlecrest::browser::targeting
