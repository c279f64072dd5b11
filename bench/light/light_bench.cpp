// 200 documentation pages served on loopback with kept connections, fetched through a light
// profile over the headless bridge of a real back end (batch_navigate, one profile per call), one
// call at a time and 8 in flight; beside it, in the same process on the same pages and the same
// number of rounds, libcurl on kept connections (one handle in turn, then a multi handle with 8
// transfers in flight over 8 connections). Two page sets: 8 KB made-up pages, and the machine's
// own HTML documentation (/usr/share/doc, pages under 1 MB, 58 KB on average here). Rounds
// alternate; medians are printed, with the back end's light-navigation stage lines (medians per
// stage) and the load average. Goals: ours within 1.2x curl's time at 1 and at 8 in flight.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/database_open.hpp"
#include "app/secrets.hpp"
#include "bridge_client_support.hpp"
#include "headless_app.hpp"
#include "browser/launch/identity.hpp"
#include "platform/app_paths.hpp"
#include "storage/profile_repo.hpp"
#include "storage/settings_repo.hpp"
#include "support/chromium.hpp"
#include "support/command_output.hpp"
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
constexpr int kPages = 200;
constexpr int kRounds = 5;  // BENCH_LIGHT_ROUNDS=N runs N (to profile the back end meanwhile)
constexpr int kInFlight = 8;
constexpr double kGoal = 1.2;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<std::string> made_up_pages() {
  std::string page;
  for (int i = 0; i < 8 * 1024 / 64; ++i) page += "<p>Documentation line of sixty-four characters, give or take.</p>\n";
  return {"<!doctype html><html><head><title>Docs</title></head><body>\n" + page + "</body></html>\n"};
}

// The HTML pages the machine's packages installed, in path order; empty when there are too few.
std::vector<std::string> installed_documentation() {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr/share/doc", fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".html" && it->file_size(ec) < (std::size_t{1} << 20))
      paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  if (paths.size() > static_cast<std::size_t>(kPages)) paths.resize(kPages);
  std::vector<std::string> pages;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    pages.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  if (pages.size() < 20) pages.clear();
  return pages;
}

// HTTP/1.1 with kept connections, a thread per connection; page-N.html answers page N of the set
// (taken in turn when the set is shorter than the run).
class KeptServer {
 public:
  explicit KeptServer(std::vector<std::string> pages) : pages_(std::move(pages)) {
    for (const auto& page : pages_) {
      bytes_ += page.size();
      replies_.push_back(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n\r\n{}",
                                     page.size(), page));
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 128);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepting_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++connections_;
        std::lock_guard lock(mu_);
        threads_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~KeptServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accepting_.join();
    std::lock_guard lock(mu_);
    for (int c : open_) ::shutdown(c, SHUT_RDWR);
    for (auto& t : threads_) t.join();
  }
  int port() const { return port_; }
  int connections() const { return connections_; }
  std::size_t average_bytes() const { return bytes_ / pages_.size(); }
  std::string url(int i) const { return fmt::format("http://127.0.0.1:{}/docs/page-{}.html", port_, i); }

 private:
  void serve(int c) {
    {
      std::lock_guard lock(mu_);
      open_.push_back(c);
    }
    std::string in;
    char buf[4096];
    for (;;) {
      const auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) {
        const auto n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      const auto& reply = replies_[page_of(in.substr(0, end)) % replies_.size()];
      in.erase(0, end + 4);
      if (::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
    }
    ::close(c);
  }
  static std::size_t page_of(const std::string& head) {
    const auto at = head.find("/page-");
    return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 6, nullptr, 10);
  }
  std::vector<std::string> pages_;
  std::vector<std::string> replies_;
  std::size_t bytes_ = 0;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread accepting_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::vector<int> open_;
};

using App = bench::HeadlessApp;

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

CURL* easy_for(const std::string& url) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  return h;
}

double curl_one_at_a_time(const KeptServer& site) {
  CURL* h = easy_for(site.url(0));
  (void)curl_easy_perform(h);  // the connection is made before the clock starts, as ours is
  const auto start = Clock::now();
  for (int i = 0; i < kPages; ++i) {
    curl_easy_setopt(h, CURLOPT_URL, site.url(i).c_str());
    if (curl_easy_perform(h) != CURLE_OK) std::printf("curl failed on page %d\n", i);
  }
  const double t = ms(Clock::now() - start);
  curl_easy_cleanup(h);
  return t;
}

