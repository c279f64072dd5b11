// Eight front ends import 10,000 rows each at the same moment, every call as large as the bridge
// takes, through `brindlecrest --headless`, while the tool server (`brindlecrest-mcp`, a process
// of its own on the same database) saves profiles one after another. First one import alone, as
// the peer figure of the same run; then the eight at once. Printed: how long each took, what each
// answered, the tool server's saves and its slowest one, and the back end's resident memory at its
// peak above the idle back end.
//
// Goals: every one of the eight imports stores all its rows, no call answers Internal, every save
// of the tool server is stored, and the peak stays within 1 GB above the idle back end.
//
// BENCH_BRINDLECREST names another build of the application; BENCH_IMPORT_CLIENTS and
// BENCH_IMPORT_ROWS change the load.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "desktop/dto/wire.hpp"
#include "headless_app.hpp"
#include "support/temp_dir.hpp"
#include "tool_server_child.hpp"

using namespace brindlecrest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace json = core::json;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// The rows of front end `client`, each padded with notes so that the call fills `frame_bytes`.
std::string import_frame(std::uint64_t id, int client, int rows, std::size_t frame_bytes) {
  std::string cookies = "[";
  for (int c = 0; c < 14; ++c)
    cookies += fmt::format(R"({}{{"name":"c{}","value":"{}","domain":".shop{}.example","path":"/","secure":true}})",
                           c ? "," : "", c, std::string(60, static_cast<char>('a' + c)), c);
  cookies += "]";
  const std::string cookie_cell = json_text(cookies);
  const auto row = [&](int i, const std::string& notes) {
    return fmt::format(
        R"({{"name":"Front {} row {:05}","group_name":"import-{}","proxy_str":"user{}:pass{}@10.{}.{}.{}:8080",)"
        R"("user_agent":"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) )"
        R"(Chrome/124.0.0.0 Safari/537.36","tags":"bench; import","notes":{},"cookie_json":{}}})",
        client, i, client, i, i, client, i % 250, 1 + i % 250, json_text(notes), cookie_cell);
  };
  const auto build = [&](std::size_t pad) {
    const std::string notes(pad, 'n');
    std::string list = "[";
    for (int i = 0; i < rows; ++i) {
      if (i) list += ',';
      list += row(i, notes);
    }
    list += "]";
    return desktop::testing::BridgeClient::invoke_frame(id, "batch_import_profiles", R"({"rows":)" + list + "}");
  };
  const std::size_t base = build(0).size();
  const std::size_t target = frame_bytes - 4096;
  return build(base < target ? std::min<std::size_t>(9000, (target - base) / static_cast<std::size_t>(rows)) : 0);
}

struct Outcome {
  bool ok = false;
  std::string code;  // of an error
  std::string details;
  std::uint64_t imported = 0;
  double took_ms = 0;
};

Outcome import_on(const bench::HeadlessApp& app, const std::string& frame) {
  Outcome out;
  auto client = app.connect(std::chrono::minutes(5));
  if (!client) {
    out.details = "the bridge refused the connection";
    return out;
  }
  const auto start = Clock::now();
  client->send(frame);
  for (;;) {
    auto text = client->read();
    if (!text) {
      out.details = "no reply";
      break;
    }
    auto v = json::parse(*text);
    if (!v || v->get_string("kind") != "reply") continue;
    out.ok = v->get_bool("ok").value_or(false);
    if (out.ok) out.imported = (*v)["data"].get_u64("total_imported").value_or(0);
    else {
      out.code = (*v)["error"].get_string("code").value_or("");
      out.details = (*v)["error"].get_string("details").value_or("").substr(0, 200);
    }
    break;
  }
  out.took_ms = ms(Clock::now() - start);
  return out;
}

// brindlecrest-mcp on the data folder, saving one profile after another until told to stop.
class ToolServer {
 public:
  explicit ToolServer(const fs::path& data) {
    const auto child = bench::start_tool_server(BC_MCP_SERVER, data);
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
  }
  ~ToolServer() {
    ::close(in_);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    ::close(out_);
  }

  // One request and its reply line (empty when the server ended).
  std::string request(const std::string& line) {
    const std::string all = line + "\n";
    for (std::size_t done = 0; done < all.size();) {
      const ssize_t n = ::write(in_, all.data() + done, all.size() - done);
      if (n <= 0) return {};
      done += static_cast<std::size_t>(n);
    }
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string reply = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return reply;
      }
      char buf[1 << 14];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return {};
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  bool initialize() {
    return !request(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})").empty();
  }

  // Saves profiles until `stop`; the failures' texts.
  struct Saves {
    int stored = 0;
    std::vector<std::string> failures;
    double slowest_ms = 0;
  };
  Saves save_until(const std::atomic<bool>& stop) {
    Saves out;
    for (int n = 1; !stop.load(); ++n) {
      const auto start = Clock::now();
      const std::string reply = request(fmt::format(
          R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"brindlecrest_profile_create",)"
          R"("arguments":{{"id":"assistant-{}","name":"Assistant {}"}}}}}})",
          n, n, n));
      out.slowest_ms = std::max(out.slowest_ms, ms(Clock::now() - start));
      auto v = json::parse(reply);
      const json::Value* result = v ? v->find("result") : nullptr;
      if (result && result->get_bool("isError") != true) {
        ++out.stored;
      } else {
        std::string text = reply.empty() ? "the tool server ended" : reply.substr(0, 300);
        if (result)
          if (const auto* content = result->find("content"); content && content->is_array() && !content->array_items().empty())
            text = content->array_items()[0].get_string("text").value_or(text);
        out.failures.push_back(text);
      }
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
};

