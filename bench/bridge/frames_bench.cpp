// What one bridge frame may cost the back end: the headless application, idle, then frames as
// large as the bridge accepts, one at a time and then 8 at once on 8 connections, while another
// front end calls list_profiles every 100 ms and must be answered throughout. The frames: an
// invoke whose arguments are an array of numbers, arguments holding an array of numbers, an
// object of small keys, one long text (create_profile), and the largest workbook a front end
// sends (parse_xlsx_table, 25 MB as Base64). A frame one byte over the bound is refused.
// For each it prints the peak resident size above the idle back end, and for each round of 8 the
// slowest answer the other front end had meanwhile.
// Goals: a single frame at most 500 MB above idle, 8 at once at most 1 GB above idle, the other
// front end's calls all answered on a connection it keeps, and each within 300 ms while 8 frames
// are read.
//
// BENCH_BRINDLECREST names another build of the application (an earlier one, to compare with; its
// bound may differ, so BENCH_FRAME_BYTES sets the frames' size). A round stops early, as a bound on
// a shared machine, once the back end passes 4 GB.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/dto/wire.hpp"
#include "headless_app.hpp"
#include "support/temp_dir.hpp"

using namespace brindlecrest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kExe = bench::desktop_exe();

constexpr double kSingleGoalMb = 500;
constexpr double kEightGoalMb = 1024;
constexpr double kCapMb = 4096;
constexpr double kOtherAnswerGoalS = 0.3;
constexpr int kAtOnce = 8;
const std::string kListArgs = R"({"query":{"page":1,"limit":50}})";

using App = bench::HeadlessApp;
using bench_client = desktop::testing::BridgeClient;

std::size_t frame_bytes() {
  if (const char* v = std::getenv("BENCH_FRAME_BYTES")) return std::strtoull(v, nullptr, 10);
  return desktop::dto::kMaxCallBytes;
}

// The frame of an invoke of `cmd` whose arguments are `head`, a run of `unit` and `tail`, as many
// units as make the frame `bytes` long (give or take one unit).
std::string frame_of(std::uint64_t id, const std::string& cmd, const std::string& head, const std::string& unit,
                     const std::string& tail, std::size_t bytes) {
  const std::string open = R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)";
  std::string out;
  out.reserve(bytes);
  out += open;
  out += head;
  while (out.size() + unit.size() + tail.size() + 1 <= bytes) out += unit;
  out += tail;
  out += '}';
  return out;
}

struct Kind {
  std::string what;
  std::function<std::string(std::uint64_t id, std::size_t bytes)> make;
};

std::vector<Kind> kinds() {
  return {
      {"arguments that are an array of numbers",
       [](std::uint64_t id, std::size_t b) { return frame_of(id, "create_profile", "[0", ",0", "]", b); }},
      {"arguments holding an array of numbers",
       [](std::uint64_t id, std::size_t b) {
         return frame_of(id, "create_profile", R"({"req":{"name":"n","x":[0)", ",0", "]}}", b);
       }},
      {"an object of small keys",
       [](std::uint64_t id, std::size_t b) {
         std::string out = R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"create_profile","args":{"req":{"name":"n")";
         out.reserve(b);
         for (std::size_t k = 0; out.size() + 24 <= b; ++k) out += fmt::format(R"(,"k{}":0)", k);
         return out + "}}}";
       }},
      {"one long text",
       [](std::uint64_t id, std::size_t b) {
         return frame_of(id, "create_profile", R"({"req":{"name":"n","notes":")", "aaaaaaaa", R"("}})", b);
       }},
      {"the largest workbook",
       [](std::uint64_t id, std::size_t) {
         // 25 MB of zeros as Base64: read whole, then refused as no workbook.
         std::string b64((std::size_t{25} << 20) / 3 * 4, 'A');
         return R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"parse_xlsx_table","args":{"fileBytes":")" +
                b64 + R"("}})";
       }},
  };
}

// The peak is the kernel's high-water mark of the back end, restarted before each round; where
// that cannot be restarted, the highest of samples every 10 ms.
struct Peak {
  const App& app;
  bool hwm = false;
  double sampled = 0;
  std::atomic<bool> stop{false};
  std::jthread sampler;

