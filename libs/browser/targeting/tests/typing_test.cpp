#include "browser/targeting/typing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/targeting/tests/scripted_page.hpp"

namespace brindlecrest::browser::targeting {
namespace {

using cdp::testing::run;
using testing::Json;
using testing::Reply;
using testing::ScriptedPage;

// Each command as "insert:<text>", "shift:down", "shift:up", "down:<key>/<modifiers>" or "up:<key>".
std::vector<std::string> events(const ScriptedPage& page) {
  std::vector<std::string> out;
  for (const auto& s : page.sent()) {
    if (s.method == "Input.insertText") {
      out.push_back("insert:" + std::string(*s.params.get_string("text")));
      continue;
    }
    const std::string key(s.params.get_string("key").value_or(""));
    const std::string type(s.params.get_string("type").value_or(""));
    if (key == "Shift") {
      out.push_back(type == "rawKeyDown" ? "shift:down" : "shift:up");
    } else if (type == "keyDown") {
      out.push_back("down:" + key + "/" + std::to_string(*s.params.get_u64("modifiers")));
    } else {
      out.push_back("up:" + key);
    }
  }
  return out;
}

TEST(TypeText, KeysShiftRunsAndInsertedCharacters) {
  const struct {
    std::string text;
    std::vector<std::string> events;
  } kCases[] = {
      {"", {}},
      {"ab", {"down:a/0", "up:a", "down:b/0", "up:b"}},
      {"Ab", {"shift:down", "down:A/8", "up:A", "shift:up", "down:b/0", "up:b"}},
      {"AB", {"shift:down", "down:A/8", "up:A", "down:B/8", "up:B", "shift:up"}},
      {"a\nb", {"down:a/0", "up:a", "insert:\n", "down:b/0", "up:b"}},
      {"A\n", {"shift:down", "down:A/8", "up:A", "shift:up", "insert:\n"}},
      {"\xC3\xA9!", {"insert:\xC3\xA9", "shift:down", "down:!/8", "up:!", "shift:up"}},
      {"\xF0\x9F\x98\x80", {"insert:\xF0\x9F\x98\x80"}},
      {"e\xCC\x81", {"down:e/0", "up:e", "insert:\xCC\x81"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ScriptedPage page;
    auto typed = run(type_text(page.client(), c.text, 80, Pace::kImmediate));
    ASSERT_TRUE(typed) << typed.error().display();
    EXPECT_EQ(events(page), c.events);
  }
}

TEST(TypeText, StopsAtTheFirstFailedCommandAndLeavesShiftHeld) {
  int downs = 0;
  ScriptedPage page([&](const std::string& method, const Json& params) {
    if (method == "Input.dispatchKeyEvent" && params.get_string("type") == "keyDown" && ++downs == 3) {
      return Reply::failure("renderer gone");
    }
    return Reply{};
  });
  auto typed = run(type_text(page.client(), "abCd", 10));
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().display(), "CDP error (code -32000): renderer gone");
  EXPECT_EQ(events(page), (std::vector<std::string>{"down:a/0", "up:a", "down:b/0", "up:b", "shift:down", "down:C/8"}));

  // Without pauses the keys go out in groups: the failure is the answer, once its group is.
  downs = 0;
  page.clear();
  auto quick = run(type_text(page.client(), "abCd", 10, Pace::kImmediate));
  ASSERT_FALSE(quick);
  EXPECT_EQ(quick.error().display(), "CDP error (code -32000): renderer gone");
}

TEST(TypeText, ImmediatePaceQueuesKeysUntilAnInsertedCharacter) {
  std::vector<std::string> arrivals;
  ScriptedPage page;
  ASSERT_TRUE(run(type_text(page.client(), "aB\xC3\xA9" "c", 10, Pace::kImmediate)));
  EXPECT_EQ(events(page), (std::vector<std::string>{"down:a/0", "up:a", "shift:down", "down:B/8", "up:B", "shift:up",
                                                    "insert:\xC3\xA9", "down:c/0", "up:c"}));
  // A long text goes in groups of at most 64 commands, all of it typed.
  ScriptedPage long_page;
  ASSERT_TRUE(run(type_text(long_page.client(), std::string(100, 'x'), 10, Pace::kImmediate)));
  EXPECT_EQ(long_page.sent().size(), 200u);
}

TEST(TypeText, RefusesBadTextBeforeSendingAnything) {
  const std::string secret_tail = "hunter2";
  const struct {
    std::string text;
    const char* error;
  } kCases[] = {
      {"ab\xED\xA0\x80" + secret_tail,
       "Invalid input: text to type is not valid UTF-8 (byte 2); an unpaired surrogate cannot be typed"},
      {std::string(100'000, 'x'), "Invalid input: text to type has 100000 characters, more than the 20000 one step may type"},
  };
  for (const auto& c : kCases) {
    ScriptedPage page;
    auto typed = run(type_text(page.client(), c.text, 10));
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().display(), c.error);
    EXPECT_EQ(typed.error().display().find(secret_tail), std::string::npos);
    EXPECT_TRUE(page.sent().empty());
  }
  ScriptedPage page;
  ASSERT_TRUE(run(type_text(page.client(), std::string(kMaxTypedCharacters, 'x').substr(0, 3), 10, Pace::kImmediate)));
}

TEST(TypeText, HumanizedPausesNeverEndEarly) {
  ScriptedPage page;
  ASSERT_TRUE(run(type_text(page.client(), "Ab", 100)));
  const auto sent = page.sent();
  ASSERT_EQ(sent.size(), 6u);
  using std::chrono::milliseconds;
  auto gap = [&](std::size_t i) { return std::chrono::duration_cast<milliseconds>(sent[i].at - sent[i - 1].at); };
  EXPECT_GE(gap(1), milliseconds(20));  // Shift pause: base × (0.20 + 0.20 r)
  EXPECT_GE(gap(2), milliseconds(30));  // hold: base × (0.30 + 0.35 r)
  EXPECT_GE(gap(3), milliseconds(25));  // gap: base × (0.25 + 0.65 r)
  EXPECT_GE(gap(4), milliseconds(20));
  EXPECT_GE(gap(5), milliseconds(30));
}

TEST(TypingTiming, DelayBoundsAndUniformDraws) {
  const std::pair<std::uint64_t, std::uint64_t> kClamps[] = {{0, 10}, {9, 10}, {10, 10}, {11, 11}, {500, 500}, {5000, 500}};
  for (auto [in, out] : kClamps) EXPECT_EQ(clamp_delay_ms(in), out) << in;
  double sum = 0;
  int below_eighteenth = 0;
  constexpr int kDraws = 180'000;
  for (int i = 0; i < kDraws; ++i) {
    const double r = random_unit();
    ASSERT_GT(r, 0.0);
    ASSERT_LT(r, 1.0);
    sum += r;
    below_eighteenth += 18.0 * r < 1.0;
  }
  EXPECT_NEAR(sum / kDraws, 0.5, 0.01);
  EXPECT_NEAR(below_eighteenth, kDraws / 18, kDraws / 18 / 10);  // about one gap in eighteen is long
}

}  // namespace
}  // namespace brindlecrest::browser::targeting
