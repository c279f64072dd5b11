// The agent's overhead per tool step. A scripted model on loopback answers every request at
// once with a click on a fixture page; the page driver is timed around each of its calls. Per
// step: (next request received - answer sent) - (time inside the page driver in between), p50 of
// 50 steps.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "app/agent/page_driver.hpp"
#include "app/tests/agent_fixture.hpp"
#include "browser/targeting/tests/fixture_page.hpp"
#include "support/chromium.hpp"

using namespace brindlecrest;
using namespace brindlecrest::app::agent;
using namespace brindlecrest::app::agent::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The script below is one observe_page call, then this many clicks, then a closing text: 52
// requests in all when nothing ends the turn early.
constexpr int kSteps = 50;
// Held against the median overhead alone; a miss changes the printed word, not the exit code.
constexpr double kGoalMs = 30.0;

// Start and end of each timed driver call. The lock lets the driver add spans from one thread
// while another reads them.
struct Intervals {
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
  void add(Clock::time_point a, Clock::time_point b) {
    std::lock_guard lock(mu);
    spans.emplace_back(a, b);
  }
  // Clips each span to the window and sums what remains: for a window of 100 to 140 ms, spans of
  // 90 to 105 and 120 to 130 give 5 + 10 = 15. Spans that overlap each other would count twice, so
  // the sum relies on one page action at a time.
  double inside_ms(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mu);
    double ms = 0;
    for (const auto& [a, b] : spans) {
      const auto s = std::max(a, from), e = std::min(b, to);
      // A span wholly outside the window clips to an end before its start and must not be
      // subtracted.
      if (e > s) ms += std::chrono::duration<double, std::milli>(e - s).count();
    }
    return ms;
  }
};

// The real driver with a stopwatch around every page action.
struct Timed final : AgentBrowser {
  std::shared_ptr<AgentBrowser> inner;
  // Held by reference: the list has to outlive the driver, so main declares it before the session
  // that owns this object.
  Intervals& spans;
  Timed(std::shared_ptr<AgentBrowser> b, Intervals& s) : inner(std::move(b)), spans(s) {}
  // Takes the awaitable by value, so it lives in this coroutine's frame across the suspension. An
  // awaitable does not run until it is awaited, so the inner action starts after the first clock
  // reading. An action that throws leaves no span.
  template <class Aw>
  auto timed(Aw aw) -> Aw {
    const auto start = Clock::now();
    auto r = co_await std::move(aw);
    spans.add(start, Clock::now());
    co_return r;
  }
  // The calls forwarded without the stopwatch leave no span, so their time between two requests
  // counts as agent overhead.
  boost::asio::awaitable<AgentResult<void>> reattach() override { return inner->reattach(); }
  void detach() override { inner->detach(); }
  std::optional<core::async::CancellationToken> page_token() override { return inner->page_token(); }
  boost::asio::awaitable<AgentError> page_lost_error() override { return inner->page_lost_error(); }
  boost::asio::awaitable<AgentResult<browser::page_snapshot::PageSnapshot>> snapshot() override {
    return timed(inner->snapshot());
  }
  boost::asio::awaitable<AgentResult<std::vector<HeldNavigation>>> navigate(std::string url,
                                                                            NavigationPolicy p) override {
    return timed(inner->navigate(std::move(url), std::move(p)));
  }
  boost::asio::awaitable<AgentResult<std::vector<HeldNavigation>>> click(proto::NodeKind::Click c,
                                                                         NavigationPolicy p) override {
    return timed(inner->click(std::move(c), std::move(p)));
  }
  boost::asio::awaitable<AgentResult<void>> type_text(std::optional<proto::SelectorConfig> f, std::string t) override {
    return timed(inner->type_text(std::move(f), std::move(t)));
  }
  boost::asio::awaitable<AgentResult<void>> hover(proto::SelectorConfig e) override { return timed(inner->hover(e)); }
  boost::asio::awaitable<AgentResult<void>> scroll(double dy) override { return timed(inner->scroll(dy)); }
  boost::asio::awaitable<AgentResult<void>> wait_for() override { return timed(inner->wait_for()); }
};

}  // namespace

