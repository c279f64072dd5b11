// get_browser_runtime_info as the front end calls it: over the headless bridge of a real back
// end started on the browser the tests use, the first call (which may ask the browser for its
// version) and then 200 calls one after another, mean and p99. Beside it, the same 200 calls of
// a no-argument command that touches nothing (the bridge's own cost). Goal: a call within 1 ms
// (mean of the 200). BENCH_RUNTIME_INFO_SEARCH=1 leaves the browser to the back end's search.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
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

struct App {
  pid_t pid = -1;
  std::string address;
  App(const fs::path& data, const fs::path& chrome) {
    const std::string out_path = (data / "stdout.txt").string();
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a bench that dies takes its back end along
      const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (!std::getenv("BENCH_RUNTIME_INFO_SEARCH")) ::setenv("BRINDLECREST_CHROME_BIN", chrome.c_str(), 1);
      ::setenv("DISPLAY", "", 1);
      ::setenv("NO_COLOR", "1", 1);
      const std::string d = data.string();
      ::execl(kExe, kExe, "--headless", "--data-dir", d.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The back end announces its address on its output, which has no event to wait on here.
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until && address.empty()) {
      std::ifstream in(out_path);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      const auto at = text.find("http://127.0.0.1:");
      const auto end = at == std::string::npos ? at : text.find_first_of("\r\n", at);
      if (end != std::string::npos) address = text.substr(at, end - at);
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~App() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st = 0;
      ::waitpid(pid, &st, 0);
    }
  }
};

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
  App app(data, *chrome);
  if (app.address.empty()) {
    std::puts("the application did not start");
    return 1;
  }
  const auto port = desktop::testing::port_of(app.address);
  auto client = desktop::testing::BridgeClient::connect(
      {port, "/bridge?token=" + desktop::testing::token_of(app.address), "http://127.0.0.1:" + std::to_string(port),
       std::chrono::milliseconds(60000)});
  if (!client) {
    std::puts("bridge refused the connection");
    return 1;
  }
  std::uint64_t id = 1;
  const auto timed = [&](const char* command, std::vector<double>& t) -> std::optional<core::json::Value> {
    const auto start = Clock::now();
    auto reply = (*client)->invoke(id++, command, "{}");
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
