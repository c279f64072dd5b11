// Profile reads over 10,000 stored profiles and journal appends and pages over 100,000 events,
// each on a real SQLite file in a temporary folder. The last line sums up operations per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "storage/database.hpp"
#include "storage/profile_repo.hpp"
#include "storage/run_repo.hpp"
#include "storage/secrets.hpp"

namespace bs = brindlecrest::storage;

namespace {

constexpr int kProfiles = 10'000;
constexpr int kEvents = 100'000;

class NullCodec : public bs::SecretCodec {
 public:
  bs::SecretResult<std::string> seal(std::string_view p) const override { return std::string(p); }
  bs::SecretResult<std::string> open(std::string_view s) const override { return std::string(s); }
};

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<bs::Database> db;

  Fixture() {
    (void)bs::secrets::install_codec(std::make_unique<NullCodec>());
    std::string tmpl = (std::filesystem::temp_directory_path() / "storage-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    db = std::make_unique<bs::Database>(bs::Database::for_file(dir / "brindlecrest.db"));
    check(db->init_schema());
    std::vector<bs::ProfileRecord> records;
    for (int i = 0; i < kProfiles; ++i) {
      bs::ProfileRecord r;
      r.id = "profile-" + std::to_string(i);
      r.name = "Profile " + std::to_string(i);
      r.group_id = "group-" + std::to_string(i % 20);
      bs::FingerprintConfig f;
      f.user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36";
      f.os_platform = "Win32";
      f.screen_width = 1920;
      f.screen_height = 1080;
      f.device_scale_factor = 1;
      f.hardware_concurrency = 8;
      f.device_memory_gb = 8;
      f.webgl_vendor = "Google Inc. (NVIDIA)";
      f.webgl_renderer = "ANGLE (NVIDIA GeForce GTX 1060 Direct3D11 vs_5_0 ps_5_0)";
      f.audio_seed = std::to_string(i * 7919);
      f.webrtc_policy = "disable_non_proxied_udp";
      f.timezone_id = "Europe/Berlin";
      f.locale = "de-DE";
      f.languages = {"de-DE", "de", "en"};
      r.fingerprint = f;
      if (i % 3 == 0) {
        bs::ProxyConfig p;
        p.host = "proxy" + std::to_string(i % 100) + ".example";
        p.port = 8000;
        p.username = "user";
        p.password = "pw";
        r.proxy = p;
      }
      r.custom_fields = {{"email", "user" + std::to_string(i) + "@example.com"}};
      r.tags = {i % 2 ? "work" : "home", "tier-" + std::to_string(i % 5)};
      r.created_at = 1'700'000'000 + i;
      r.updated_at = 1'700'000'000 + i;
      records.push_back(std::move(r));
    }
    check(bs::ProfileRepository(*db).save_profiles(records));

    check(bs::RunRepository(*db).create_run({.id = "run", .workflow_id = "wf"}));
    auto conn = db->connection();
    check_sql((*conn)->execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kEvents) +
        ") INSERT INTO run_events SELECT 'run', i, '2024-01-01T00:00:00+00:00', "
        "'{\"type\":\"StepCompleted\",\"data\":{\"step_id\":\"step-' || i || '\",\"duration_ms\":12,"
        "\"outcome\":{\"status\":\"Success\",\"details\":{}}}}' FROM n"));
  }
  ~Fixture() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  template <class R>
  static void check(const R& r) {
    if (!r) {
      std::fprintf(stderr, "setup failed: %s\n", r.error().display().c_str());
      std::exit(1);
    }
  }
  template <class R>
  static void check_sql(const R& r) {
    if (!r) {
      std::fprintf(stderr, "setup failed: %s\n", r.error().message.c_str());
      std::exit(1);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ListProfiles(benchmark::State& state) {
  const bs::ProfileRepository db(*fixture().db);
  for (auto _ : state) {
    auto all = db.list_profiles();
    if (!all || all->size() != kProfiles) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(all);
  }
  state.counters["profiles_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kProfiles, benchmark::Counter::kIsRate);
}

void BM_QueryProfilesPage(benchmark::State& state) {
  const bs::ProfileRepository db(*fixture().db);
  std::mt19937 rng(7);
  for (auto _ : state) {
    bs::ProfileListQuery q;
    q.group_id = "group-" + std::to_string(rng() % 20);
    q.tag = "work";
    q.sort_by = "name";
    q.limit = 50;
    q.offset = static_cast<std::int64_t>(rng() % 200);
    auto page = db.query_profiles(q);
    if (!page) state.SkipWithError("page failed");
    benchmark::DoNotOptimize(page);
  }
}

void BM_JournalAppend(benchmark::State& state) {
  const bs::RunRepository db(*fixture().db);
  bs::RunEventPayload payload{bs::run_payload::StepStarted{"step", "Click"}};
  for (auto _ : state) {
    auto e = db.transition_run_status("run", "wf", std::nullopt, "Created", "Created", payload);
    if (!e) state.SkipWithError("append failed");
    benchmark::DoNotOptimize(e);
  }
}

void BM_JournalPage(benchmark::State& state) {
  const bs::RunRepository db(*fixture().db);
  std::mt19937 rng(11);
  for (auto _ : state) {
    auto page = db.list_run_events("run", static_cast<std::int64_t>(rng() % (kEvents - 100)), 100);
    if (!page || page->events.size() != 100) state.SkipWithError("page failed");
    benchmark::DoNotOptimize(page);
  }
}

BENCHMARK(BM_ListProfiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryProfilesPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JournalAppend)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JournalPage)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's operations per second for the closing line.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      double secs = r.real_accumulated_time;
      if (secs > 0) ops_[r.benchmark_name()] = static_cast<double>(r.iterations) / secs;
    }
  }
  std::map<std::string, double> ops_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fixture();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("storage ops/s: list_profiles(10k) %.1f, page_query %.0f, journal_append %.0f, journal_page(100) %.0f\n",
              reporter.ops_["BM_ListProfiles"], reporter.ops_["BM_QueryProfilesPage"],
              reporter.ops_["BM_JournalAppend"], reporter.ops_["BM_JournalPage"]);
  benchmark::Shutdown();
  return 0;
}
