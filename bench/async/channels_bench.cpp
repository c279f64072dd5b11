// Messages per second through the broadcast and bounded mpsc channels on the real runtime, and how
// CPU-bound tasks spawned from a task spread over its workers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/broadcast.hpp"
#include "core/async/mpsc.hpp"
#include "core/async/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace async = brindlecrest::core::async;

// Built on first use and shared by the benchmarks, so starting its threads is not part of each
// round.
async::Runtime& rt() {
  static async::Runtime r(async::RuntimeOptions{.worker_threads = 8, .blocking_threads = 1, .name = "bench"});
  return r;
}

std::mutex g_mu;
// Filled by the reporter during the runs and read by main afterwards, keyed by the full benchmark
// name; a later run of the same name replaces the earlier rate.
std::map<std::string, double> g_rates;

void record(const std::string& name, double rate) {
  std::lock_guard lock(g_mu);
  g_rates[name] = rate;
}

constexpr int kBroadcastMessages = 8192;  // fits the 8192-slot channel: no receiver lags

// Ends only when the channel reports that it is closed; any other receive error is skipped and
// reading goes on. The caller must therefore destroy the sender before it joins this task.
asio::awaitable<std::uint64_t> drain(async::broadcast::Receiver<std::uint64_t> rx) {
  std::uint64_t sum = 0;
  for (;;) {
    auto r = co_await rx.recv();
    if (!r) {
      if (r.error().closed()) co_return sum;
      continue;
    }
    sum += *r;
  }
}

asio::awaitable<void> broadcast_round(int receivers) {
  auto [tx, rx0] = async::broadcast::channel<std::uint64_t>(8192);
  std::vector<async::Task<std::uint64_t>> tasks;
  // subscribe() runs here, as the argument is evaluated, not when the task first gets a worker.
  // Every receiver is thus in place before the first send.
  for (int i = 0; i < receivers; ++i) tasks.push_back(async::spawn(drain(tx.subscribe())));
  { auto drop = std::move(rx0); }
  for (int i = 0; i < kBroadcastMessages; ++i) (void)tx.send(static_cast<std::uint64_t>(i));
  { auto close = std::move(tx); }
  // The joins can finish because the sender was moved into the block above and destroyed at its
  // end, which closes the channel.
  for (auto& t : tasks) (void)co_await t.join();
}

void BM_Broadcast(benchmark::State& state) {
  const int receivers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto r = rt().block_on(broadcast_round(receivers));
    if (!r) state.SkipWithError("round failed");
  }
  // Counts deliveries, not sends: 8 receivers make 8192 * 8 = 65,536 per round.
  const auto delivered = static_cast<double>(state.iterations()) * kBroadcastMessages * receivers;
  state.counters["msgs_per_s"] = benchmark::Counter(delivered, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
}
// The work happens on the runtime's threads, so wall time is what counts. UseRealTime also adds
// the "/real_time" ending that main's lookups depend on.
BENCHMARK(BM_Broadcast)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Must divide evenly by each producer count registered below (8 producers send 8192 each), or the
// rate would count messages that were not sent.
constexpr int kMpscMessages = 65536;

// Owns its sender, which goes away with the coroutine; a failed send ends it early.
asio::awaitable<void> produce(async::mpsc::Sender<std::uint64_t> tx, int n) {
  for (int i = 0; i < n; ++i) {
    auto r = co_await tx.send(static_cast<std::uint64_t>(i));
    if (!r) co_return;
  }
}

asio::awaitable<std::uint64_t> mpsc_round(int producers) {
  auto [tx, rx] = async::mpsc::channel<std::uint64_t>(1024);
  std::vector<async::Task<void>> tasks;
  for (int i = 0; i < producers; ++i) tasks.push_back(async::spawn(produce(tx, kMpscMessages / producers)));
  { auto drop = std::move(tx); }
  // The loop below stops once no sender is left. The round's own was dropped just above, so the
  // last producer to finish ends it.
  std::uint64_t count = 0;
  while (auto v = co_await rx.recv()) ++count;
  // Joining has to follow the draining: with 1024 slots for 65,536 messages, the producers would
  // otherwise wait for room that nobody makes.
  for (auto& t : tasks) (void)co_await t.join();
  co_return count;
}

