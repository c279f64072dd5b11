// Times our snapshot create, an incremental create after a change, and restore, against restic
// and borg (when installed) on the same data in one run, every tool the same number of times
// from a cold page cache: (a) a real Chromium profile folder made here, (b) a generated tree of
// mixed files, (c) tens of thousands of files copied from the machine's system folders. Prints
// MB/s, stored bytes, disk use and the ratios of the goals.
// BENCH_SNAPSHOT_MB sets the size of the generated tree (default 1024); BENCH_SNAPSHOT_SETS picks
// data sets ("abc"); BENCH_SNAPSHOT_RUNS the runs per tool; BENCH_SNAPSHOT_PEERS=0 skips the
// peers; BENCH_SNAPSHOT_KEEP=1 keeps the work folder.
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
#include <memory>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "storage/cas/cas_store.hpp"
#include "storage/cas/database_source.hpp"
#include "storage/cas/db.hpp"
#include "storage/database.hpp"
#include "core/log/log.hpp"
#include "storage/cas/snapshot_store.hpp"
#include "storage/cas/store_files.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"
#include "support/command_output.hpp"

namespace fs = std::filesystem;
using namespace brindlecrest::storage::cas;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kBenchProfile =
    "INSERT OR IGNORE INTO profiles (id, name, created_at, updated_at) VALUES ('bench', 'bench', 0, 0)";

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
int run(const std::vector<std::string>& args, const fs::path& cwd = {},
        const std::map<std::string, std::string>& env = {}) {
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
                                 "origin",  "value",  "record",  "index",   "level",  "table",   "chunk"};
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
          for (char c : num)
            if (i < d.size()) d[i++] = static_cast<std::uint8_t>(c);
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

// Before each timed run: nothing written earlier (the data set, another tool's repository)
// still waits for the disk, so no tool's own flushes pay for what came before it; then the file
// data the run reads is dropped from the page cache, so every tool starts cold. Only the files
// of the folders given are dropped (the machine is shared); folder listings stay cached.
void settle_cold(const std::vector<fs::path>& roots) {
  ::sync();
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::exists(root, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_symlink() || !it->is_regular_file()) continue;
      int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
  }
}

// One backup tool with a repository of its own in `dir`.
class Tool {
 public:
  explicit Tool(std::string name) : name_(std::move(name)) {}
  virtual ~Tool() = default;
  const std::string& name() const { return name_; }
  // A fresh, empty repository.
  virtual void fresh(const fs::path& dir) = 0;
  virtual void backup(const fs::path& src, int n) = 0;
  // Restores the latest backup of `src` into `target`; answers where the files are.
  virtual fs::path restore(const fs::path& src, const fs::path& target) = 0;
  // Ends what the tool keeps open, as a finished process would.
  virtual void close() {}
  // Everything the tool reads and writes besides the data (repository, caches).
  virtual std::vector<fs::path> state() const { return {dir_}; }
  virtual std::uint64_t stored() const { return tree_bytes(dir_); }
  std::uint64_t allocated() const { return tree_allocated(dir_); }

 protected:
  std::string name_;
  fs::path dir_;
};

class OursTool final : public Tool {
 public:
  OursTool() : Tool("brindlecrest") {}
  void fresh(const fs::path& dir) override {
    close();
    dir_ = dir;
    fs::create_directories(dir_);
    const fs::path file = dir_ / "brindlecrest.db";
    {
      auto database = brindlecrest::storage::Database::for_file(file);
      if (auto schema = database.init_schema(); !schema) die(schema.error().display());
      auto c = database.connection();
      if (!c || !(*c)->execute_batch(kBenchProfile)) die("profile");
    }
    // The application's database exists, with its tables, before any snapshot; what a
    // snapshot stores there is what the database grows by.
    empty_db_bytes_ = fs::file_size(file);
    database_.emplace(brindlecrest::storage::Database::for_file(file));
    SnapshotDb db = snapshot_db_of(*database_);
    auto cas = CasStore::open(dir_ / "cas", db);
    if (!cas) die(cas.error().display());
    store_.emplace(std::move(*cas), db);
  }
  void backup(const fs::path& src, int) override {
    auto r = store_->create_snapshot("bench", src, "bench");
    if (!r) die(r.error().display());
  }
  fs::path restore(const fs::path&, const fs::path& target) override {
    auto r = store_->restore_snapshot("bench", target);
    if (!r) die(r.error().display());
    return target;
  }
  // SQLite folds its write-ahead log back into the file and removes it and its shared-memory
  // index, so the folder holds what stays.
  void close() override {
    store_.reset();
    database_.reset();
  }
  std::uint64_t stored() const override { return tree_bytes(dir_) - empty_db_bytes_; }
  std::uint64_t empty_db_bytes() const { return empty_db_bytes_; }

