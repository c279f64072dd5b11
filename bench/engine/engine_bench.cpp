// 1,000 fetches over 32 connections to a loopback TLS server: the HTTP engine (its TLS process
// over the socket pair, fetch_batch with 32 in flight, at most 32 connections and one request per
// connection at a time; like the browser it takes a free kept connection before opening another)
// beside a libcurl multi program doing the same (32 transfers in flight, 32 connections kept
// alive, no multiplexing), in turns in one run, for HTTP/2 and HTTP/1.1. Prints each run's
// rate, the connections the server saw, the load average, the ratios and one goal line.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "engine/http_engine.hpp"
#include "support/tls_server.hpp"
#include "support/command_output.hpp"

namespace {

using namespace brindlecrest;
using Clock = std::chrono::steady_clock;

// Five rounds make the median a real middle value: index 5 / 2 = 2 of the sorted rates, with two
// on either side.
constexpr int kFetches = 1000;
constexpr int kConnections = 32;
constexpr int kRounds = 5;

// One client's result for one round. Both runners fill it the same way, so main can compare them
// field by field.
struct Run {
  double seconds = 0;
  int ok = 0;
  // The rise in the server's own count during the run, not its running total.
  std::size_t connections = 0;
  // Stays empty unless a fetch is recorded as failed; later failures don't replace the first text.
  std::string first_error;
  // Only fetches answered with 200 count, so failures lower the rate: 990 good ones in 0.5 s give
  // 1980, not 2000.
  double rate() const { return ok / seconds; }
};

// Builds a new engine on the shared runtime, warms it up, then times a single batch. Requests are
// prepared before the clock starts, so building URLs isn't charged to the engine.
Run run_engine(core::async::Runtime& rt, testing::TlsTestServer& server, int round) {
  engine::EngineOptions options;
  options.ca_file = server.ca_file();
  options.max_connections_per_host = kConnections;
  options.max_streams_per_connection = 1;
  engine::BrowserEngine eng(options, nullptr, rt.executor());
  engine::EngineProfile profile;
  profile.profile_id = "bench-" + std::to_string(round);  // fresh connections each round
  std::vector<engine::FetchRequest> requests(kFetches);
  for (int i = 0; i < kFetches; ++i) {
    requests[static_cast<std::size_t>(i)].url = server.url("127.0.0.1", "/item/" + std::to_string(i));
    requests[static_cast<std::size_t>(i)].timeout_ms = 30'000;
  }
  // The TLS process starts outside the timed part, as it does once per application run.
  (void)rt.block_on(eng.fetch(engine::EngineProfile{}, engine::FetchRequest{server.url("127.0.0.1", "/warm")}));
  // Read after the warm-up fetch, so that a connection it opened isn't counted in the round.
  const std::size_t before = server.connections();
  const auto t0 = Clock::now();
  auto results = rt.block_on(eng.fetch_batch(profile, std::move(requests), engine::BatchOptions{kConnections}));
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.connections = server.connections() - before;
  if (results)
    for (auto& f : *results) {
      // An entry may hold an error instead of a response, so it is tested before its status is
      // read.
      if (f && f->status == 200) ++r.ok;
      else if (r.first_error.empty()) r.first_error = f ? "HTTP " + std::to_string(f->status) : f.error().display();
    }
  return r;
}

// Returning the full size tells libcurl the bytes were taken; any other count would abort the
// transfer with a write error.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// Drives all transfers from this one thread, reusing 32 easy handles: 32 starts up front, then one
// per completion for the remaining 968.
Run run_curl(testing::TlsTestServer& server, bool h2) {
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(kConnections));
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(kConnections));
  const std::string ca = server.ca_file().string();
  int next = 0;
  int in_flight = 0;
  auto start = [&](CURL* e) {
    // libcurl copies the URL string, so this local may go when the lambda returns.
    const std::string url = server.url("127.0.0.1", "/item/" + std::to_string(next++));
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_multi_add_handle(multi, e);
    ++in_flight;
  };
  std::vector<CURL*> handles;
  for (int i = 0; i < kConnections; ++i) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, h2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 0L);
    handles.push_back(e);
  }
  const std::size_t before = server.connections();
  const auto t0 = Clock::now();
  for (CURL* e : handles) start(e);
  Run r;
  int running = 0;
  do {
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      // The handle and the result are read from the message before the handle is removed, because
      // removal invalidates the message.
      CURL* e = m->easy_handle;
      long code = 0;
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
      --in_flight;
      if (m->data.result == CURLE_OK && code == 200) ++r.ok;
      else if (r.first_error.empty()) r.first_error = curl_easy_strerror(m->data.result);
      // A handle must leave the multi before it can be added again. Its connection stays in the
      // multi's cache, ready for the next fetch.
      curl_multi_remove_handle(multi, e);
      if (next < kFetches) start(e);
    }
    // Wakes on socket activity or after 100 ms at the latest; skipped once nothing is in flight,
    // so the last completion adds no wait to the time.
    if (in_flight > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  } while (in_flight > 0);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.connections = server.connections() - before;
  // By now each handle has been removed from the multi, so the easy handles can be freed first and
  // the multi last, outside the timed part.
  for (CURL* e : handles) curl_easy_cleanup(e);
  curl_multi_cleanup(multi);
  return r;
}