double status_mb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::strtod(line.c_str() + std::string_view(key).size(), nullptr) / 1024.0;
  return 0;
}

void goal(const std::string& what, const std::string& value, bool met, const std::string& limit) {
  std::printf("goal %s: %s (goal %s) %s\n", what.c_str(), value.c_str(), limit.c_str(), met ? "met" : "MISSED");
}

}  // namespace

int main() {
  const char* exe = bench::desktop_exe();
  if (!exe) {
    std::fprintf(stderr, "no desktop program: set BENCH_BRINDLECREST\n");
    return 1;
  }
  const int clients = bench::setting("BENCH_IMPORT_CLIENTS", 8);
  const int rows = bench::setting("BENCH_IMPORT_ROWS", 10000);
  brindlecrest::testing::TempDir temp;
  const fs::path data = temp.path() / "data";
  fs::create_directories(data);

  std::printf("building %d import calls of %d rows each...\n", clients + 1, rows);
  std::vector<std::string> frames;
  for (int c = 0; c <= clients; ++c) frames.push_back(import_frame(1, c, rows, desktop::dto::kMaxCallBytes));
  std::printf("each call: %.1f MB (the bound: %.1f MB)\n", static_cast<double>(frames[0].size()) / 1e6,
              static_cast<double>(desktop::dto::kMaxCallBytes) / 1e6);

  bench::HeadlessApp app(exe, data, {});
  if (!app.started()) {
    std::fprintf(stderr, "the back end did not start\n");
    return 1;
  }
  ToolServer tools(data);
  if (!tools.initialize()) {
    std::fprintf(stderr, "the tool server did not answer\n");
    return 1;
  }

  // One import alone: the figure the eight are compared with.
  const double idle_mb = app.settled_rss_mb(std::chrono::seconds(2), std::chrono::seconds(20));
  const Outcome alone = import_on(app, frames[0]);
  std::printf("one import alone: %s, %llu rows in %.0f ms\n", alone.ok ? "ok" : (alone.code + " " + alone.details).c_str(),
              static_cast<unsigned long long>(alone.imported), alone.took_ms);
  const double after_alone_mb = app.settled_rss_mb(std::chrono::seconds(2), std::chrono::seconds(30));

  // The eight at once, with the tool server saving beside them. The peak is read from the
  // kernel's high-water mark, reset first so that start-up and the first import do not count.
  {
    std::ofstream clear("/proc/" + std::to_string(app.pid()) + "/clear_refs");
    clear << "5";
  }
  const double base_mb = status_mb(app.pid(), "VmRSS:");
  std::atomic<bool> stop{false};
  ToolServer::Saves saves;
  std::thread saver([&] { saves = tools.save_until(stop); });
  std::vector<Outcome> outcomes(static_cast<std::size_t>(clients));
  const auto start = Clock::now();
  {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] { outcomes[static_cast<std::size_t>(c)] = import_on(app, frames[static_cast<std::size_t>(c) + 1]); });
    for (auto& t : threads) t.join();
  }
  const double all_ms = ms(Clock::now() - start);
  stop = true;
  saver.join();
  const double peak_mb = status_mb(app.pid(), "VmHWM:");

  int succeeded = 0, internal = 0;
  std::map<std::string, int> codes;
  double slowest = 0;
  for (int c = 0; c < clients; ++c) {
    const auto& o = outcomes[static_cast<std::size_t>(c)];
    std::printf("front end %d: %s in %.0f ms\n", c + 1,
                o.ok ? fmt::format("ok, {} rows", o.imported).c_str() : (o.code + ": " + o.details).c_str(), o.took_ms);
    if (o.ok && o.imported == static_cast<std::uint64_t>(rows)) ++succeeded;
    if (!o.ok) ++codes[o.code.empty() ? "(none)" : o.code];
    if (o.code == "Internal") ++internal;
    slowest = std::max(slowest, o.took_ms);
  }
  for (const auto& [code, n] : codes) std::printf("  answered %s: %d\n", code.c_str(), n);
  std::printf("tool server beside them: %d saved, %zu failed, slowest save %.0f ms\n", saves.stored,
              saves.failures.size(), saves.slowest_ms);
  for (std::size_t i = 0; i < std::min<std::size_t>(3, saves.failures.size()); ++i)
    std::printf("  failed: %s\n", saves.failures[i].c_str());
  const double serial_ms = alone.took_ms * clients;
  std::printf("idle back end %.0f MB; after one import %.0f MB; before the eight %.0f MB; peak %.0f MB\n", idle_mb,
              after_alone_mb, base_mb, peak_mb);
  std::printf("%d imports at once: all answered in %.0f ms, the slowest %.0f ms; %.2f x one import alone times %d\n",
              clients, all_ms, slowest, all_ms / serial_ms, clients);

  goal(fmt::format("imports of {} rows stored whole, {} at once", rows, clients), fmt::format("{}", succeeded),
       succeeded == clients, fmt::format(">= {}", clients));
  goal("calls answered Internal", fmt::format("{}", internal), internal == 0, "<= 0");
  goal("tool server saves refused meanwhile", fmt::format("{}", saves.failures.size()),
       saves.failures.empty() && saves.stored > 0, "<= 0, with at least one stored");
  goal("peak memory above the idle back end", fmt::format("{:.0f} MB", peak_mb - idle_mb), peak_mb - idle_mb <= 1024,
       "<= 1024 MB");
  std::printf("%d imports of %d rows at once: %.0f ms, peak %.0f MB above idle\n", clients, rows, all_ms,
              peak_mb - idle_mb);
  return 0;
}
