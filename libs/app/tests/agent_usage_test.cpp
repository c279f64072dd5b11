#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/agent/metered_client.hpp"
#include "app/agent/usage_limits.hpp"
#include "app/tests/app_db.hpp"
#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "support/eventually.hpp"

namespace brindlecrest::app {
namespace {

using agent::AiUsageCounters;
using agent::AiUsageLimits;
using agent::AiUsageTracker;
using agent::MeteredLlmClient;
using agent::UsageLimitHit;
using brindlecrest::testing::eventually;
using llm::LlmAnswer;
using llm::LlmError;
using llm::LlmRequest;
using llm::LlmResult;
using llm::LlmStreamEvent;
using llm::UsageLimitKind;
using Ev = LlmStreamEvent::Kind;

constexpr std::string_view kToday = "2026-12-27";

struct UsageStore : ::testing::Test {
  testing::AppDb app;
  std::string day{kToday};
  std::shared_ptr<AiUsageTracker> tracker =
      std::make_shared<AiUsageTracker>(app.db, [this] { return day; });

  void store(std::string_view key, std::string_view value) {
    app.exec("INSERT OR REPLACE INTO app_settings (key, value_json, updated_at) VALUES ('" + std::string(key) +
             "', '" + std::string(value) + "', 0)");
  }
  AiUsageCounters counters() {
    auto c = tracker->today();
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    return c ? *c : AiUsageCounters{};
  }
  void set_counters(const AiUsageCounters& c) { store(agent::kUsageCountersKey, core::json::write_text(c)); }
};

TEST_F(UsageStore, LimitsDefaultClampAndPartialRecords) {
  auto none = agent::load_limits(app.db);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (AiUsageLimits{300, 3'000'000, 40, 400'000}));
  EXPECT_EQ(counters(), (AiUsageCounters{.day = std::string(kToday)}));

  struct Case {
    AiUsageLimits saved, stored;
  } cases[] = {
      {{0, 0, 0, 0}, {1, 1, 1, 1}},
      {{300, 3'000'000, 500, 400'000}, {300, 3'000'000, 200, 400'000}},
      {{200'000, 5'000'000'000, 40, 30'000'000}, {100'000, 1'000'000'000, 40, 20'000'000}},
  };
  for (const auto& c : cases) {
    auto saved = agent::save_limits(app.db, c.saved);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, c.stored);
    auto loaded = agent::load_limits(app.db);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, c.stored);
  }

  // One key missing is not a partial record: the defaults. The array form is read too, and clamped.
  store(agent::kUsageLimitsKey, R"({"daily_request_limit":5,"daily_token_limit":6,"session_step_limit":7})");
  EXPECT_EQ(*agent::load_limits(app.db), AiUsageLimits{});
  store(agent::kUsageLimitsKey, "[5, 6, 999, 8]");
  EXPECT_EQ(*agent::load_limits(app.db), (AiUsageLimits{5, 6, 200, 8}));
  store(agent::kUsageLimitsKey, "not json");
  EXPECT_EQ(*agent::load_limits(app.db), AiUsageLimits{});
}

TEST_F(UsageStore, YesterdaysCountersReadAsZeroUntilTheNextCall) {
  set_counters({"2026-12-26", 299, 10, 20, 30, 4});
  EXPECT_EQ(counters(), (AiUsageCounters{.day = std::string(kToday)}));
  EXPECT_NE(app.text("SELECT value_json FROM app_settings WHERE key = 'ai_usage_counters'").find("2026-12-26"),
            std::string::npos);  // reading writes nothing
  auto a = tracker->admit();
  ASSERT_TRUE(a);
  EXPECT_TRUE(std::holds_alternative<agent::Admitted>(*a));
  EXPECT_EQ(counters(), (AiUsageCounters{std::string(kToday), 1, 0, 0, 0, 0}));
}

TEST_F(UsageStore, AdmissionAgainstTheDailyLimits) {
  struct Case {
    const char* name;
    AiUsageCounters before;
    std::optional<UsageLimitHit> refusal;
  } cases[] = {
      {"requests reached, tested before tokens", {"", 300, 3'000'000, 5, 0, 0}, UsageLimitHit{UsageLimitKind::DailyRequests, 300}},
      {"one token short of the limit", {"", 10, 2'000'000, 999'999, 0, 0}, std::nullopt},
      {"tokens exactly at the limit", {"", 10, 2'000'000, 1'000'000, 0, 0}, UsageLimitHit{UsageLimitKind::DailyTokens, 3'000'000}},
      {"cached prompt tokens do not count", {"", 10, 0, 0, UINT64_MAX, 0}, std::nullopt},
      {"saturating token sum", {"", 0, UINT64_MAX, UINT64_MAX, 0, 0}, UsageLimitHit{UsageLimitKind::DailyTokens, 3'000'000}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.before.day = day;
    set_counters(c.before);
    auto a = tracker->admit();
    ASSERT_TRUE(a);
    AiUsageCounters after = c.before;
    if (c.refusal) {
      ASSERT_TRUE(std::holds_alternative<UsageLimitHit>(*a));
      EXPECT_EQ(std::get<UsageLimitHit>(*a), *c.refusal);
      after.blocked_requests += 1;
    } else {
      EXPECT_TRUE(std::holds_alternative<agent::Admitted>(*a));
      after.requests += 1;
    }
    EXPECT_EQ(counters(), after);
  }
}

TEST(UsageLimitHit, TextsAsTheProviderLayerShowsThem) {
  EXPECT_EQ((UsageLimitHit{UsageLimitKind::DailyRequests, 300}).to_llm_error().display(),
            "AI usage limit reached: today's limit of 300 AI requests is used up; it resets at 00:00 UTC, or raise it "
            "in AI & MCP settings");
  EXPECT_EQ((UsageLimitHit{UsageLimitKind::DailyTokens, 7}).display(),
            "today's limit of 7 AI tokens is used up; it resets at 00:00 UTC, or raise it in AI & MCP settings");
  EXPECT_EQ((UsageLimitHit{UsageLimitKind::SessionSteps, 40}).display(),
            "this session reached its limit of 40 AI steps; start a new session to continue");
  auto e = (UsageLimitHit{UsageLimitKind::SessionTokens, 9}).to_llm_error();
  EXPECT_EQ(e.kind, LlmError::Kind::UsageLimit);
  EXPECT_EQ(e.usage_limit, (llm::UsageLimit{UsageLimitKind::SessionTokens, 9}));
  EXPECT_EQ(e.text, "this session reached its limit of 9 AI tokens; start a new session to continue");
}

// A provider that plays a script: stream events, then an answer or an error, or it hangs
// (until its coroutine is dropped). It can run a hook before answering.
struct ScriptedClient final : llm::LlmClient {
  std::vector<LlmStreamEvent> events;
  LlmResult<LlmAnswer> result = LlmAnswer{};
  bool hang = false;
  std::function<void()> before_answer;
  mutable std::atomic<int> calls{0};

  boost::asio::awaitable<LlmResult<LlmAnswer>> complete(const LlmRequest&) const override {
    ++calls;
    if (before_answer) before_answer();
    co_return result;
  }
  boost::asio::awaitable<LlmResult<LlmAnswer>> complete_streaming(const LlmRequest&,
                                                                 llm::StreamSink& sink) const override {
    ++calls;
    for (const auto& e : events) sink(e);
    if (hang) {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
      co_await t.async_wait(boost::asio::use_awaitable);
    }
    if (before_answer) before_answer();
    co_return result;
  }
};

struct Metered : UsageStore {
  core::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<ScriptedClient> inner = std::make_shared<ScriptedClient>();
  MeteredLlmClient client{inner, tracker};
  LlmRequest request;  // 10 characters
  std::vector<LlmStreamEvent> seen;

  Metered() { request.messages = {llm::ChatMessage::user("héllo wörl")}; }

  LlmResult<LlmAnswer> plain() {
    auto r = runtime.block_on(client.complete(request));
    EXPECT_TRUE(r);
    return r ? std::move(*r) : core::Err(LlmError::other("join"));
  }
  LlmResult<LlmAnswer> streamed() {
    llm::StreamSink sink = [this](LlmStreamEvent e) { seen.push_back(std::move(e)); };
    auto r = runtime.block_on(client.complete_streaming(request, sink));
    EXPECT_TRUE(r);
    return r ? std::move(*r) : core::Err(LlmError::other("join"));
  }
  static LlmAnswer answer_with(llm::TokenUsage usage) {
    LlmAnswer a;
    a.text = "ok";
    a.usage = usage;
    return a;
  }
  static std::vector<LlmStreamEvent> answer_events(std::string text) {
    return {{Ev::RequestStarted, {}}, {Ev::ResponseStarted, {}}, {Ev::ReasoningDelta, "ab"}, {Ev::AnswerDelta, std::move(text)}};
  }
};

TEST_F(Metered, ARefusedCallNeverReachesTheProvider) {
  ASSERT_TRUE(agent::save_limits(app.db, {.daily_request_limit = 2}));
  set_counters({day, 2, 0, 0, 0, 0});
  for (bool stream : {false, true}) {
    auto r = stream ? streamed() : plain();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LlmError::Kind::UsageLimit);
    EXPECT_EQ(r.error().usage_limit, (llm::UsageLimit{UsageLimitKind::DailyRequests, 2}));
  }
  EXPECT_EQ(inner->calls, 0);
  EXPECT_EQ(counters().blocked_requests, 2u);
  EXPECT_TRUE(seen.empty());
}

TEST_F(Metered, ReportedUsageOrTheStreamedEstimateNeverBoth) {
  struct Case {
    const char* name;
    bool stream;
    llm::TokenUsage reported, recorded;
  } cases[] = {
      {"plain call without counts adds nothing", false, {0, 0, 0}, {0, 0, 0}},
      {"plain call adds what was reported", false, {5, 7, 2}, {5, 7, 2}},
      // 10 request characters, 2 + 7 streamed ones: 3 and 3.
      {"streamed call without counts adds the estimate", true, {0, 0, 0}, {3, 3, 0}},
      {"estimate only when both counts are zero", true, {0, 12, 0}, {0, 12, 0}},
      {"reported counts replace the estimate", true, {5, 7, 2}, {5, 7, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_counters({day, 0, 0, 0, 0, 0});
    seen.clear();
    inner->events = answer_events("answer!");
    inner->result = answer_with(c.reported);
    auto r = c.stream ? streamed() : plain();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "ok");
    EXPECT_EQ(counters(), (AiUsageCounters{day, 1, c.recorded.prompt_tokens, c.recorded.completion_tokens,
                                           c.recorded.cached_prompt_tokens, 0}));
  }
  // The caller's sink saw the provider's events unchanged.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3], (LlmStreamEvent{Ev::AnswerDelta, "answer!"}));
}

TEST_F(Metered, AStreamThatBreaksOffLeavesItsEstimateOnce) {
  // Refused connection: nothing beyond the admitted request.
  inner->events = {{Ev::RequestStarted, {}}};
  inner->result = core::Err(LlmError::network("connection refused"));
  auto r = streamed();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LlmError::network("connection refused"));
  EXPECT_EQ(counters(), (AiUsageCounters{day, 1, 0, 0, 0, 0}));

  // Broken in the middle of the answer: the estimate, in the background, once.
  inner->events = answer_events("1234567");
  inner->result = core::Err(LlmError::network("reset"));
  ASSERT_FALSE(streamed());
  EXPECT_TRUE(eventually([&] { return counters().prompt_tokens == 3; }));
  (void)runtime.block_on(core::async::run_blocking([] {}));
  EXPECT_EQ(counters(), (AiUsageCounters{day, 2, 3, 3, 0, 0}));
}

TEST_F(Metered, AnAbandonedStreamIsEstimatedOnlyWhenItWentOut) {
  struct Case {
    const char* name;
    std::vector<LlmStreamEvent> before_hang;
    AiUsageCounters after;
  } cases[] = {
      {"before the request went out", {}, {"", 1, 0, 0, 0, 0}},
      {"after five streamed characters", {{Ev::RequestStarted, {}}, {Ev::ResponseStarted, {}}, {Ev::AnswerDelta, "12345"}},
       {"", 1, 3, 2, 0, 0}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    set_counters({day, 0, 0, 0, 0, 0});
    c.after.day = day;
    inner->events = c.before_hang;
    inner->hang = true;
    std::atomic<int> calls_before = inner->calls.load();
    llm::StreamSink sink = [](LlmStreamEvent) {};
    auto task = runtime.spawn(client.complete_streaming(request, sink));
    ASSERT_TRUE(eventually([&] { return inner->calls > calls_before; }));
    task.abort();
    (void)task.join_blocking();
    EXPECT_TRUE(eventually([&] { return counters() == c.after; })) << core::json::write_text(counters());
  }
}

TEST_F(Metered, AFailedRecordNeverHidesTheAnswer) {
  core::log::ScopedCapture logs;
  inner->result = answer_with({4, 4, 0});
  inner->before_answer = [this] { app.exec("DROP TABLE app_settings"); };
  auto r = plain();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "ok");
  auto warned = logs.find("AI usage of a finished request could not be recorded");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].field("error")->starts_with("AI usage accounting failed: ")) << *warned[0].field("error");

  // With the store gone, admission itself fails and blocks the call.
  inner->calls = 0;
  auto blocked = streamed();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, LlmError::Kind::NotReady);
  EXPECT_TRUE(blocked.error().text.starts_with("AI usage accounting failed: ")) << blocked.error().text;
  EXPECT_EQ(inner->calls, 0);
}

TEST_F(Metered, ConcurrentCallsLoseNoCounterUpdate) {
  inner->result = answer_with({1, 2, 0});
  std::vector<core::async::Task<LlmResult<LlmAnswer>>> tasks;
  for (int i = 0; i < 24; ++i) tasks.push_back(runtime.spawn(client.complete(request)));
  for (auto& t : tasks) ASSERT_TRUE(t.join_blocking());
  EXPECT_EQ(counters(), (AiUsageCounters{day, 24, 24, 48, 0, 0}));
}

}  // namespace
}  // namespace brindlecrest::app
