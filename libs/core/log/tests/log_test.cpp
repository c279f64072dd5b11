/*
 * Checks the parts of logging that need no files: filter directives, text and JSON formatting,
 * event capture and the rate limit. Event times come from `fixed_time` and rate-limit times are
 * passed in, so expected lines and counts are exact and no test sleeps. The filter and formatter
 * tests call their functions directly, while the capture test goes through the free logging
 * functions, one of them on a second thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json/value.hpp"
#include "core/log/capture.hpp"
#include "core/log/console.hpp"
#include "core/log/filter.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/log/rate_limit.hpp"

namespace brindlecrest::core::log {
namespace {

using namespace std::chrono_literals;

// 2026-12-15T08:30:05.000042Z
std::chrono::system_clock::time_point fixed_time() {
  // The microsecond part is small on purpose: 42us must print as .000042, with its leading zeros.
  return std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 8h + 30min + 5s + 42us;
}

// A more specific target beats a broader one: with brindlecrest=debug and brindlecrest::cdp=warn,
// an info event from brindlecrest::cdp::reader is off. Letter case and spaces around names do not
// matter.
TEST(log_filter, DirectiveTable) {
  struct Case {
    std::string_view directives;
    Level level;
    std::string_view target;
    bool want;
  } cases[] = {
      {kDefaultFilter, Level::kDebug, "brindlecrest_app::profile_provisioner", true},
      {kDefaultFilter, Level::kDebug, "brindlecrest::grid", true},
      {kDefaultFilter, Level::kTrace, "brindlecrest::grid", false},
      {kDefaultFilter, Level::kDebug, "hyper::client", false},
      {kDefaultFilter, Level::kInfo, "hyper::client", true},
      {"error", Level::kWarn, "brindlecrest::grid", false},
      {"error", Level::kError, "brindlecrest::grid", true},
      {"warn,brindlecrest::grid=trace", Level::kTrace, "brindlecrest::grid::admission", true},
      {"warn,brindlecrest::grid=trace", Level::kInfo, "brindlecrest::storage", false},
      {"brindlecrest=debug", Level::kError, "other", false},  // no default: off
      {"info,brindlecrest=off", Level::kError, "brindlecrest::x", false},
      {"info,brindlecrest=debug,brindlecrest::cdp=warn", Level::kInfo, "brindlecrest::cdp::reader", false},
      {"INFO, brindlecrest = Debug", Level::kDebug, "brindlecrest::x", true},
      {"brindlecrest::cdp", Level::kTrace, "brindlecrest::cdp", true},  // bare target: all levels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directives) + " " + std::string(c.target));
    auto f = Filter::parse(c.directives);
    // The assertion must come first, since `f` is dereferenced below.
    ASSERT_TRUE(f.has_value()) << f.error().display();
    EXPECT_EQ(f->enabled(c.level, c.target), c.want);
  }
}

TEST(log_filter, InvalidOrMissingValueFallsBackToTheDefault) {
  // Unknown level, missing target, nothing at all, only separators, and a target with a space
  // inside.
  for (auto bad : {"brindlecrest=loud", "=debug", "", " , ", "a b=info"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Filter::parse(bad).has_value());
    auto f = Filter::from_env_value(std::string_view(bad));
    // The two checks together identify the default: a filter that lets everything through fails
    // the second, one that blocks everything fails the first.
    EXPECT_TRUE(f.enabled(Level::kDebug, "brindlecrest::app"));
    EXPECT_FALSE(f.enabled(Level::kDebug, "other"));
  }
  EXPECT_TRUE(Filter::from_env_value(std::nullopt).enabled(Level::kDebug, "brindlecrest::app"));
  EXPECT_FALSE(Filter::from_env_value("error").enabled(Level::kWarn, "brindlecrest::app"));
}

TEST(log_format, NoColorEmptyVersusSet) {
  EXPECT_TRUE(color_from_no_color(std::nullopt));
  EXPECT_TRUE(color_from_no_color(""));
  EXPECT_FALSE(color_from_no_color("1"));
  EXPECT_FALSE(color_from_no_color("false"));  // any non-empty value
  EXPECT_TRUE(color_from_no_color("\xff"));    // not text: as if unset

  Field fields[] = {{"profile_id", "p-1"}};
  Event e{Level::kInfo, "brindlecrest::app", "started", fields, fixed_time()};
  // The level is padded, hence two spaces before INFO.
  EXPECT_EQ(format_text(e, false), "2026-12-15T08:30:05.000042Z  INFO brindlecrest::app: started profile_id=p-1");
  auto colored = format_text(e, true);
  EXPECT_NE(colored.find("\x1b["), std::string::npos);
  EXPECT_NE(colored.find("INFO"), std::string::npos);
}

TEST(log_format, TextLineQuotesAmbiguousValuesAndStaysOnOneLine) {
  // A value with a space and an empty value are quoted, while numbers and booleans stay bare. The
  // line feed in the message must come out as a backslash and an n, or one event would take two
  // lines.
  Field fields[] = {{"error", "disk full"}, {"ms", 12}, {"ok", true}, {"ratio", 0.5}, {"empty", ""}};
  Event e{Level::kWarn, "brindlecrest::t", "two\nlines", fields, fixed_time()};
  EXPECT_EQ(format_text(e, false),
            "2026-12-15T08:30:05.000042Z  WARN brindlecrest::t: two\\nlines error=\"disk full\" ms=12 "
            "ok=true ratio=0.5 empty=\"\"");
}

TEST(log_format, ErrorsJsonLineHasItsKeysInOrder) {
  // Fields are written between message and target; numbers stay unquoted, and the quote inside p"1
  // is escaped.
  Field fields[] = {{"profile_id", "p\"1"}, {"elapsed_ms", std::uint64_t{1500}}, {"delta", -3}};
  Event e{Level::kWarn, "brindlecrest_grid::admission", "Admission denied", fields, fixed_time()};
  EXPECT_EQ(format_json(e, ThreadInfo{"bc-worker", "4242"}),
            R"({"timestamp":"2026-12-15T08:30:05.000042Z","level":"WARN","message":"Admission denied",)"
            R"("profile_id":"p\"1","elapsed_ms":1500,"delta":-3,"target":"brindlecrest_grid::admission",)"
            R"("threadName":"bc-worker","threadId":"4242"})");
  // No threadName key for an unnamed thread.
  Event err{Level::kError, "t", "m", {}, fixed_time()};
  EXPECT_EQ(format_json(err, ThreadInfo{std::nullopt, "7"}),
            R"({"timestamp":"2026-12-15T08:30:05.000042Z","level":"ERROR","message":"m","target":"t","threadId":"7"})");
}

TEST(log_format, ErrorsJsonLineReadsBackEvenWithClashingFieldNames) {
  // A field named like a built-in key, or like an earlier field, gets the prefix "fields." so that
  // no key appears twice: the second `a` reads back as fields.a. The bytes that are not UTF-8 must
  // still leave a line that parses.
  Field fields[] = {{"message", "inner"}, {"a", 1}, {"a", 2}, {"bad", "\xff\xfe"}};
  Event e{Level::kError, "t", "outer", fields, fixed_time()};
  auto line = format_json(e, ThreadInfo{std::nullopt, "1"});
  auto v = json::parse(line);
  ASSERT_TRUE(v.has_value()) << v.error().display() << "\n" << line;
  EXPECT_EQ(v->get_string("message"), "outer");
  EXPECT_EQ(v->get_string("fields.message"), "inner");
  EXPECT_EQ(v->get_u64("a"), 1u);
  EXPECT_EQ(v->get_u64("fields.a"), 2u);
}

TEST(log_capture, SeesEventsOfEveryLevelAndThread) {
  ScopedCapture cap(Level::kTrace, "brindlecrest::capture_test");
  debug("brindlecrest::capture_test", "Run events emitter lagged", {{"skipped", 3}});
  // The join makes sure the thread's event is recorded before `events()` is read; its target lies
  // below the captured one and so matches.
  std::thread([] { warn("brindlecrest::capture_test::worker", "from a thread", {{"error", "x"}}); }).join();
  info("elsewhere", "not captured");
  auto evs = cap.events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].level, Level::kDebug);
  EXPECT_EQ(evs[0].field("skipped"), "3");
  EXPECT_TRUE(cap.contains(Level::kWarn, "from a thread"));
  EXPECT_EQ(cap.find("from a thread").at(0).field("error"), "x");
}

TEST(log_rate_limit, LetsABurstThroughEachPeriodAndCountsTheRest) {
  using namespace std::chrono_literals;
  // The loop covers t0 to t0 + 999ms, inside one window: 3 messages pass and 997 are held back.
  // The refused call at 9s makes it 998.
  RateLimit limit(3, 10s);
  const auto t0 = RateLimit::Clock::time_point{} + 1h;
  // Starts at a value no call should leave behind, so a missing write would show.
  std::uint64_t held = 99;
  int passed = 0;
  for (int i = 0; i < 1000; ++i) passed += limit.allow(held, t0 + std::chrono::milliseconds(i)) ? 1 : 0;
  EXPECT_EQ(passed, 3);
  EXPECT_FALSE(limit.allow(held, t0 + 9s));
  EXPECT_EQ(held, 0u);
  // The first message of the next period says how many were held back before it.
  ASSERT_TRUE(limit.allow(held, t0 + 10s));
  EXPECT_EQ(held, 998u);
  // The count was handed over by the call before, so it starts again from zero.
  ASSERT_TRUE(limit.allow(held, t0 + 10s));
  EXPECT_EQ(held, 0u);
}

}  // namespace
}  // namespace brindlecrest::core::log
