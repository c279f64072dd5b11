// 200 saved proxies tested with test_saved_proxies through the dispatcher (the library read from
// SQLite, each proxy tested through to a loopback geo-IP service, the results stored), beside a
// shell loop of `curl -p -x` over the same 200 proxies with the same concurrency (xargs -P), in
// turns in one run. The proxies are loopback HTTP and SOCKS5 proxies with credentials that wait
// 50 ms before each answer of their handshake. Prints each run's rate, the load average, the
// ratio of the medians and one goal line.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/secrets.hpp"
#include "call_support.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "support/command_output.hpp"
#include "support/fake_proxy.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

using namespace brindlecrest;
using Clock = std::chrono::steady_clock;
using testing::FakeProxy;

namespace {

constexpr int kProxies = 200;
constexpr int kConcurrency = 32;
constexpr int kRounds = 5;
constexpr auto kDelay = std::chrono::milliseconds(50);

struct Run {
  double seconds = 0;
  int alive = 0;
  double rate() const { return kProxies / seconds; }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string user_of(int i) { return "user" + std::to_string(i); }
std::string pass_of(int i) { return "pw" + std::to_string(i); }

Run run_ours(desktop::ipc::Dispatcher& dispatcher) {
  desktop::testing::Answers answers;
  const auto t0 = Clock::now();
  dispatcher.invoke(answers.call("test_saved_proxies", R"({"ids":[]})"));
  answers.wait_for(1);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  auto reply = core::json::parse(answers.only().json);
  if (reply && reply->is_array())
    for (const auto& e : reply->array_items())
      if (e["last_test"].get_bool("is_alive") == true) ++r.alive;
  return r;
}

Run run_curl(const std::string& list_file, const std::string& url) {
  // One curl process per proxy, as a shell script would run them, 32 at a time.
  const std::string command =
      fmt::format("xargs -P {} -I{{}} curl -s -p -o /dev/null --max-time 10 -w '%{{http_code}}\\n' -x {{}} {} < {}",
                  kConcurrency, url, list_file);
  const auto t0 = Clock::now();
  const auto printed = testing::command_output(command);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::size_t at = 0;
  while (printed && at < printed->size()) {
    auto end = printed->find('\n', at);
    if (end == std::string::npos) end = printed->size();
    if (printed->compare(at, 3, "200") == 0) ++r.alive;
    at = end + 1;
  }
  return r;
}

}  // namespace

int main() {
  (void)app::install_secret_codec();
  testing::LoopbackHttpServer geo([](const std::string&) {
    return testing::LoopbackHttpServer::Response{
        .body = R"({"ip":"203.0.113.7","country":"JP","city":"Osaka","timezone":"Asia/Tokyo","org":"AS2516 KDDI"})",
        .content_type = "application/json"};
  });
  // A name only the proxies resolve, as a public service's would be.
  const std::string url = "http://geo.test:" + std::to_string(geo.port()) + "/json";
  ::setenv("BRINDLECREST_GEOIP_URL", url.c_str(), 1);
  ::setenv("BRINDLECREST_PROXY_TEST_CONCURRENCY", std::to_string(kConcurrency).c_str(), 1);

  std::vector<std::unique_ptr<FakeProxy>> proxies;
  for (int i = 0; i < kProxies; ++i) {
    const auto kind = i % 2 ? FakeProxy::Kind::Socks5 : FakeProxy::Kind::Http;
    proxies.push_back(std::make_unique<FakeProxy>(kind, user_of(i), pass_of(i), FakeProxy::Behaviour::Serve, kDelay));
  }

  testing::TempDir dir;
  auto created = desktop::AppState::create(dir.path());
  if (!created) {
    std::fprintf(stderr, "state: %s\n", created.error().display().c_str());
    return 1;
  }
  core::async::Runtime runtime({.worker_threads = 4, .blocking_threads = 4});
  desktop::ipc::Dispatcher dispatcher(desktop::commands::command_table(),
                                      desktop::ipc::CommandContext{desktop::shared_services(*created), nullptr, "main", &runtime});

  std::string entries = "[";
  std::ofstream list(dir.path() / "proxies.txt");
  for (int i = 0; i < kProxies; ++i) {
    const bool socks = i % 2;
    const auto port = proxies[static_cast<std::size_t>(i)]->port();
    entries += fmt::format(R"({}{{"proxy":{{"protocol":"{}","host":"127.0.0.1","port":{},"username":"{}","password":"{}"}}}})",
                           i ? "," : "", socks ? "socks5" : "http", port, user_of(i), pass_of(i));
    list << (socks ? "socks5h" : "http") << "://" << user_of(i) << ":" << pass_of(i) << "@127.0.0.1:" << port << "\n";
  }
  entries += "]";
  list.close();
  {
    desktop::testing::Answers saved;
    dispatcher.invoke(saved.call("save_proxies", R"({"entries":)" + entries + "}"));
    saved.wait_for(1);
    auto reply = core::json::parse(saved.only().json);
    const std::size_t n = reply && reply->find("saved") ? (*reply)["saved"].size() : 0;
    if (n != kProxies) {
      std::fprintf(stderr, "saved %zu of %d: %s\n", n, kProxies, saved.only().json.substr(0, 300).c_str());
      return 1;
    }
  }

  std::printf("%d saved proxies (half HTTP, half SOCKS5, all with credentials; %lld ms before each handshake "
              "answer), %d at a time, %d rounds each, in turns\n",
              kProxies, static_cast<long long>(kDelay.count()), kConcurrency, kRounds);
  std::printf("load average before: %s\n", testing::load_average().c_str());
  std::vector<double> ours, curls;
  bool all_alive = true;
  for (int round = 0; round < kRounds; ++round) {
    const Run a = run_ours(dispatcher);
    const Run b = run_curl((dir.path() / "proxies.txt").string(), url);
    ours.push_back(a.rate());
    curls.push_back(b.rate());
    all_alive = all_alive && a.alive == kProxies && b.alive == kProxies;
    std::printf("round %d: test_saved_proxies %.3f s (%.0f proxies/s, %d alive)  curl -x loop %.3f s (%.0f proxies/s, "
                "%d alive)  load %s\n",
                round + 1, a.seconds, a.rate(), a.alive, b.seconds, b.rate(), b.alive, testing::load_average().c_str());
  }
  runtime.shutdown();
  const double ratio = median(ours) / median(curls);
  std::printf("median: test_saved_proxies %.0f proxies/s, curl -x loop %.0f proxies/s\n", median(ours), median(curls));
  if (!all_alive) std::printf("warning: not every proxy answered in every round\n");
  std::printf("goal saved-proxy test rate vs curl -x loop: %.2fx (goal >= 1.0x) %s\n", ratio,
              ratio >= 1.0 && all_alive ? "met" : "MISSED");
  return 0;
}
