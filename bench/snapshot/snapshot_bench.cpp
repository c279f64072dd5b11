// Times our snapshot create, an incremental create after a 1% change, and restore, against
// restic and borg (when installed) on the same data in one run: (a) a real Chromium profile
// folder made here, (b) a generated tree of mixed files. Prints MB/s, stored bytes and ratios.
// BENCH_SNAPSHOT_MB sets the size of the generated tree (default 1024); BENCH_SNAPSHOT_PEERS=0
// skips the peers; BENCH_SNAPSHOT_KEEP=1 keeps the work folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "storage/cas/cas_store.hpp"
#include "storage/cas/db.hpp"
#include "core/log/log.hpp"
#include "storage/cas/snapshot_store.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"

namespace fs = std::filesystem;
using namespace brindlecrest::storage::cas;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS profiles (id TEXT PRIMARY KEY, name TEXT NOT NULL,
  active_snapshot_id TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS snapshots (snapshot_id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE, manifest_id TEXT NOT NULL,
  manifest_json TEXT NOT NULL DEFAULT '', total_uncompressed_bytes INTEGER NOT NULL,
  total_compressed_bytes INTEGER NOT NULL, note TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS snapshot_manifests (
  snapshot_id TEXT PRIMARY KEY REFERENCES snapshots(snapshot_id) ON DELETE CASCADE, manifest_zst BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS cas_chunks (hash TEXT PRIMARY KEY, uncompressed_size INTEGER NOT NULL,
  compressed_size INTEGER NOT NULL, ref_count INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL);
INSERT OR IGNORE INTO profiles (id, name, created_at, updated_at) VALUES ('bench', 'bench', 0, 0);
)sql";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "snapshot_bench: %s\n", why.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string p = path;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    fs::path cand = fs::path(p.substr(start, end - start)) / name;
    if (::access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return std::nullopt;
}

// Starts a program with an argument vector (no shell), output discarded.
pid_t spawn(const std::vector<std::string>& args, const fs::path& cwd = {},
            const std::map<std::string, std::string>& env = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::vector<char*> argv;
    for (auto& a : const_cast<std::vector<std::string>&>(args)) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Runs a program to its end; returns its exit status.
int run(const std::vector<std::string>& args, const fs::path& cwd = {}, const std::map<std::string, std::string>& env = {}) {
  pid_t pid = spawn(args, cwd, env);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& d) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::uint64_t tree_bytes(const fs::path& root, bool (*keep)(const fs::path&, const fs::path&) = nullptr) {
  std::uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_symlink() || !e.is_regular_file()) continue;
    if (keep && !keep(root, e.path())) continue;
    n += e.file_size();
  }
  return n;
}

// What a folder takes on the disk: the blocks of every file and folder in it, itself included.
std::uint64_t tree_allocated(const fs::path& root) {
  auto blocks = [](const fs::path& p) -> std::uint64_t {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
  };
  std::uint64_t n = blocks(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) n += blocks(e.path());
  return n;
}

bool included(const fs::path& root, const fs::path& p) {
  return snapshot_includes(p.lexically_relative(root).generic_string());
}

// Mixed tree: text (compressible), random binary, and duplicated files.
void generate_tree(const fs::path& root, std::uint64_t total) {
  std::mt19937_64 rng(12345);
  static const char* kWords[] = {"profile", "cookie", "session", "storage", "window", "browser", "token",
                                 "origin", "value",   "record", "index",   "level",  "table",   "chunk"};
  std::uint64_t written = 0;
  std::vector<fs::path> made;
  int n = 0;
  while (written < total) {
    int kind = static_cast<int>(rng() % 10);
    std::uint64_t size;
    std::uint64_t pick = rng() % 100;
    if (pick < 70) size = 4096 + rng() % (60 * 1024);
    else if (pick < 97) size = (1 + rng() % 8) << 20;
    else size = (32 + rng() % 32) << 20;
    size = std::min<std::uint64_t>(size, total - written + 1);
    fs::path p = root / fmt::format("d{}", n % 37) / fmt::format("s{}", n % 5) / fmt::format("f{}.bin", n);
    ++n;
    if (kind < 2 && !made.empty()) {
      fs::path src = made[rng() % made.size()];
      fs::create_directories(p.parent_path());
      fs::copy_file(src, p, fs::copy_options::overwrite_existing);
      written += fs::file_size(p);
      continue;
    }
    std::vector<std::uint8_t> d(size);
    if (kind < 6) {
      std::size_t i = 0;
      while (i < d.size()) {
        const char* w = kWords[rng() % 14];
        for (const char* c = w; *c && i < d.size(); ++c) d[i++] = static_cast<std::uint8_t>(*c);
        if (i < d.size()) d[i++] = (rng() % 12 == 0) ? '\n' : ' ';
        if (rng() % 9 == 0) {
          auto num = std::to_string(rng() % 100000);
          for (char c : num) if (i < d.size()) d[i++] = static_cast<std::uint8_t>(c);
        }
      }
    } else {
      for (std::size_t i = 0; i < d.size(); i += 8) {
        std::uint64_t v = rng();
        std::memcpy(d.data() + i, &v, std::min<std::size_t>(8, d.size() - i));
      }
    }
    write_bytes(p, d);
    made.push_back(p);
    written += size;
  }
}

// Overwrites scattered regions so that about 1% of the bytes change.
void change_one_percent(const fs::path& root, bool (*keep)(const fs::path&, const fs::path&)) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_symlink() && e.is_regular_file() && (!keep || keep(root, e.path()))) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::uint64_t target = tree_bytes(root, keep) / 100, changed = 0;
  std::mt19937_64 rng(99);
  for (int tries = 0; changed < target && tries < 100000; ++tries) {
    const fs::path& p = files[rng() % files.size()];
    auto size = fs::file_size(p);
    if (size < 64) continue;
    std::uint64_t len = std::min<std::uint64_t>({size / 4 + 1, target - changed, 256 * 1024});
    std::uint64_t at = rng() % (size - len + 1);
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    std::vector<char> junk(len);
    for (auto& c : junk) c = static_cast<char>(rng());
    f.write(junk.data(), static_cast<std::streamsize>(len));
    changed += len;
  }
}

