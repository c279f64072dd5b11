// get_browser_runtime_info as the front end calls it: over the headless bridge of a real back
// end started on the browser the tests use, the first call (which may ask the browser for its
// version) and then 200 calls one after another, mean and p99. Beside it, the same 200 calls of
// a no-argument command that touches nothing (the bridge's own cost). Goal: a call within 1 ms
// (mean of the 200). BENCH_RUNTIME_INFO_SEARCH=1 leaves the browser to the back end's search.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_client_support.hpp"
#include "headless_app.hpp"
#include "support/chromium.hpp"
#include "support/temp_dir.hpp"

using namespace brindlecrest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

#ifdef BC_DESKTOP_EXE
constexpr const char* kExe = BC_DESKTOP_EXE;
#else
constexpr const char* kExe = nullptr;
#endif
constexpr int kCalls = 200;

using App = bench::HeadlessApp;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  const auto chrome = testing::chromium_binary();
  if (!chrome || kExe == nullptr) {
    std::puts("no chromium binary or no brindlecrest executable");
    std::puts("goal get_browser_runtime_info per call: not measured (goal <= 1 ms) MISSED");
    return 1;
  }
  testing::TempDir temp;
  const fs::path data = temp / "data";
  fs::create_directories(data);
  App app(kExe, data, {.chrome = std::getenv("BENCH_RUNTIME_INFO_SEARCH") ? std::nullopt : std::optional(*chrome)});
  if (!app.started()) {
    std::puts("the application did not start");
    return 1;
  }
  auto client = app.connect();
  if (!client) {
    std::puts("bridge refused the connection");
    return 1;
  }
  std::uint64_t id = 1;
  const auto timed = [&](const char* command, std::vector<double>& t) -> std::optional<core::json::Value> {
    const auto start = Clock::now();
    auto reply = client->invoke(id++, command, "{}");
    t.push_back(ms(Clock::now() - start));
    return reply;
  };
  std::vector<double> first, info, floor;
  const auto answer = timed("get_browser_runtime_info", first);
  if (!answer) {
    std::puts("no reply");
    return 1;
  }
  std::string shown;
  core::json::append_compact(shown, *answer);
  std::printf("first call: %.1f ms, reply %s\n", first[0], shown.c_str());
  for (int i = 0; i < kCalls; ++i) {
    (void)timed("get_browser_runtime_info", info);
    (void)timed("get_telemetry_consent", floor);
  }
  const auto report = [](const char* what, std::vector<double> t) {
    double sum = 0;
    for (double x : t) sum += x;
    std::sort(t.begin(), t.end());
    std::printf("%-24s %d calls: %.1f ms, mean %.3f ms, p50 %.3f ms, p99 %.3f ms\n", what, kCalls, sum,
                sum / kCalls, t[kCalls / 2], t[kCalls * 99 / 100]);
    return sum / kCalls;
  };
  const double mean = report("get_browser_runtime_info", info);
  (void)report("get_telemetry_consent", floor);
  std::printf("goal get_browser_runtime_info over the bridge (mean of %d): %.3f ms (goal <= 1 ms) %s\n", kCalls, mean,
              mean <= 1 ? "met" : "MISSED");
  return mean <= 1 ? 0 : 2;
}
