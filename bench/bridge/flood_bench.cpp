// Memory of the back end while front ends flood it with calls and read nothing: the headless
// application with 300 stored profiles whose notes make a list_profiles reply large, then 8
// authenticated bridge connections that each send 4,000 list_profiles and never read a reply,
// while a front end beside them reads everything and calls once every 2 s. For notes of 1,900
// plain characters and of 9,999 characters two thirds of them accented (replies of about 0.7 and
// 5.2 MB) it prints the resident size of the
// idle back end, its peak while the connections hold, what stays once they have closed, and how
// the reading front end fared. Goals: the peak at most 300 MB above the idle back end, at most
// 50 MB left once they closed, and the reading front end keeps its connection with every call
// answered.
//
// BENCH_BRINDLECREST names another build of the application (an earlier one, to compare with);
// BENCH_FLOOD_PROFILES, _CLIENTS, _CALLS and _NOTES (one size of notes) change the load. A round
// stops early, as a bound on a shared machine, once the back end passes 3 GB.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/database_open.hpp"
#include "app/secrets.hpp"
#include "bridge_client_support.hpp"
#include "headless_app.hpp"
#include "browser/launch/identity.hpp"
#include "platform/app_paths.hpp"
#include "storage/profile_repo.hpp"
#include "support/temp_dir.hpp"

using namespace brindlecrest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kExe = bench::desktop_exe();

constexpr double kGoalMb = 300;
constexpr double kAfterGoalMb = 50;
constexpr auto kReaderPeriod = std::chrono::seconds(2);
// One page of every profile, as large as the hub asks.
const std::string kListArgs = R"({"query":{"page":1,"limit":500}})";
constexpr double kCapMb = 3072;

using App = bench::HeadlessApp;

// Samples until the resident size has not risen for `quiet` (or `bound` is over, or the cap is
// passed); the highest sample.
double peak_until_quiet(const App& app, std::chrono::seconds quiet, std::chrono::seconds bound) {
  double peak = app.rss_mb();
  auto last_rise = Clock::now();
  for (const auto until = Clock::now() + bound; Clock::now() < until && Clock::now() - last_rise < quiet;) {
    std::this_thread::sleep_for(20ms);
    const double now = app.rss_mb();
    if (now > peak + 1) {
      peak = now;
      last_rise = Clock::now();
    }
    if (peak > kCapMb) break;
  }
  return peak;
}

// The front end that reads everything: one list_profiles every period on its own connection,
// until asked to stop; what it saw.
struct Reader {
  std::atomic<bool> stop{false};
  int sent = 0;
  int answered = 0;
  bool closed = false;
  double slowest_s = 0;

  void run(desktop::testing::BridgeClient& client, const std::string& args) {
    for (std::uint64_t id = 100; !stop; ++id) {
      const auto asked = Clock::now();
      ++sent;
      auto reply = client.invoke(id, "list_profiles", args);
      if (!reply) {
        closed = true;
        return;
      }
      if (reply->get_bool("ok") == true) ++answered;
      slowest_s = std::max(slowest_s, std::chrono::duration<double>(Clock::now() - asked).count());
      for (const auto next = asked + kReaderPeriod; !stop && Clock::now() < next;) std::this_thread::sleep_for(20ms);
    }
  }
};

struct Round {
  bool ran = false;
  double above = 0;
  double left = 0;
  int unanswered = 0;  // calls of the reading front end, a closed connection's last one among them
  bool reader_closed = false;
};

// Notes of `chars` characters; past 5,000 two of every three are a two-byte letter.
std::string note_text(int chars) {
  std::string out;
  for (int i = 0; i < chars; ++i) out += chars > 5000 && i % 3 != 0 ? "\u00e9" : "n";
  return out;
}

