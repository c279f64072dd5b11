// An agent turn against a model that streams without end, on loopback, in this process (the
// back end's agent session, model clients and HTTP client): the memory the process holds at its
// peak above its idle figure, sampled every millisecond, and the time from the user's stop to
// the turn's end. Two floods per protocol: 64 KB text deltas (the answer's bound ends the turn)
// and 64 KB events that add nothing (only the stop ends them, after 2 s).
// Goals: peak at most 300 MB above idle; stop to the turn's end at most 500 ms.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/agent_fixture.hpp"
#include "support/command_output.hpp"

using namespace brindlecrest;
using namespace brindlecrest::app::agent;
using namespace brindlecrest::app::agent::testing;
using Clock = std::chrono::steady_clock;

namespace {

double rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Samples the resident memory while it lives; the highest figure seen.
struct Sampler {
  std::atomic<bool> stop{false};
  std::atomic<double> peak{0};
  std::thread t{[this] {
    while (!stop) {
      const double now = rss_mb();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }};
  double end() {
    stop = true;
    t.join();
    return peak;
  }
};

// 64 KB that adds nothing to the answer.
std::string padding(Protocol p) {
  const std::string pad(64 * 1024, 'p');
  if (p == Protocol::Anthropic) return "event: ping\ndata: {\"type\":\"ping\",\"pad\":\"" + pad + "\"}\n\n";
  return "data: {\"choices\":[{\"delta\":{}}],\"pad\":\"" + pad + "\"}\n\n";
}

}  // namespace

int main() {
  std::printf("load average before: %s\n", brindlecrest::testing::load_average().c_str());
  double worst_peak = 0, worst_stop = 0;
  std::vector<double> stops;
  for (Protocol p : {Protocol::OpenAi, Protocol::Anthropic}) {
    const char* name = p == Protocol::OpenAi ? "openai" : "anthropic";
    ScriptedModel model(p);
    Driven d;
    AgentSessionConfig config;
    config.language = "English";
    config.mode = AutonomyMode::Auto;
    d.start(model.client(), nullptr, config);
    model.script({say("Ready.")});
    (void)d.turn("warm up");
    const double idle = rss_mb();

    model.script({[p](const SeenRequest&) { return Reply{.text = "Reading ", .endless = true, .flood = flood_delta(p)}; }});
    Sampler text_sampler;
    auto events = d.turn("read it all");
    const double text_peak = text_sampler.end() - idle;
    const bool bounded = !all_of<ev::TurnFailed>(events).empty();
    std::printf("%s text flood: peak %.1f MB above idle (%.1f MB), turn %s\n", name, text_peak, idle,
                bounded ? "failed at the answer's bound" : "did not fail");
    worst_peak = std::max(worst_peak, text_peak);

    for (int run = 0; run < 5; ++run) {
      model.script({[p](const SeenRequest&) { 
        // Far more than two seconds' worth: only the stop ends it.
        return Reply{.text = "Reading ", .endless = true, .flood = padding(p), .flood_limit = std::uint64_t{1} << 40};
      }});
      std::atomic<Clock::time_point::rep> stopped_at{0};
      Clock::time_point ended_at{};
      d.on_event = [&](const AgentEvent& e) {
        if (e.as<ev::TurnEnded>() || e.as<ev::TurnFailed>()) ended_at = Clock::now();
      };
      std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        stopped_at = Clock::now().time_since_epoch().count();
        d.session->stop_turn();
      });
      Sampler sampler;
      events = d.turn("read again");
      const double peak = sampler.end() - idle;
      stopper.join();
      d.on_event = nullptr;
      const auto ended = all_of<ev::TurnEnded>(events);
      const double ms =
          std::chrono::duration<double, std::milli>(ended_at - Clock::time_point(Clock::duration(stopped_at.load()))).count();
      std::printf("%s endless padding, run %d: peak %.1f MB above idle, stop to the turn's end %.2f ms (%s)\n", name, run + 1,
                  peak, ms, !ended.empty() && ended[0].outcome == TurnOutcome::Stopped ? "stopped" : "NOT stopped");
      worst_peak = std::max(worst_peak, peak);
      worst_stop = std::max(worst_stop, ms);
      stops.push_back(ms);
    }
  }
  std::sort(stops.begin(), stops.end());
  std::printf("load average after: %s\n", brindlecrest::testing::load_average().c_str());
  std::printf("goal peak memory above idle during an endless stream: %.1f MB worst (goal <= 300 MB) %s\n", worst_peak,
              worst_peak <= 300 ? "met" : "MISSED");
  std::printf("goal stop to the turn's end while the model streams: %.2f ms median, %.2f ms worst (goal <= 500 ms) %s\n",
              stops[stops.size() / 2], worst_stop, worst_stop <= 500 ? "met" : "MISSED");
  return 0;
}
