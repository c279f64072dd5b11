#include "browser/inspector/inspect_mode.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace brindlecrest::browser::inspector {
namespace {

TEST(InspectMode, PickEventsAreReadOnlyWhenTheyNameAnIntegerNode) {
  struct Case {
    const char* method;
    const char* params;
    std::optional<std::int64_t> id;
  } const cases[] = {
      {"Overlay.inspectNodeRequested", R"({"backendNodeId":42})", 42},
      {"Overlay.inspectNodeRequested", R"({"backendNodeId":4.5})", std::nullopt},
      {"Overlay.inspectNodeRequested", R"({"backendNodeId":"42"})", std::nullopt},
      {"Overlay.inspectNodeRequested", R"({"backendNodeId":18446744073709551615})", std::nullopt},
      {"Overlay.inspectNodeRequested", R"({})", std::nullopt},
      {"Overlay.inspectNodeRequested", "not json", std::nullopt},
      {"Overlay.nodeHighlightRequested", R"({"backendNodeId":42})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(picked_node(cdp::CdpEvent{c.method, c.params, "S1"}), c.id);
  }
}

TEST(InspectMode, TheOverlayPicksWithTheColoursAndPanelsTheUserSees) {
  EXPECT_EQ(core::json::write_compact(inspect_highlight_config()),
            R"({"borderColor":{"a":0.66,"b":153,"g":229,"r":255},"contentColor":{"a":0.66,"b":220,"g":168,"r":111},)"
            R"("marginColor":{"a":0.66,"b":107,"g":178,"r":246},"paddingColor":{"a":0.55,"b":125,"g":196,"r":147},)"
            R"("showAccessibilityInfo":true,"showExtensionLines":false,"showInfo":true,"showRulers":false,)"
            R"("showStyles":false})");
}

}  // namespace
}  // namespace brindlecrest::browser::inspector