 private:
  std::optional<brindlecrest::storage::Database> database_;
  std::optional<SnapshotStore> store_;
  std::uint64_t empty_db_bytes_ = 0;
};

class ResticTool final : public Tool {
 public:
  ResticTool() : Tool("restic") {}
  void fresh(const fs::path& dir) override {
    fs::create_directories(dir);
    dir_ = dir / "repo";
    cache_ = dir / "cache";
    if (run({"restic", "init", "--repo", dir_.string()}, {}, env()) != 0) die("restic init");
  }
  void backup(const fs::path& src, int) override {
    if (run({"restic", "backup", "--repo", dir_.string(), src.string()}, {}, env()) != 0) die("restic backup");
  }
  fs::path restore(const fs::path& src, const fs::path& target) override {
    if (run({"restic", "restore", "latest", "--repo", dir_.string(), "--target", target.string()}, {}, env()) != 0) {
      die("restic restore");
    }
    return target / src.relative_path();
  }
  std::vector<fs::path> state() const override { return {dir_, cache_}; }

 private:
  std::map<std::string, std::string> env() const {
    return {{"RESTIC_PASSWORD", "bench-only"}, {"RESTIC_CACHE_DIR", cache_.string()}};
  }
  fs::path cache_;
};

class BorgTool final : public Tool {
 public:
  BorgTool() : Tool("borg") {}
  void fresh(const fs::path& dir) override {
    fs::create_directories(dir);
    dir_ = dir / "repo";
    base_ = dir / "base";
    if (run({"borg", "init", "--encryption=none", dir_.string()}, {}, env()) != 0) die("borg init");
  }
  void backup(const fs::path& src, int n) override {
    if (run({"borg", "create", "--compression", "zstd,3", fmt::format("{}::b{}", dir_.string(), n), "."}, src, env()) !=
        0) {
      die("borg create");
    }
    last_ = n;
  }
  fs::path restore(const fs::path&, const fs::path& target) override {
    fs::create_directories(target);
    if (run({"borg", "extract", fmt::format("{}::b{}", dir_.string(), last_)}, target, env()) != 0) die("borg extract");
    return target;
  }
  std::vector<fs::path> state() const override { return {dir_, base_}; }

 private:
  std::map<std::string, std::string> env() const {
    return {{"BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK", "yes"}, {"BORG_BASE_DIR", base_.string()}};
  }
  fs::path base_;
  int last_ = 0;
};

struct Figures {
  std::string tool;
  double first_s = 0, incr_s = 0, restore_s = 0;  // medians
  std::uint64_t stored = 0;     // apparent bytes of the repository's files (ours: less the empty database)
  std::uint64_t allocated = 0;  // blocks its files and folders take on the disk
  bool identical = false;
};