Round flood_round(int profiles, int notes, int clients, int calls) {
  Round round;
  testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  {
    app::install_secret_codec();
    auto db = app::open_database(platform::AppPaths(data));
    if (!db) {
      std::printf("database: %s\n", db.error().display().c_str());
      return round;
    }
    for (int i = 0; i < profiles; ++i) {
      storage::ProfileRecord p;
      p.id = fmt::format("flood-{:04}", i);
      p.name = fmt::format("Flood {}", i);
      p.fingerprint = browser::launch::generate_fingerprint(0x5eedULL + static_cast<unsigned>(i), "Windows", 120);
      p.custom_fields["notes"] = note_text(notes);
      p.created_at = p.updated_at = 1 + i;
      if (auto saved = storage::ProfileRepository(*db).save_profile(p); !saved) {
        std::printf("profile: %s\n", saved.error().display().c_str());
        return round;
      }
    }
  }

  App app(kExe, data, {.start_limit = std::chrono::seconds(60)});
  if (!app.started()) {
    std::puts("the application did not start");
    return round;
  }
  auto probe = app.connect();
  auto reading = app.connect();
  if (!probe || !reading) {
    std::puts("bridge refused the connection");
    return round;
  }
  auto first = probe->invoke(1, "list_profiles", kListArgs);
  if (!first || first->get_bool("ok") != true) {
    std::printf("list_profiles failed: %s\n", first ? core::json::write_compact(*first).c_str() : "no reply");
    return round;
  }
  const std::size_t reply_bytes = core::json::write_compact(*first).size();
  std::this_thread::sleep_for(2s);  // start-up's own work settles
  const double idle = app.settled_rss_mb(2s, 20s);

  std::vector<std::unique_ptr<desktop::testing::BridgeClient>> flood;
  for (int c = 0; c < clients; ++c) {
    auto client = app.connect();
    if (!client) {
      std::puts("bridge refused a flooding connection");
      return round;
    }
    flood.push_back(std::move(client));
  }
  Reader reader;
  std::jthread reader_thread([&] { reader.run(*reading, kListArgs); });
  const auto began = Clock::now();
  {
    std::vector<std::jthread> senders;
    for (auto& client : flood) {
      senders.emplace_back([&client, calls] {
        for (int i = 1; i <= calls; ++i)
          client->send(desktop::testing::BridgeClient::invoke_frame(i, "list_profiles", kListArgs));
      });
    }
  }
  const double peak = peak_until_quiet(app, 5s, 90s);
  const double flood_s = std::chrono::duration<double>(Clock::now() - began).count();
  flood.clear();
  const double after = app.settled_rss_mb(5s, 60s);
  reader.stop = true;
  reader_thread.join();

  auto again = probe->invoke(2, "list_profiles", kListArgs);
  const bool answers = again && again->get_bool("ok") == true;

  fmt::print("load: {} profiles with notes of {} characters (a list_profiles reply of {} KB), {} connections x {} "
             "calls, none read\n",
             profiles, notes, reply_bytes / 1024, clients, calls);
  fmt::print("resident: idle {:.0f} MB, peak {:.0f} MB (observed {:.1f} s{}), after the connections closed {:.0f} MB\n",
             idle, peak, flood_s, peak > kCapMb ? ", stopped at the cap" : "", after);
  fmt::print("the reading front end: {} calls, {} answered, slowest {:.2f} s, connection {}\n", reader.sent,
             reader.answered, reader.slowest_s, reader.closed ? "CLOSED" : "kept");
  fmt::print("the back end {} afterwards\n", answers ? "still answers" : "DOES NOT ANSWER");
  round.ran = true;
  round.above = peak - idle;
  round.left = after - idle;
  round.unanswered = reader.sent - reader.answered;
  round.reader_closed = reader.closed;
  return round;
}

}  // namespace

int main() {
  if (!kExe) {
    std::puts("no brindlecrest executable was built");
    return 1;
  }
  const int profiles = bench::setting("BENCH_FLOOD_PROFILES", 300);
  const int clients = bench::setting("BENCH_FLOOD_CLIENTS", 8);
  const int calls = bench::setting("BENCH_FLOOD_CALLS", 4000);
  std::vector<int> sizes = {1900, 9999};
  if (std::getenv("BENCH_FLOOD_NOTES")) sizes = {bench::setting("BENCH_FLOOD_NOTES", 1900)};
  fmt::print("back end {}\n", kExe);
  std::vector<std::pair<int, Round>> rounds;
  for (int notes : sizes) rounds.emplace_back(notes, flood_round(profiles, notes, clients, calls));
  bool all = true;
  for (const auto& [notes, r] : rounds) {
    if (!r.ran) {
      fmt::print("goal flood with notes of {} characters: did not run MISSED\n", notes);
      all = false;
      continue;
    }
    const bool peak_met = r.above <= kGoalMb, left_met = r.left <= kAfterGoalMb;
    const bool reader_met = r.unanswered == 0 && !r.reader_closed;
    all = all && peak_met && left_met && reader_met;
    fmt::print("goal peak memory above the idle back end, {} connections that never read, notes of {}: {:.0f} MB "
               "(goal <= {:.0f} MB) {}\n",
               clients, notes, r.above, kGoalMb, peak_met ? "met" : "MISSED");
    fmt::print("goal memory left above the idle back end once they closed, notes of {}: {:.0f} MB (goal <= {:.0f} "
               "MB) {}\n",
               notes, r.left, kAfterGoalMb, left_met ? "met" : "MISSED");
    fmt::print("goal calls of the reading front end not answered, notes of {}: {}{} (goal <= 0) {}\n", notes,
               r.unanswered, r.reader_closed ? ", its connection closed" : "", reader_met ? "met" : "MISSED");
  }
  fmt::print("all goals {}\n", all ? "met" : "MISSED");
  return 0;
}