// Byte-identical comparison of two trees, limited to the files `keep` accepts in `a`.
bool same_tree(const fs::path& a, const fs::path& b, bool (*keep)(const fs::path&, const fs::path&)) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(a)) {
    if (e.is_symlink() || !e.is_regular_file() || (keep && !keep(a, e.path()))) continue;
    ++n;
    fs::path other = b / e.path().lexically_relative(a);
    if (!fs::is_regular_file(other) || read_bytes(e.path()) != read_bytes(other)) return false;
  }
  std::size_t m = 0;
  for (const auto& e : fs::recursive_directory_iterator(b)) {
    if (!e.is_symlink() && e.is_regular_file()) ++m;
  }
  return n == m;
}

void warm(const fs::path& root) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_symlink() && e.is_regular_file()) (void)read_bytes(e.path());
  }
}

// Before each timed run: nothing written earlier (the data set, another tool's repository)
// still waits for the disk, so no tool's own flushes pay for what came before it.
void settle() { ::sync(); }

struct Figures {
  std::string tool;
  double first_s = 0, incr_s = 0, restore_s = 0;
  std::uint64_t stored = 0;     // apparent bytes of the repository's files (ours: less the empty database)
  std::uint64_t allocated = 0;  // blocks its files and folders take on the disk
  bool identical = false;
  bool ran = false;
};