double curl_in_flight(const KeptServer& site) {
  CURLM* m = curl_multi_init();
  int queued = 0;
  curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(kInFlight));
  std::vector<CURL*> handles;
  for (int i = 0; i < kInFlight; ++i) handles.push_back(easy_for(site.url(i)));
  // One warm-up transfer per handle opens the 8 kept connections.
  for (auto* h : handles) curl_multi_add_handle(m, h);
  for (int running = 1; running;) {
    curl_multi_perform(m, &running);
    if (running) curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  for (CURLMsg* msg; (msg = curl_multi_info_read(m, &queued)) != nullptr;) curl_multi_remove_handle(m, msg->easy_handle);
  const auto start = Clock::now();
  int next = 0, done = 0;
  for (auto* h : handles) {
    curl_easy_setopt(h, CURLOPT_URL, site.url(next++).c_str());
    curl_multi_add_handle(m, h);
  }
  while (done < kPages) {
    int running = 0;
    curl_multi_perform(m, &running);
    for (CURLMsg* msg; (msg = curl_multi_info_read(m, &queued)) != nullptr;) {
      if (msg->msg != CURLMSG_DONE) continue;
      if (msg->data.result != CURLE_OK) std::printf("curl failed: %s\n", curl_easy_strerror(msg->data.result));
      ++done;
      CURL* h = msg->easy_handle;
      curl_multi_remove_handle(m, h);
      if (next < kPages) {
        curl_easy_setopt(h, CURLOPT_URL, site.url(next++).c_str());
        curl_multi_add_handle(m, h);
      }
    }
    if (done < kPages) curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  const double t = ms(Clock::now() - start);
  for (auto* h : handles) curl_easy_cleanup(h);
  curl_multi_cleanup(m);
  return t;
}

bool reply_ok(const std::string& frame, std::uint64_t* id) {
  auto v = core::json::parse(frame);
  if (!v || v->get_string("kind") != "reply") return false;
  const auto* i = v->find("id");
  if (i == nullptr || !i->is_u64()) return false;
  *id = i->u64_value();
  const auto* data = v->find("data");
  const auto* failed = data ? data->find("failed") : nullptr;
  if (v->get_bool("ok") != true || (failed && failed->is_array() && !failed->array_items().empty())) {
    std::printf("a navigation failed: %s\n", frame.c_str());
  }
  return true;
}

std::string navigate_args(const KeptServer& site, int i) {
  return R"({"profileIds":["light"],"url":")" + site.url(i) + R"("})";
}

// Keeps `in_flight` batch_navigate calls out until every page is answered.
double ours(desktop::testing::BridgeClient& client, const KeptServer& site, int in_flight, std::uint64_t& id) {
  const auto start = Clock::now();
  int next = 0, done = 0;
  const std::uint64_t base = id;
  const auto send_next = [&] {
    client.send(desktop::testing::BridgeClient::invoke_frame(id++, "batch_navigate", navigate_args(site, next++)));
  };
  while (next < std::min(in_flight, kPages)) send_next();
  while (done < kPages) {
    auto frame = client.read();
    if (!frame) {
      std::printf("lost a reply after %d of %d\n", done, kPages);
      std::exit(1);
    }
    std::uint64_t got = 0;
    if (!reply_ok(*frame, &got) || got < base) continue;
    ++done;
    if (next < kPages) send_next();
  }
  return ms(Clock::now() - start);
}

std::size_t stage_lines(const fs::path& app_output) {
  std::ifstream in(app_output);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find("Light navigation stage timings") != std::string::npos;
  return n;
}

// The medians of the "..._ms=N" fields of the back end's navigation stage lines, timed runs only.
void print_stage_medians(const fs::path& app_output, std::size_t skip, std::size_t upto) {
  static constexpr const char* kLines[] = {"Batch navigation stage timings", "Light navigation stage timings"};
  std::ifstream in(app_output);
  std::vector<std::pair<std::string, std::vector<double>>> fields[std::size(kLines)];
  std::size_t seen[std::size(kLines)] = {};
  for (std::string line; std::getline(in, line);) {
    for (std::size_t k = 0; k < std::size(kLines); ++k) {
      if (line.find(kLines[k]) == std::string::npos) continue;
      const auto at_line = seen[k]++;
      if (at_line < skip || at_line >= upto) continue;
      for (std::size_t at = line.find("_ms="); at != std::string::npos; at = line.find("_ms=", at + 4)) {
        auto begin = line.rfind(' ', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        const std::string key = line.substr(begin, at + 3 - begin);
        const double value = std::strtod(line.c_str() + at + 4, nullptr);
        auto it = std::find_if(fields[k].begin(), fields[k].end(), [&](const auto& f) { return f.first == key; });
        if (it == fields[k].end()) it = fields[k].insert(fields[k].end(), {key, {}});
        it->second.push_back(value);
      }
    }
  }
  for (std::size_t k = 0; k < std::size(kLines); ++k) {
    if (fields[k].empty()) {
      std::printf("stages: the back end printed no \"%s\" lines\n", kLines[k]);
      continue;
    }
    std::string out = fmt::format("stages {} (medians of {}, ms):", kLines[k], std::min(seen[k], upto) - skip);
    for (const auto& [key, values] : fields[k]) out += fmt::format(" {}={:.3f}", key, median(values));
    std::puts(out.c_str());
  }
}

bool goal(const char* what, double ours_ms, double curl_ms) {
  const double ratio = ours_ms / curl_ms;
  const bool met = ratio <= kGoal;
  std::printf("goal %s (ours %.1f ms / curl %.1f ms): %.2fx (goal <= %.1fx) %s\n", what, ours_ms, curl_ms, ratio, kGoal,
              met ? "met" : "MISSED");
  return met;
}

// One untimed pass each opens the kept connections and warms both sides; then alternating rounds.
bool measure(desktop::testing::BridgeClient& client, const KeptServer& site, const char* what, const fs::path& output,
             std::uint64_t& id) {
  (void)ours(client, site, kInFlight, id);
  (void)curl_in_flight(site);
  const std::size_t untimed = stage_lines(output);
  const std::string load_before = testing::load_average();
  std::vector<double> ours_one, ours_many, curl_one, curl_many;
  const int rounds = std::getenv("BENCH_LIGHT_ROUNDS") ? std::max(1, std::atoi(std::getenv("BENCH_LIGHT_ROUNDS"))) : kRounds;
  for (int r = 0; r < rounds; ++r) {
    ours_one.push_back(ours(client, site, 1, id));
    curl_one.push_back(curl_one_at_a_time(site));
    ours_many.push_back(ours(client, site, kInFlight, id));
    curl_many.push_back(curl_in_flight(site));
    std::printf("%s, round %d: one at a time ours %.1f ms, curl %.1f ms; %d in flight ours %.1f ms, curl %.1f ms\n", what,
                r + 1, ours_one.back(), curl_one.back(), kInFlight, ours_many.back(), curl_many.back());
  }
  std::printf("%s: %d pages of %zu bytes on average, %d rounds; load average before %s, after %s; the server saw %d connections\n",
              what, kPages, site.average_bytes(), rounds, load_before.c_str(), testing::load_average().c_str(),
              site.connections());
  print_stage_medians(output, untimed, stage_lines(output));
  bool met = goal(fmt::format("{} one at a time against curl", what).c_str(), median(ours_one), median(curl_one));
  met = goal(fmt::format("{} {} in flight against curl", what, kInFlight).c_str(), median(ours_many), median(curl_many)) && met;
  return met;
}

}  // namespace

int main() {
  const auto chrome = testing::chromium_binary();
  if (!chrome || kExe == nullptr) {
    std::puts("no chromium binary or no brindlecrest executable");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  KeptServer made_up(made_up_pages());
  std::optional<KeptServer> docs;
  if (auto pages = installed_documentation(); !pages.empty()) docs.emplace(std::move(pages));
  testing::TempDir temp;
  const fs::path data = temp / "data";
  fs::create_directories(data);
  {
    app::install_secret_codec();
    auto db = app::open_database(platform::AppPaths(data));
    if (!db) {
      std::printf("database: %s\n", db.error().display().c_str());
      return 1;
    }
    proto::AppSettings settings;
    settings.min_available_ram_mb = 0;
    settings.max_cpu_percent = 101.0f;
    (void)storage::SettingsRepository(*db).save_app_settings(settings);
    storage::ProfileRecord p;
    p.id = "light";
    p.name = "Light";
    p.fingerprint = browser::launch::generate_fingerprint(0x5eed'1197ULL, "Windows", 120);
    p.created_at = p.updated_at = 1;
    if (auto saved = storage::ProfileRepository(*db).save_profile(p); !saved) {
      std::printf("profile: %s\n", saved.error().display().c_str());
      return 1;
    }
  }
  App app(kExe, data, {.chrome = *chrome});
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
  auto started = client->invoke(id++, "start_profile",
                                   R"({"profileId":"light","mode":"light","customUrl":")" + made_up.url(0) + R"("})");
  if (!started || started->get_bool("ok") != true) {
    std::string shown;
    if (started) core::json::append_compact(shown, *started);
    std::printf("the light profile did not start: %s\n", shown.c_str());
    return 1;
  }
  const fs::path output = app.output();
  bool met = measure(*client, made_up, "200 light pages", output, id);
  if (docs) {
    met = measure(*client, *docs, "200 documentation pages", output, id) && met;
  } else {
    std::puts("goal 200 documentation pages: not measured (fewer than 20 HTML pages under /usr/share/doc) MISSED");
    met = false;
  }
  (void)client->invoke(id++, "stop_profile", R"({"profileId":"light"})");
  curl_global_cleanup();
  return met ? 0 : 2;
}