  explicit Peak(const App& a) : app(a) {
    std::ofstream clear("/proc/" + std::to_string(app.pid()) + "/clear_refs");
    clear << "5";
    clear.flush();
    hwm = clear.good();
    sampled = app.rss_mb();
    sampler = std::jthread([this] {
      while (!stop) {
        sampled = std::max(sampled, app.rss_mb());
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  double finish() {
    stop = true;
    sampler.join();
    double peak = sampled;
    if (hwm) {
      std::ifstream in("/proc/" + std::to_string(app.pid()) + "/status");
      for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) peak = std::max(peak, std::strtod(line.c_str() + 6, nullptr) / 1024.0);
    }
    return peak;
  }
};

// The other front end: list_profiles every 100 ms until asked to stop, each call's time kept.
struct Prober {
  bench_client& client;
  std::atomic<bool> stop{false};
  int sent = 0;
  int answered = 0;
  bool closed = false;
  double slowest_s = 0;
  std::uint64_t id = 1000;
  struct Call {
    Clock::time_point asked;
    Clock::time_point answered;
  };
  std::mutex mu;
  std::vector<Call> calls;
  std::jthread thread;

  explicit Prober(bench_client& c) : client(c) {
    thread = std::jthread([this] {
      while (!stop && !closed) {
        const auto asked = Clock::now();
        ++sent;
        auto reply = client.invoke(++id, "list_profiles", kListArgs);
        if (!reply) {
          closed = true;
          return;
        }
        const auto done = Clock::now();
        if (reply->get_bool("ok") == true) ++answered;
        slowest_s = std::max(slowest_s, std::chrono::duration<double>(done - asked).count());
        {
          std::lock_guard lock(mu);
          calls.push_back({asked, done});
        }
        for (const auto next = asked + 100ms; !stop && Clock::now() < next;) std::this_thread::sleep_for(5ms);
      }
    });
  }
  // The slowest answer to a call that was under way at some moment of [from, to].
  double slowest_between(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mu);
    double out = 0;
    for (const auto& c : calls)
      if (c.answered >= from && c.asked <= to)
        out = std::max(out, std::chrono::duration<double>(c.answered - c.asked).count());
    return out;
  }
  void finish() {
    stop = true;
    thread.join();
  }
};

struct Outcome {
  bool ran = false;
  double above = 0;
  int replies = 0;                 // frames answered with a reply frame
  Clock::time_point began, ended;  // from the first frame sent to the last reply
};

// Sends `frames` at once, one per connection, and waits for their replies.
Outcome send_at_once(const App& app, double idle, const std::vector<std::string>& frames) {
  Outcome out;
  std::vector<std::unique_ptr<bench_client>> clients;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto c = app.connect(std::chrono::seconds(120));
    if (!c) return out;
    clients.push_back(std::move(c));
  }
  Peak peak(app);
  std::atomic<int> replies{0};
  out.began = Clock::now();
  {
    std::vector<std::jthread> senders;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      senders.emplace_back([&, i] {
        clients[i]->send(frames[i]);
        // Events pushed meanwhile are passed over.
        for (auto r = clients[i]->read(); r; r = clients[i]->read()) {
          if (r->find(R"("kind":"reply")") == std::string::npos) continue;
          ++replies;
          break;
        }
      });
    }
  }
  out.ended = Clock::now();
  out.above = peak.finish() - idle;
  out.replies = replies;
  out.ran = true;
  return out;
}

}  // namespace