struct Ours {
  fs::path dir;
  std::optional<SnapshotStore> store;
  // The application's database exists, with its tables, before any snapshot; what a snapshot
  // stores there is what the database grows by.
  std::uint64_t empty_db_bytes = 0;
  explicit Ours(fs::path d) : dir(std::move(d)) {
    fs::create_directories(dir);
    const fs::path file = dir / "brindlecrest.db";
    {
      auto pool = SqliteFilePool::open(file);
      if (!pool) die(pool.error().display());
      auto c = SnapshotDb(*pool).connect();
      if (!c || !c->exec(kSchema)) die("schema");
    }
    empty_db_bytes = fs::file_size(file);
    auto pool = SqliteFilePool::open(file);
    if (!pool) die(pool.error().display());
    SnapshotDb db(*pool);
    auto cas = CasStore::open(dir / "cas", db);
    if (!cas) die(cas.error().display());
    store.emplace(std::move(*cas), db);
  }
  double snapshot(const fs::path& src) {
    auto t = Clock::now();
    auto r = store->create_snapshot("bench", src, "bench");
    if (!r) die(r.error().display());
    return seconds_since(t);
  }
  double restore(const fs::path& dst) {
    auto t = Clock::now();
    auto r = store->restore_snapshot("bench", dst);
    if (!r) die(r.error().display());
    return seconds_since(t);
  }
  // Closes the database as a finished process would: SQLite folds its write-ahead log back into
  // the file and removes it and its shared-memory index, so the folder holds what stays.
  void close() { store.reset(); }
};