// The machine's load average as /proc/loadavg gives it (1, 5 and 15 minutes), for beside the
// figures: the ratios hold only against peers timed under the same load.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times every tool the same number of runs on the same data: per run a fresh copy of the data
// set and fresh repositories; each tool's first backup, then `change` on the copy, each tool's
// incremental backup, each tool's restore. Medians are reported.
std::vector<Figures> run_dataset(const std::string& label, const fs::path& work, const fs::path& pristine,
                                 void (*change)(const fs::path&), bool (*ours_keep)(const fs::path&, const fs::path&)) {
  // BENCH_SNAPSHOT_PEERS=0 times only ours.
  const char* peers = std::getenv("BENCH_SNAPSHOT_PEERS");
  bool with_peers = !(peers && std::string(peers) == "0");
  std::vector<std::unique_ptr<Tool>> tools;
  auto ours_tool = std::make_unique<OursTool>();
  OursTool& ours = *ours_tool;
  tools.push_back(std::move(ours_tool));
  if (with_peers && find_program("restic")) tools.push_back(std::make_unique<ResticTool>());
  if (with_peers && find_program("borg")) tools.push_back(std::make_unique<BorgTool>());

  const std::string load_before = brindlecrest::testing::load_average();
  const std::uint64_t src_bytes = tree_bytes(pristine);
  int runs = src_bytes < (64u << 20) ? 5 : 3;
  if (const char* env = std::getenv("BENCH_SNAPSHOT_RUNS"); env && *env) runs = std::max(1, std::atoi(env));
  std::vector<std::vector<double>> firsts(tools.size()), incrs(tools.size()), restores(tools.size());
  std::vector<Figures> out(tools.size());
  fs::path src = work / "src";
  double mb = 0, mb_ours = 0;
  for (int r = 0; r < runs; ++r) {
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    fs::copy(pristine, src, fs::copy_options::recursive);
    // The copy has just written every file, which a browser's session does not: a file changed
    // in the moments before a snapshot is read again by the next one (its times cannot yet tell
    // a later change apart), so the copy rests past that before anything is timed.
    std::this_thread::sleep_for(std::chrono::nanoseconds(2 * kSettledNs));
    for (std::size_t t = 0; t < tools.size(); ++t) {
      tools[t]->fresh(work / tools[t]->name());
      auto dirs = tools[t]->state();
      dirs.push_back(src);
      settle_cold(dirs);
      auto t0 = Clock::now();
      tools[t]->backup(src, 1);
      firsts[t].push_back(seconds_since(t0));
    }
    change(src);
    for (std::size_t t = 0; t < tools.size(); ++t) {
      auto dirs = tools[t]->state();
      dirs.push_back(src);
      settle_cold(dirs);
      auto t0 = Clock::now();
      tools[t]->backup(src, 2);
      incrs[t].push_back(seconds_since(t0));
    }
    for (std::size_t t = 0; t < tools.size(); ++t) {
      fs::path target = work / (tools[t]->name() + "-restored");
      settle_cold(tools[t]->state());
      auto t0 = Clock::now();
      fs::path files = tools[t]->restore(src, target);
      restores[t].push_back(seconds_since(t0));
      // Every repository is measured as its tool leaves it: the peers have exited, ours is closed.
      tools[t]->close();
      if (r == 0) {
        out[t].tool = tools[t]->name();
        out[t].identical = same_tree(src, files, tools[t].get() == &ours ? ours_keep : nullptr);
        out[t].stored = tools[t]->stored();
        out[t].allocated = tools[t]->allocated();
      }
      fs::remove_all(target, ec);
    }
    mb = static_cast<double>(tree_bytes(src)) / 1048576.0;
    mb_ours = static_cast<double>(tree_bytes(src, ours_keep)) / 1048576.0;
  }
  for (std::size_t t = 0; t < tools.size(); ++t) {
    out[t].first_s = median(firsts[t]);
    out[t].incr_s = median(incrs[t]);
    out[t].restore_s = median(restores[t]);
  }
  std::printf("\n%s: %.1f MiB (%.1f MiB kept by our exclusion rules); load average %s before, %s after\n",
              label.c_str(), mb, mb_ours, load_before.c_str(), brindlecrest::testing::load_average().c_str());
  std::printf("%-13s %12s %12s %12s %14s %14s %10s\n", "tool", "first MB/s", "incr MB/s", "restore MB/s",
              "stored bytes", "on disk", "identical");
  for (const Figures& f : out) {
    double m = f.tool == "brindlecrest" ? mb_ours : mb;
    std::printf("%-13s %12.1f %12.1f %12.1f %14llu %14llu %10s\n", f.tool.c_str(), m / f.first_s, m / f.incr_s,
                m / f.restore_s, static_cast<unsigned long long>(f.stored),
                static_cast<unsigned long long>(f.allocated), f.identical ? "yes" : "NO");
  }
  for (const char* peer : {"restic", "borg"}) {
    if (std::none_of(out.begin(), out.end(), [&](const Figures& f) { return f.tool == peer; })) {
      std::printf("%-13s not timed\n", peer);
    }
  }
  std::printf(
      "  (medians of %d runs for every tool, each on a fresh copy of the data and fresh repositories;\n"
      "  file data of the data set and the repositories dropped from the page cache before every timed\n"
      "  run, folder metadata left cached; ours stored: chunk files and what the snapshots added to the\n"
      "  database, whose empty form of %llu bytes holds the application's tables; on disk: the whole folder)\n",
      runs, static_cast<unsigned long long>(ours.empty_db_bytes()));
  return out;
}