void BM_Mpsc(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto r = rt().block_on(mpsc_round(producers));
    if (!r) state.SkipWithError("round failed");
  }
  const auto delivered = static_cast<double>(state.iterations()) * kMpscMessages;
  state.counters["msgs_per_s"] = benchmark::Counter(delivered, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
}
BENCHMARK(BM_Mpsc)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// About 2 ms of arithmetic that holds its thread throughout.
std::uint64_t busy_work(std::uint64_t seed) {
  // A zero state would stay zero through the shifts and xors, so the low bit is forced on: seed 2
  // starts at 3.
  std::uint64_t x = seed | 1;
  for (int i = 0; i < 4'000'000; ++i) {
    // Each pass needs the x of the pass before, so the loop cannot be split up or skipped ahead.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  return x;
}

// Has no suspension point, so it keeps its worker until the arithmetic is done.
asio::awaitable<std::uint64_t> cpu_task(std::uint64_t seed) { co_return busy_work(seed); }

asio::awaitable<std::uint64_t> cpu_round(int tasks) {
  std::vector<async::Task<std::uint64_t>> running;
  for (int i = 0; i < tasks; ++i) running.push_back(async::spawn(cpu_task(static_cast<std::uint64_t>(i) + 1)));
  std::uint64_t mix = 0;
  // Joined in spawn order, so the round lasts as long as its slowest task; the results are folded
  // together so that the work is used.
  for (auto& t : running) {
    auto r = co_await t.join();
    if (r) mix ^= *r;
  }
  co_return mix;
}

// One task, then one for each of the other seven workers, spawned at once from a task: with the
// work spread, the round of seven takes about as long as the round of one.
void BM_CpuTasks(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto r = rt().block_on(cpu_round(tasks));
    if (!r) state.SkipWithError("round failed");
    else benchmark::DoNotOptimize(*r);
  }
  // Counts rounds, not tasks, so that main can divide the two rates to compare round times.
  state.counters["rounds_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpuTasks)->Arg(1)->Arg(7)->UseRealTime()->Unit(benchmark::kMillisecond);

// Collects each run's rate for the summary line.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Plain output, so the summary line stands alone at the end.
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}
  // The library has already divided rate counters by the elapsed time when a reporter sees them,
  // so the value is stored as it is. A run with neither counter records nothing.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      for (const char* counter : {"msgs_per_s", "rounds_per_s"}) {
        auto it = run.counters.find(counter);
        if (it != run.counters.end()) record(run.benchmark_name(), it->second.value);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A benchmark that did not run, for instance one filtered out on the command line, reads as 0.
  // The scaling to millions cancels out in the ratio below.
  auto rate = [](const char* name) {
    std::lock_guard lock(g_mu);
    auto it = g_rates.find(name);
    return it == g_rates.end() ? 0.0 : it->second / 1e6;
  };
  std::printf(
      "messages per second (millions): broadcast 1 receiver %.2f, broadcast 8 receivers %.2f, "
      "mpsc 1 producer %.2f, mpsc 8 producers %.2f\n",
      rate("BM_Broadcast/1/real_time"), rate("BM_Broadcast/8/real_time"), rate("BM_Mpsc/1/real_time"),
      rate("BM_Mpsc/8/real_time"));
  // The names must match those the library builds from function, argument and time mode. At 500
  // rounds per second for one task and 400 for seven, the ratio is 1.25: seven take a quarter
  // longer.
  const double one = rate("BM_CpuTasks/1/real_time"), seven = rate("BM_CpuTasks/7/real_time");
  std::printf("7 CPU-bound tasks spawned from a task on 8 workers take %.2fx the time of one (1.00: fully spread)\n",
              seven > 0 ? one / seven : 0.0);
  return 0;
}
