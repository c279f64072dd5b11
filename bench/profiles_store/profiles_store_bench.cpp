// The profile commands' work on a data folder holding 10,000 profiles, then 100,000 (made through
// the importer, each with a generated identity, a proxy and a cookie): list pages, searches and
// group filters timed 51 times each (p50 printed), then, at 10,000, one batch import of 1,000
// rows and one batch clone of 100 copies. Goals: at 10,000 a page within 1 ms and a search
// within 5 ms, at 100,000 a page within 2 ms and a search within 10 ms; the import of 1,000 rows
// within 2 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "desktop/services/profiles/profile_service.hpp"
#include "storage/secrets.hpp"

namespace ds = brindlecrest::desktop::services;
namespace dto = brindlecrest::desktop::dto;
namespace bs = brindlecrest::storage;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 51;

class NullCodec : public bs::SecretCodec {
 public:
  bs::SecretResult<std::string> seal(std::string_view p) const override { return std::string(p); }
  bs::SecretResult<std::string> open(std::string_view s) const override { return std::string(s); }
};

template <class R>
R check(R r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().display().c_str());
    std::exit(1);
  }
  return r;
}

std::vector<dto::ImportProfileDto> rows(int first, int count) {
  std::vector<dto::ImportProfileDto> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = first; i < first + count; ++i)
    out.push_back({.name = fmt::format("Profile {:05}", i),
                   .group_name = fmt::format("group-{}", i % 20),
                   .proxy_str = fmt::format("user{}:pass{}@10.{}.{}.{}:8080", i, i, i % 200, i % 250, 1 + i % 250),
                   .cookie_json = fmt::format(R"([{{"name":"sid","value":"v{}","domain":".example.com"}}])", i),
                   .tags = "bench; import"});
  return out;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double p50(const std::function<void(int)>& run) {
  std::vector<double> t;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    run(i);
    t.push_back(ms(Clock::now() - start));
  }
  std::nth_element(t.begin(), t.begin() + kRuns / 2, t.end());
  return t[kRuns / 2];
}

struct Figures {
  double seed_ms, page, search, filter;
};

Figures measure(ds::ProfileService& service, int& seeded, int profiles) {
  const auto seed_start = Clock::now();
  for (; seeded < profiles; seeded += 1000) (void)check(service.import_rows(rows(seeded, 1000)), "seeding");
  Figures f{};
  f.seed_ms = ms(Clock::now() - seed_start);
  const int pages = profiles / 25;
  f.page = p50([&](int i) {
    (void)check(service.list({.page = static_cast<std::uint32_t>(1 + (i * 37) % pages), .limit = 25}), "list page");
  });
  f.search = p50([&](int i) {
    (void)check(service.list({.page = 1, .limit = 25, .search = fmt::format("file {:03}", i * 13 % 1000)}), "search");
  });
  f.filter = p50([&](int i) {
    (void)check(service.list({.page = 1, .limit = 25, .group_filter = fmt::format("group-{}", i % 20)}), "filter");
  });
  std::printf("seeded %d profiles in %.0f ms\n", profiles, f.seed_ms);
  std::printf("list page (25 of %d)  p50 %7.2f ms\n", profiles, f.page);
  std::printf("search by name         p50 %7.2f ms\n", f.search);
  std::printf("group filter           p50 %7.2f ms\n", f.filter);
  return f;
}

bool goal(const char* what, double value, double limit) {
  const bool met = value <= limit;
  std::printf("goal %s: %.2f ms (goal <= %g ms) %s\n", what, value, limit, met ? "met" : "MISSED");
  return met;
}

}  // namespace

int main() {
  (void)bs::secrets::install_codec(std::make_unique<NullCodec>());
  std::string tmpl = (std::filesystem::temp_directory_path() / "profiles-store-bench-XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(tmpl.data());
  auto db = bs::Database::for_file(dir / "brindlecrest.db");
  if (!db.init_schema()) return 1;
  ds::ProfileService service({.db = db, .paths = brindlecrest::platform::AppPaths(dir)});

  int seeded = 0;
  const Figures small = measure(service, seeded, 10'000);

  auto start = Clock::now();
  const auto imported = check(service.import_rows(rows(seeded, 1000)), "import");
  const double import_ms = ms(Clock::now() - start);
  seeded += 1000;

  const auto source = check(service.list({.page = 1, .limit = 1}), "source")->items.at(0).id;
  start = Clock::now();
  const auto cloned = check(service.clone({.source_profile_ids = {source},
                                           .copies_per_profile = 100,
                                           .randomize_fingerprint = true,
                                           .clone_cookies = true}),
                            "clone");
  const double clone_ms = ms(Clock::now() - start);
  std::printf("batch import %u rows  %9.1f ms\n", imported->total_imported, import_ms);
  std::printf("batch clone %u copies  %9.1f ms\n", cloned->total_cloned, clone_ms);

  const Figures large = measure(service, seeded, 100'000);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  bool met = goal("list page at 10,000 profiles p50", small.page, 1);
  met = goal("search at 10,000 profiles p50", small.search, 5) && met;
  met = goal("list page at 100,000 profiles p50", large.page, 2) && met;
  met = goal("search at 100,000 profiles p50", large.search, 10) && met;
  const bool import_met = import_ms <= 2000;
  std::printf("goal batch import of 1,000 rows: %.0f ms (goal <= 2000 ms) %s\n", import_ms,
              import_met ? "met" : "MISSED");
  met = import_met && met;
  std::printf("profiles_store: 10k page %.2f ms, search %.2f ms, filter %.2f ms; 100k page %.2f ms, search %.2f ms, "
              "filter %.2f ms; import %.0f ms, clone %.0f ms\n",
              small.page, small.search, small.filter, large.page, large.search, large.filter, import_ms, clone_ms);
  return met ? 0 : 2;
}
