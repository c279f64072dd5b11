// Inspect mode in the real browser: the user's click while the overlay picks elements arrives as
// a pick event, which the forwarder turns into the element's description, in the page and in
// its cross-site frames alike.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "browser/cdp/page.hpp"
#include "browser/cdp/tests/run_support.hpp"
#include "browser/inspector/inspect_mode.hpp"
#include "browser/targeting/tests/fixture_page.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::browser::inspector {
namespace {

using cdp::testing::run;
using core::json::Value;

// The forwarder on the fixture page, and what it handed out.
class Inspecting {
 public:
  explicit Inspecting(targeting::testing::FixturePage& page) : page_(page) {
    InspectedSink emit = [this](const InspectedElement& e) {
      std::lock_guard lock(mu_);
      described_.push_back(e);
      cv_.notify_all();
    };
    UnreachableSink lost = [this](const std::string& what, const BrowserError& why) {
      std::lock_guard lock(mu_);
      unreachable_.push_back(what + ": " + why.display());
    };
    task_ = cdp::testing::runtime().spawn(
        forward_inspected_elements(page.client(), page.client()->subscribe(), emit, lost, frames));
  }
  ~Inspecting() {
    task_.abort();
    (void)task_.join_blocking();
  }

  // Waits (bounded) until `n` picks were described.
  bool described(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return described_.size() >= n; });
  }
  InspectedElement at(std::size_t i) {
    std::lock_guard lock(mu_);
    return described_.at(i);
  }
  std::vector<std::string> unreachable() {
    std::lock_guard lock(mu_);
    return unreachable_;
  }

  std::shared_ptr<InspectedFrames> frames = std::make_shared<InspectedFrames>();

 private:
  targeting::testing::FixturePage& page_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<InspectedElement> described_;
  std::vector<std::string> unreachable_;
  core::async::Task<void> task_;
};

// A press and release of the left button at a point of the viewport, as the user's click.
void click(targeting::testing::FixturePage& page, const Value& x, const Value& y) {
  for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
    auto sent = run(cdp::send_command(page.client(), "Input.dispatchMouseEvent",
                                      Value::object({{"type", Value(type)}, {"x", x}, {"y", y},
                                                     {"button", Value("left")}, {"clickCount", Value(1)}})));
    ASSERT_TRUE(sent) << sent.error().display();
  }
}

// `dx`, `dy`: where in the element, from its top left corner; its center when negative.
void click_on(targeting::testing::FixturePage& page, const std::string& selector, double dx = -1, double dy = -1) {
  const Value at = page.eval("(() => { const r = document.querySelector('" + selector +
                             "').getBoundingClientRect(); return {x: r.x + (" + std::to_string(dx) +
                             " < 0 ? r.width / 2 : " + std::to_string(dx) + "), y: r.y + (" + std::to_string(dy) +
                             " < 0 ? r.height / 2 : " + std::to_string(dy) + ")}; })()");
  click(page, at["x"], at["y"]);
}

std::int64_t page_clicks(targeting::testing::FixturePage& page) {
  return page.eval("window.__clicks.filter(c => c.type === 'click').length").as_i64().value_or(-1);
}

TEST(InspectModeChromium, AClickedElementIsDescribedAndNothingOnceTheModeIsOff) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  ASSERT_TRUE(run(start_inspect_mode(page.client())));
  Inspecting inspecting(page);

  click_on(page, "#save");
  ASSERT_TRUE(inspecting.described(1)) << "no pick was described";
  const InspectedElement e = inspecting.at(0);
  EXPECT_EQ(e.tag_name, "BUTTON");
  EXPECT_EQ(e.tri_selector->primary_selector, "[data-testid='save-btn']");
  EXPECT_EQ(e.inner_text, "Save");
  EXPECT_TRUE(e.is_interactive);
  EXPECT_GT(e.bounding_box->width, 0);
  // The pick takes the click: the page's own handlers never saw it.
  EXPECT_EQ(page_clicks(page), 0);

  run(stop_inspect_mode(page.client(), inspecting.frames));
  click_on(page, "#name");
  EXPECT_EQ(page_clicks(page), 1) << "with the mode off the click reaches the page";
  EXPECT_FALSE(inspecting.described(2, std::chrono::milliseconds(500)));
}

TEST(InspectModeChromium, APickInACrossSiteFrameIsDescribedInItsOwnProcessAndStoppedThereToo) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  (void)page.eval("document.getElementById('xframe').scrollIntoView()");
  ASSERT_TRUE(run(start_inspect_mode(page.client())));
  Inspecting inspecting(page);
  // The frame's pick mode comes on once the browser announces the frame; clicks before that
  // reach the frame, so the click is repeated until one is picked.
  for (int i = 0; i < 20 && !inspecting.described(1, std::chrono::milliseconds(500)); ++i) {
    click_on(page, "#xframe", 20, 15);
  }
  ASSERT_TRUE(inspecting.described(1)) << ::testing::PrintToString(inspecting.unreachable());
  const InspectedElement e = inspecting.at(0);
  EXPECT_EQ(e.tag_name, "INPUT");
  EXPECT_EQ(e.attributes.at("id"), "user");
  EXPECT_EQ(e.tri_selector->primary_selector, "#user");
  EXPECT_EQ(inspecting.frames->size(), 1u);

  run(stop_inspect_mode(page.client(), inspecting.frames));
  EXPECT_EQ(inspecting.frames->size(), 0u);
  click_on(page, "#xframe", 20, 15);
  EXPECT_FALSE(inspecting.described(2, std::chrono::milliseconds(500))) << "the frame picks no more";
  EXPECT_TRUE(inspecting.unreachable().empty()) << ::testing::PrintToString(inspecting.unreachable());
}

}  // namespace
}  // namespace brindlecrest::browser::inspector