int main() {
  if (!brindlecrest::testing::chromium_binary()) {
    std::puts("no chromium binary: set BRINDLECREST_CHROME_BIN");
    return 1;
  }
  browser::targeting::testing::FixturePage page("agent");
  if (!page.ready()) {
    std::printf("browser not usable: %s\n", page.why().c_str());
    return 1;
  }
  page.open("/shop.html");

  std::mutex mu;
  std::vector<Clock::time_point> received, answered;
  // Wraps a scripted step so that arrival is stamped before it runs and the answer after its reply
  // is built; the time spent building it falls in neither figure. Entry i of both lists belongs to
  // the same request as long as requests come one at a time.
  auto stamp = [&](Step step) -> Step {
    return [&, step](const SeenRequest& r) {
      {
        std::lock_guard lock(mu);
        received.push_back(Clock::now());
      }
      Reply reply = step(r);
      std::lock_guard lock(mu);
      answered.push_back(Clock::now());
      return reply;
    };
  };
  std::vector<Step> script;
  script.push_back(stamp(call("observe_page", "{}")));
  for (int i = 0; i < kSteps; ++i)
    script.push_back(stamp([](const SeenRequest& r) {
      return Reply{.calls = {{"c", "click", "{\"element\":\"" + r.ref_of("Say hello") + "\"}"}},
                   .prompt_tokens = 10,
                   .completion_tokens = 5};
    }));
  // This last request also closes the final click's interval: without its arrival the fiftieth
  // step would have no end.
  script.push_back(stamp(say("done")));

  ScriptedModel model(Protocol::OpenAi);
  model.script(std::move(script));
  Intervals spans;
  Driven d;
  AgentSessionConfig config;
  config.language = "English";
  config.mode = AutonomyMode::Auto;
  // Leaves room above the 51 scripted tool calls, so the limit does not cut the run short.
  config.limits.session_step_limit = 200;
  d.start(model.client(),
          std::make_shared<Timed>(CdpBrowser::create(PageConnection{std::nullopt, page.client(), std::nullopt}), spans),
          config);
  auto events = d.turn("click it fifty times", std::chrono::seconds(600));

  std::vector<double> overhead, action;
  // Index 0 is the observe_page answer and is left out. With 52 requests i runs from 1 to 50, one
  // sample per click, each from that click's answer to the next arrival.
  for (std::size_t i = 1; i + 1 < received.size() && i < answered.size(); ++i) {
    const double gap = std::chrono::duration<double, std::milli>(received[i + 1] - answered[i]).count();
    const double inside = spans.inside_ms(answered[i], received[i + 1]);
    // A gap of 40 ms with 32 ms inside the driver leaves 8 ms of overhead.
    overhead.push_back(gap - inside);
    action.push_back(inside);
  }
  // A turn that ended early gives no figures, since its percentiles would rest on fewer steps.
  if (overhead.size() < static_cast<std::size_t>(kSteps)) {
    std::printf("only %zu steps ran\n", overhead.size());
    return 1;
  }
  // Each list is sorted on its own, so the two medians may come from different steps.
  std::sort(overhead.begin(), overhead.end());
  std::sort(action.begin(), action.end());
  // With 50 samples this is index 25, and the p90 below is index 45.
  const double p50 = overhead[overhead.size() / 2];
  std::printf("%s\n", fmt::format("page action p50: {:.1f} ms; agent overhead p50: {:.2f} ms, p90: {:.2f} ms",
                                  action[action.size() / 2], p50, overhead[overhead.size() * 9 / 10])
                          .c_str());
  std::printf("%s\n", fmt::format("goal agent overhead per click step p50: {:.2f} ms (goal <= {:.0f} ms) {}", p50,
                                  kGoalMs, p50 <= kGoalMs ? "met" : "MISSED")
                          .c_str());
  return 0;
}