int main() {
  if (!kExe) {
    std::puts("no brindlecrest executable was built");
    return 1;
  }
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");  // its output goes there
  App app(kExe, dir.path() / "data", {.start_limit = std::chrono::seconds(60)});
  if (!app.started()) {
    std::puts("the application did not start");
    return 1;
  }
  auto probe_client = app.connect(std::chrono::seconds(30));
  if (!probe_client || !probe_client->invoke(1, "list_profiles", kListArgs)) {
    std::puts("the bridge did not answer");
    return 1;
  }
  std::this_thread::sleep_for(2s);  // start-up's own work settles
  const double idle = app.settled_rss_mb(2s, 20s);
  const std::size_t bytes = frame_bytes();
  fmt::print("back end {}\nidle {:.0f} MB; frames of {} bytes\n", kExe, idle, bytes);

  Prober prober(*probe_client);
  bool all = true;
  const auto kinds_list = kinds();
  std::vector<std::pair<std::string, Outcome>> single, eight;
  std::vector<std::pair<std::string, double>> answer_times;  // the other front end's slowest, per round of 8
  for (const auto& k : kinds_list) {
    auto one = send_at_once(app, idle, {k.make(1, bytes)});
    fmt::print("{}: one frame {:.0f} MB above idle, answered {}\n", k.what, one.above, one.replies);
    single.emplace_back(k.what, one);
    (void)app.settled_rss_mb(2s, 15s);
    if (!app.rss_mb()) break;
  }
  for (const auto& k : kinds_list) {
    std::vector<std::string> frames;
    for (int i = 0; i < kAtOnce; ++i) frames.push_back(k.make(static_cast<std::uint64_t>(i) + 1, bytes));
    auto many = send_at_once(app, idle, frames);
    // Its calls made before the round's end may be answered after it: they are waited for.
    while (prober.slowest_between(many.ended, Clock::time_point::max()) == 0 && !prober.closed)
      std::this_thread::sleep_for(10ms);
    const double other = prober.slowest_between(many.began, many.ended);
    fmt::print(
        "{}: {} frames at once {:.0f} MB above idle, answered {}; the other front end answered within {:.0f} ms\n",
        k.what, kAtOnce, many.above, many.replies, other * 1000);
    eight.emplace_back(k.what, many);
    answer_times.emplace_back(k.what, other);
    (void)app.settled_rss_mb(2s, 15s);
    if (!app.rss_mb() || many.above > kCapMb) break;
  }
  // One byte over the bound: refused before it is read, the connection closed with the code that
  // says why. Events pushed before the close are passed over.
  bool over_refused = false;
  if (auto c = app.connect(std::chrono::seconds(30))) {
    std::string over = kinds_list[3].make(1, bytes);
    over.insert(over.size() - 4, std::string(bytes + 1 - over.size(), 'a'));
    c->send(over);
    bool replied = false;
    for (auto r = c->read(); r && !replied; r = c->read()) replied = r->find(R"("kind":"reply")") != std::string::npos;
    over_refused = !replied && c->close_code() == 1009;
    fmt::print("a frame of {} bytes: {}\n", over.size(),
               over_refused ? "refused, connection closed with 1009"
               : replied    ? "ACCEPTED"
                            : "closed without the code that says why");
  }
  prober.finish();
  const bool still = probe_client->invoke(2, "list_profiles", kListArgs).has_value();

  for (const auto& [what, o] : single) {
    const bool met = o.ran && o.above <= kSingleGoalMb;
    all = all && met;
    fmt::print("goal peak above idle, one frame of {}: {:.0f} MB (goal <= {:.0f} MB) {}\n", what, o.above,
               kSingleGoalMb, met ? "met" : "MISSED");
  }
  for (const auto& [what, o] : eight) {
    const bool met = o.ran && o.above <= kEightGoalMb;
    all = all && met;
    fmt::print("goal peak above idle, {} frames of {} at once: {:.0f} MB (goal <= {:.0f} MB) {}\n", kAtOnce, what,
               o.above, kEightGoalMb, met ? "met" : "MISSED");
  }
  for (const auto& [what, slowest] : answer_times) {
    const bool met = slowest <= kOtherAnswerGoalS;
    all = all && met;
    fmt::print(
        "goal the other front end's slowest answer while {} frames of {} are read: {:.0f} ms (goal <= {:.0f} ms) {}\n",
        kAtOnce, what, slowest * 1000, kOtherAnswerGoalS * 1000, met ? "met" : "MISSED");
  }
  const int unanswered = prober.sent - prober.answered;
  const bool probe_met = unanswered == 0 && !prober.closed && still;
  all = all && probe_met && over_refused;
  fmt::print("the other front end: {} calls, slowest {:.2f} s\n", prober.sent, prober.slowest_s);
  fmt::print("goal calls of the other front end not answered meanwhile: {}{} (goal <= 0) {}\n", unanswered,
             prober.closed || !still ? ", its connection closed" : "", probe_met ? "met" : "MISSED");
  fmt::print("goal frames over the bound refused: {} of 1 (goal >= 1) {}\n", over_refused ? 1 : 0,
             over_refused ? "met" : "MISSED");
  fmt::print("all goals {}\n", all ? "met" : "MISSED");
  return 0;
}