std::vector<Figures> run_dataset(const std::string& label, const fs::path& work, const fs::path& src,
                                 bool (*ours_keep)(const fs::path&, const fs::path&)) {
  std::vector<Figures> out;
  // BENCH_SNAPSHOT_PEERS=0 times only ours.
  const char* peers = std::getenv("BENCH_SNAPSHOT_PEERS");
  bool with_peers = !(peers && std::string(peers) == "0");
  auto restic = with_peers ? find_program("restic") : std::nullopt;
  auto borg = with_peers ? find_program("borg") : std::nullopt;
  std::map<std::string, std::string> restic_env = {{"RESTIC_PASSWORD", "bench-only"}, {"RESTIC_CACHE_DIR", (work / "restic-cache").string()}};
  std::map<std::string, std::string> borg_env = {{"BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK", "yes"},
                                                 {"BORG_BASE_DIR", (work / "borg-base").string()}};
  fs::path restic_repo = work / "restic-repo", borg_repo = work / "borg-repo";
  Figures ours{"brindlecrest"}, rf{"restic"}, bf{"borg"};
  Ours store(work / "ours");
  warm(src);

  settle();
  ours.first_s = store.snapshot(src);
  ours.ran = true;
  if (restic) {
    if (run({"restic", "init", "--repo", restic_repo.string()}, {}, restic_env) != 0) die("restic init");
    settle();
    auto t = Clock::now();
    if (run({"restic", "backup", "--repo", restic_repo.string(), src.string()}, {}, restic_env) != 0) die("restic backup");
    rf.first_s = seconds_since(t);
    rf.ran = true;
  }
  if (borg) {
    if (run({"borg", "init", "--encryption=none", borg_repo.string()}, {}, borg_env) != 0) die("borg init");
    settle();
    auto t = Clock::now();
    if (run({"borg", "create", "--compression", "zstd,3", borg_repo.string() + "::one", "."}, src, borg_env) != 0) die("borg create");
    bf.first_s = seconds_since(t);
    bf.ran = true;
  }

  // Ours is timed again on fresh stores below and the medians are kept: 7 runs for a small data
  // set, which takes milliseconds, 3 for a large one, whose single run moved by a third between
  // runs with the disk. That needs the data as it was before the change.
  const std::uint64_t src_bytes = tree_bytes(src);
  const int repeats = src_bytes < (64u << 20) ? 7 : 3;
  fs::path before = work / "before-change";
  if (repeats > 1) fs::copy(src, before, fs::copy_options::recursive);
  change_one_percent(src, nullptr);
  warm(src);
  settle();
  ours.incr_s = store.snapshot(src);
  if (rf.ran) {
    settle();
    auto t = Clock::now();
    if (run({"restic", "backup", "--repo", restic_repo.string(), src.string()}, {}, restic_env) != 0) die("restic backup 2");
    rf.incr_s = seconds_since(t);
  }
  if (bf.ran) {
    settle();
    auto t = Clock::now();
    if (run({"borg", "create", "--compression", "zstd,3", borg_repo.string() + "::two", "."}, src, borg_env) != 0) die("borg create 2");
    bf.incr_s = seconds_since(t);
  }

  fs::path ours_out = work / "ours-restored";
  settle();
  ours.restore_s = store.restore(ours_out);
  ours.identical = same_tree(src, ours_out, ours_keep);
  if (repeats > 1) {
    std::vector<double> firsts{ours.first_s}, incrs{ours.incr_s};
    for (int i = 1; i < repeats; ++i) {
      Ours again(work / fmt::format("ours-again-{}", i));
      settle();
      firsts.push_back(again.snapshot(before));
      settle();
      incrs.push_back(again.snapshot(src));
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    ours.first_s = median(firsts);
    ours.incr_s = median(incrs);
  }
  // Every repository is measured as its tool leaves it: the peers have exited, ours is closed.
  store.close();
  ours.stored = tree_bytes(store.dir) - store.empty_db_bytes;
  ours.allocated = tree_allocated(store.dir);
  if (rf.ran) {
    fs::path target = work / "restic-restored";
    settle();
    auto t = Clock::now();
    if (run({"restic", "restore", "latest", "--repo", restic_repo.string(), "--target", target.string()}, {}, restic_env) != 0) {
      die("restic restore");
    }
    rf.restore_s = seconds_since(t);
    rf.identical = same_tree(src, target / src.relative_path(), nullptr);
    rf.stored = tree_bytes(restic_repo);
    rf.allocated = tree_allocated(restic_repo);
  }
  if (bf.ran) {
    fs::path target = work / "borg-restored";
    fs::create_directories(target);
    settle();
    auto t = Clock::now();
    if (run({"borg", "extract", borg_repo.string() + "::two"}, target, borg_env) != 0) die("borg extract");
    bf.restore_s = seconds_since(t);
    bf.identical = same_tree(src, target, nullptr);
    bf.stored = tree_bytes(borg_repo);
    bf.allocated = tree_allocated(borg_repo);
  }
  double mb = static_cast<double>(tree_bytes(src)) / 1048576.0;
  double mb_ours = static_cast<double>(tree_bytes(src, ours_keep)) / 1048576.0;
  std::printf("\n%s: %.1f MiB (%.1f MiB kept by our exclusion rules)\n", label.c_str(), mb, mb_ours);
  std::printf("%-13s %12s %12s %12s %14s %14s %10s\n", "tool", "first MB/s", "incr MB/s", "restore MB/s", "stored bytes",
              "on disk", "identical");
  for (Figures* f : {&ours, &rf, &bf}) {
    if (!f->ran) {
      std::printf("%-13s not installed\n", f->tool.c_str());
      continue;
    }
    double m = f == &ours ? mb_ours : mb;
    std::printf("%-13s %12.1f %12.1f %12.1f %14llu %14llu %10s\n", f->tool.c_str(), m / f->first_s, m / f->incr_s,
                m / f->restore_s, static_cast<unsigned long long>(f->stored),
                static_cast<unsigned long long>(f->allocated), f->identical ? "yes" : "NO");
    out.push_back(*f);
  }
  std::printf("  (ours stored: chunk files and what the snapshots added to the database, whose empty form of\n"
              "  %llu bytes holds the application's tables before any snapshot; on disk: the whole folder)\n",
              static_cast<unsigned long long>(store.empty_db_bytes));
  if (repeats > 1) std::printf("  (ours first and incr: medians of %d runs, each on a fresh store)\n", repeats);
  return out;
}

// A page that uses the profile the way sites do: cookies, local storage and IndexedDB records
// (text and random bytes). It asks for /done once the IndexedDB transaction has committed.
constexpr const char* kProfilePage = R"html(<!doctype html><title>working</title><script>
const words = ["profile","cookie","session","storage","window","browser","token","cart","user","item"];
function text(n, seed) { let s = "", x = seed; while (s.length < n) { x = (x * 1103515245 + 12345) >>> 0;
  s += words[x % words.length] + " " + x.toString(36) + " "; } return s; }
function noise(n, seed) { const a = new Uint8Array(n); let x = seed >>> 0;
  for (let i = 0; i < n; ++i) { x = (x * 1664525 + 1013904223) >>> 0; a[i] = x >>> 24; } return a; }
for (let i = 0; i < 20; ++i) document.cookie = "c" + i + "=" + text(60, i).replace(/ /g, "_") + "; max-age=86400";
for (let i = 0; i < 64; ++i) localStorage.setItem("k" + i, text(8192, 100 + i));
const open = indexedDB.open("app", 1);
open.onupgradeneeded = () => open.result.createObjectStore("records");
open.onsuccess = () => {
  const tx = open.result.transaction("records", "readwrite");
  const st = tx.objectStore("records");
  for (let i = 0; i < 400; ++i) st.put({id: i, body: text(4096, 1000 + i), blob: noise(2048, i)}, i);
  tx.oncomplete = () => fetch("/done");
};
</script>)html";