// The 1% change of the generated and profile data sets.
void change_bytes(const fs::path& root) { change_one_percent(root, nullptr); }

// Touches 1% of the files (a small region of each rewritten) and adds one new 15 MB file, as
// a day of use does to a tree of mostly small files.
void change_files(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_symlink() && e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::mt19937_64 rng(7);
  std::shuffle(files.begin(), files.end(), rng);
  for (std::size_t i = 0; i < files.size() / 100; ++i) {
    auto size = fs::file_size(files[i]);
    std::uint64_t len = std::min<std::uint64_t>(size, 1 + rng() % 4096);
    std::uint64_t at = size > len ? rng() % (size - len + 1) : 0;
    std::fstream f(files[i], std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    std::vector<char> junk(len);
    for (auto& c : junk) c = static_cast<char>(rng());
    f.write(junk.data(), static_cast<std::streamsize>(len));
  }
  std::vector<std::uint8_t> fresh(15u << 20);
  for (std::size_t i = 0; i < fresh.size(); i += 8) {
    std::uint64_t v = rng();
    std::memcpy(fresh.data() + i, &v, std::min<std::size_t>(8, fresh.size() - i));
  }
  write_bytes(root / "new-15mb.bin", fresh);
}

// Copies the files of `from` that `keep` accepts, as paths under `keep_root`, to `to` (links and
// special files left out).
void copy_kept(const fs::path& from, const fs::path& to, bool (*keep)(const fs::path&, const fs::path&),
               const fs::path& keep_root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    fs::path rel = it->path().lexically_relative(from);
    if (keep && !keep(keep_root, to / rel)) continue;
    fs::create_directories((to / rel).parent_path());
    std::error_code copy_ec;  // an unreadable file is left out
    fs::copy_file(it->path(), to / rel, copy_ec);
  }
}