// Takes a copy because it sorts. The vector must not be empty; an even count yields the upper of
// the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // Done before the runtime starts its threads, as libcurl's global set-up isn't thread-safe in
  // every build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  core::async::Runtime rt(core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2, .name = "engine-bench"});
  std::printf("engine bench: %d fetches over %d connections, 1 KiB bodies, %d rounds each, taking turns\n", kFetches,
              kConnections, kRounds);
  // The handler captures this by reference, so it must outlive both servers.
  const std::string body(1024, 'b');
  double h2_ratio = 0;
  for (const bool h2 : {true, false}) {
    testing::TlsTestServer server({.alpn = h2 ? std::vector<std::string>{"h2", "http/1.1"} : std::vector<std::string>{"http/1.1"},
                                   .handler = [&](const testing::TlsServerRequest&) {
                                     return testing::TlsServerResponse{.body = body};
                                   }});
    const char* proto = h2 ? "h2" : "http/1.1";
    std::vector<double> ours, theirs;
    for (int round = 0; round < kRounds; ++round) {
      const Run e = run_engine(rt, server, round);
      const Run c = run_curl(server, h2);
      std::printf("  %-8s round %d: engine %7.0f fetches/s (%d ok, %zu connections)  curl %7.0f fetches/s (%d ok, %zu "
                  "connections)  load %s\n",
                  proto, round + 1, e.rate(), e.ok, e.connections, c.rate(), c.ok, c.connections, brindlecrest::testing::load_average().c_str());
      for (const Run* x : {&e, &c})
        if (!x->first_error.empty())
          std::printf("    %s's first failure: %s\n", x == &e ? "engine" : "curl", x->first_error.c_str());
      ours.push_back(e.rate());
      theirs.push_back(c.rate());
    }
    // A ratio of medians, so one round disturbed by other load can't shift it much.
    const double ratio = median(ours) / median(theirs);
    std::printf("  %-8s median: engine %.0f fetches/s, curl %.0f fetches/s, ratio %.2fx\n", proto, median(ours),
                median(theirs), ratio);
    if (h2) h2_ratio = ratio;
    std::printf("goal engine rate vs curl, %s, %d connections: %.2fx (goal >= 1.0) %s\n", proto, kConnections, ratio,
                ratio >= 1.0 ? "met" : "MISSED");
  }
  std::printf("engine/curl fetch rate over HTTP/2: %.2fx\n", h2_ratio);
  curl_global_cleanup();
  // A missed goal still exits with 0; the outcome is only in the printed lines.
  return 0;
}