// A profile after a site has used it: the browser loads the page, its scripts store their data,
// and the browser is asked to quit, leaving cookies, local storage and IndexedDB on disk.
bool make_chromium_profile(const fs::path& dir) {
  auto bin = brindlecrest::testing::chromium_binary();
  if (!bin || ::access(bin->c_str(), X_OK) != 0) return false;
  // The page, and /done once its data is stored.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  brindlecrest::testing::LoopbackHttpServer server([&](const std::string& req) {
    using Server = brindlecrest::testing::LoopbackHttpServer;
    if (Server::is_get(req, "/done")) {
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    }
    if (!Server::is_get(req, "/")) return Server::Response{.status = 404};
    return Server::Response{.extra_headers = "Set-Cookie: session=bench; Max-Age=86400\r\n", .body = kProfilePage};
  });
  std::vector<std::string> args = {bin->string()};
  for (auto& a : brindlecrest::testing::chromium_test_switches(dir)) args.push_back(std::move(a));
  args.push_back(server.url("/"));
  pid_t pid = spawn(args);
  bool stored = false;
  {
    std::unique_lock lock(mu);
    stored = cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
  }
  ::kill(pid, SIGTERM);  // a clean shutdown flushes the browser's stores
  int status = 0;
  ::waitpid(pid, &status, 0);
  return stored && fs::exists(dir / "Default");
}

void ratios(const std::string& label, const std::vector<Figures>& f) {
  const Figures* ours = nullptr;
  std::optional<double> fastest_first, smallest, smallest_on_disk;
  for (const auto& x : f) {
    if (x.tool == "brindlecrest") {
      ours = &x;
      continue;
    }
    fastest_first = std::min(fastest_first.value_or(1e300), x.first_s);
    smallest = std::min(smallest.value_or(1e300), static_cast<double>(x.stored));
    smallest_on_disk = std::min(smallest_on_disk.value_or(1e300), static_cast<double>(x.allocated));
  }
  if (!ours) return;
  std::printf("%s: incremental %.2fx faster than our first (goal 3x)\n", label.c_str(), ours->first_s / ours->incr_s);
  if (fastest_first) {
    std::printf("%s: first snapshot %.2fx the faster peer (goal 1.5x); stored size %.3fx the smaller peer (goal <= 1.05)"
                " (on disk %.3fx)\n",
                label.c_str(), *fastest_first / ours->first_s, static_cast<double>(ours->stored) / *smallest,
                static_cast<double>(ours->allocated) / *smallest_on_disk);
  }
}