// Tens of thousands of small and mid-size files from the machine's own folders: headers,
// documentation, manual pages, locales and the browser's installation.
std::uint64_t make_system_tree(const fs::path& dir) {
  std::vector<fs::path> sources = {"/usr/include", "/usr/share/doc", "/usr/share/man", "/usr/share/locale"};
  if (auto bin = brindlecrest::testing::chromium_binary()) sources.push_back(fs::canonical(*bin).parent_path());
  std::uint64_t files = 0;
  for (const fs::path& s : sources) {
    if (!fs::is_directory(s)) continue;
    copy_kept(s, dir / s.relative_path(), included, dir);
  }
  for (const auto& e : fs::recursive_directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
  return files;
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

// The goals, against the peers timed in the same run.
void ratios(const std::string& label, const std::vector<Figures>& f) {
  const Figures* ours = nullptr;
  const Figures* restic = nullptr;
  std::optional<double> fastest_first, slowest_incr_peer, fastest_incr_peer, smallest, smallest_on_disk;
  for (const auto& x : f) {
    if (x.tool == "brindlecrest") {
      ours = &x;
      continue;
    }
    if (x.tool == "restic") restic = &x;
    fastest_first = std::min(fastest_first.value_or(1e300), x.first_s);
    fastest_incr_peer = std::min(fastest_incr_peer.value_or(1e300), x.incr_s);
    smallest = std::min(smallest.value_or(1e300), static_cast<double>(x.stored));
    smallest_on_disk = std::min(smallest_on_disk.value_or(1e300), static_cast<double>(x.allocated));
  }
  if (!ours) return;
  const auto goal = [&](const char* what, double value, const char* op, double limit) {
    const bool met = op[0] == '<' ? value <= limit : value >= limit;
    std::printf("goal %s, %s: %.3f (goal %s %.2f) %s\n", label.c_str(), what, value, op, limit, met ? "met" : "MISSED");
  };
  goal("incremental snapshot speed over our first", ours->first_s / ours->incr_s, ">=", 3.0);
  if (!fastest_first) return;
  goal("first snapshot speed over the faster peer", *fastest_first / ours->first_s, ">=", 1.5);
  goal("incremental snapshot speed over the faster peer", *fastest_incr_peer / ours->incr_s, ">=", 1.0);
  goal("stored size over the smaller peer", static_cast<double>(ours->stored) / *smallest, "<=", 1.05);
  std::printf("%s: on disk %.3fx the smaller peer\n", label.c_str(),
              static_cast<double>(ours->allocated) / *smallest_on_disk);
  if (restic) goal("restore time over restic's", ours->restore_s / restic->restore_s, "<=", 0.7);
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
  // BENCH_SNAPSHOT_SETS picks data sets by letter (default "abc").
  std::string sets = "abc";
  if (const char* env = std::getenv("BENCH_SNAPSHOT_SETS"); env && *env) sets = env;
  // One line at a time, also into a file: a run takes minutes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path work = fs::temp_directory_path() / fmt::format("bc-snapshot-bench-{}", ::getpid());
  fs::create_directories(work);
  // Our stage breakdown, summed over workers, for each snapshot and restore.
  static StageTimingPrinter stage_printer;
  (void)brindlecrest::core::log::install(&stage_printer);
  std::printf("snapshot_bench: work folder %s\n", work.c_str());

  std::vector<std::pair<std::string, std::vector<Figures>>> results;
  if (sets.find('a') != std::string::npos) {
    fs::path profile = work / "profile-src";
    if (make_chromium_profile(profile)) {
      // Every tool gets the files our exclusion rules keep (caches and lock files left out), so
      // all three store the same data.
      fs::path kept = work / "profile-kept";
      copy_kept(profile, kept, included, kept);
      std::printf("\n(a) browser profile made by a site's page: %.1f MiB, %.1f MiB of it kept by our exclusion rules\n",
                  static_cast<double>(tree_bytes(profile)) / (1 << 20),
                  static_cast<double>(tree_bytes(kept)) / (1 << 20));
      results.emplace_back("(a)",
                           run_dataset("(a) Chromium profile, kept files", work / "a", kept, change_bytes, included));
    } else {
      std::printf("(a) skipped: no Chromium binary, or the browser did not finish the page\n");
    }
  }
  if (sets.find('b') != std::string::npos) {
    fs::path tree = work / "tree-src";
    generate_tree(tree, mb << 20);
    results.emplace_back(
        "(b)", run_dataset("(b) generated tree, 1% of the bytes changed", work / "b", tree, change_bytes, nullptr));
  }
  if (sets.find('c') != std::string::npos) {
    fs::path sys = work / "system-src";
    std::uint64_t files = make_system_tree(sys);
    std::printf("\n(c) system folders: %llu files\n", static_cast<unsigned long long>(files));
    results.emplace_back("(c)", run_dataset("(c) system folders, 1% of the files touched and a new 15 MB file",
                                            work / "c", sys, change_files, included));
  }

  std::printf("\n");
  for (const auto& [label, figures] : results) ratios(label, figures);
  // BENCH_SNAPSHOT_KEEP=1 leaves the work folder (data sets and repositories) for a look.
  if (const char* keep = std::getenv("BENCH_SNAPSHOT_KEEP"); !(keep && std::string(keep) == "1")) {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  if (results.empty()) return 0;
  const auto& [label, last] = results.back();
  double fastest = 1e300;
  for (const auto& x : last)
    if (x.tool != "brindlecrest") fastest = std::min(fastest, x.first_s);
  if (fastest < 1e300) {
    std::printf("snapshot first create vs faster peer on %s: %.2fx\n", label.c_str(), fastest / last.front().first_s);
  } else {
    std::printf("snapshot first create on %s: %.1f s\n", label.c_str(), last.front().first_s);
  }
  return 0;
}