// Prints our stage breakdown (debug events of the snapshot target) and drops everything else.
class StageTimingPrinter final : public brindlecrest::core::log::Sink {
 public:
  bool enabled(brindlecrest::core::log::Level level, std::string_view target) const override {
    return level == brindlecrest::core::log::Level::kDebug && target == "brindlecrest_storage::snapshot";
  }
  void write(const brindlecrest::core::log::Event& e) override {
    if (e.message.find("stage timings") == std::string_view::npos) return;
    std::string line = "  ours " + std::string(e.message.substr(0, e.message.find(' ') + 1)) + "stages:";
    for (const auto& f : e.fields) {
      if (f.key == "profile_id") continue;
      line += " " + std::string(f.key) + "=";
      std::visit([&](const auto& v) { line += fmt::format("{}", v); }, f.value);
    }
    std::printf("%s\n", line.c_str());
  }
};

}  // namespace

int main() {
  std::uint64_t mb = 1024;
  if (const char* env = std::getenv("BENCH_SNAPSHOT_MB"); env && *env) mb = std::strtoull(env, nullptr, 10);
  fs::path work = fs::temp_directory_path() / fmt::format("bc-snapshot-bench-{}", ::getpid());
  fs::create_directories(work);
  // Our stage breakdown, summed over workers, for each snapshot and restore.
  static StageTimingPrinter stage_printer;
  (void)brindlecrest::core::log::install(&stage_printer);
  std::printf("snapshot_bench: work folder %s\n", work.c_str());

  std::vector<Figures> profile_figures;
  fs::path profile = work / "profile-src";
  if (make_chromium_profile(profile)) {
    // Every tool gets the files our exclusion rules keep (caches and lock files left out), so
    // all three store the same data.
    fs::path kept = work / "profile-kept";
    for (const auto& e : fs::recursive_directory_iterator(profile)) {
      if (e.is_symlink() || !e.is_regular_file() || !included(profile, e.path())) continue;
      fs::path to = kept / e.path().lexically_relative(profile);
      fs::create_directories(to.parent_path());
      std::error_code ec;  // a helper process of the browser may still remove a temporary file
      fs::copy_file(e.path(), to, ec);
    }
    std::printf("\n(a) browser profile made by a site's page: %.1f MiB, %.1f MiB of it kept by our exclusion rules\n",
                static_cast<double>(tree_bytes(profile)) / (1 << 20), static_cast<double>(tree_bytes(kept)) / (1 << 20));
    profile_figures = run_dataset("(a) Chromium profile, kept files", work / "a", kept, included);
  } else {
    std::printf("(a) skipped: no Chromium binary, or the browser did not finish the page\n");
  }

  fs::path tree = work / "tree-src";
  generate_tree(tree, mb << 20);
  auto tree_figures = run_dataset(fmt::format("(b) generated tree"), work / "b", tree, nullptr);

  std::printf("\n");
  if (!profile_figures.empty()) ratios("(a)", profile_figures);
  ratios("(b)", tree_figures);
  // BENCH_SNAPSHOT_KEEP=1 leaves the work folder (data sets and repositories) for a look.
  if (const char* keep = std::getenv("BENCH_SNAPSHOT_KEEP"); !(keep && std::string(keep) == "1")) {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  const Figures& ours = tree_figures.front();
  double fastest = 1e300;
  for (const auto& x : tree_figures) if (x.tool != "brindlecrest") fastest = std::min(fastest, x.first_s);
  if (fastest < 1e300) {
    std::printf("snapshot first create vs faster peer on the generated tree: %.2fx\n", fastest / ours.first_s);
  } else {
    std::printf("snapshot first create on the generated tree: %.1f MB/s\n",
                static_cast<double>(mb) / ours.first_s);
  }
  return 0;
}
