/*
 * Runs real pipelines in temporary directories and checks the files and console text they leave,
 * then tests the queued writer, the search for the current log file and the reading of its tail.
 * Lines reach the files on writer threads, so a test reads them only after its guards are gone.
 * Fixed clocks decide the dates in file names where a test depends on them. The last test goes
 * through `init` and installs the process-wide sink, while the others use `Logger::create` and
 * leave that sink alone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <regex>
#include <condition_variable>
#include <fstream>
#include <sstream>

#include "core/json/value.hpp"
#include "core/log/log_files.hpp"
#include "core/log/logging.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::core::log {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using brindlecrest::testing::TempDir;

// Midnight UTC of that day in December 2026 plus `s`; day(16) - 1us is therefore the last
// microsecond of the 15th.
std::chrono::system_clock::time_point day(int d, std::chrono::seconds s = 0s) {
  return std::chrono::sys_days{std::chrono::year{2026} / 12 / d} + s;
}

// Binary mode keeps carriage returns. A missing file reads as an empty string, so tests that care
// check for existence separately.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A last line without a line feed still counts, and a missing file gives no lines.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(slurp(p));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Runs `body` against a pipeline writing into `dir`, then drops the guards so the files are
// complete.
template <class F>
void with_logger(const fs::path& dir, std::optional<std::string> filter, F body,
                 std::function<std::chrono::system_clock::time_point()> clock = nullptr) {
  LoggerOptions o;
  o.logs_dir = dir;
  o.filter_directives = std::move(filter);
  o.console = nullptr;
  o.clock = std::move(clock);
  // Both names live until the function returns, so the guards outlast `body` and are dropped right
  // after it.
  auto [logger, guards] = Logger::create(std::move(o));
  auto emit = [&](Level l, std::string_view target, std::string_view msg, Fields fields = {}) {
    // `Logger::write` does not consult the filter; without this check events that are switched off
    // would reach the files.
    if (!logger->enabled(l, target)) return;
    // This time stands only when no clock was given, because `write` replaces it otherwise.
    Event e{l, target, msg, std::span<const Field>(fields.begin(), fields.size()), std::chrono::system_clock::now()};
    logger->write(e);
  };
  body(emit);
}

TEST(log_pipeline, FilesRotateByUtcDateOfTheEvent) {
  TempDir tmp;
  // `write` asks the clock once per event, so the call number is also the event number.
  std::atomic<int> calls{0};
  // The first two events fall on the 15th (the second a microsecond before midnight), the
  // third on the 16th.
  auto clock = [&] {
    switch (calls++) {
      case 0: return day(15, 10h);
      case 1: return day(16) - 1us;
      default: return day(16, 1s);
    }
  };
  with_logger(
      tmp.path(), std::nullopt,
      [](auto emit) {
        emit(Level::kInfo, "brindlecrest::app", "first");
        emit(Level::kWarn, "brindlecrest::app", "second");
        emit(Level::kInfo, "brindlecrest::app", "third");
      },
      clock);
  EXPECT_EQ(DailyFile::file_name("app.log", day(15)), "app.log.2026-12-15");
  auto d15 = lines_of(tmp / "app.log.2026-12-15");
  auto d16 = lines_of(tmp / "app.log.2026-12-16");
  ASSERT_EQ(d15.size(), 2u);
  ASSERT_EQ(d16.size(), 1u);
  EXPECT_EQ(d15[1], "2026-12-15T23:59:59.999999Z  WARN brindlecrest::app: second");
  EXPECT_NE(d16[0].find("third"), std::string::npos);
  // Only the second event is a warning, and it falls on the 15th. A day's errors file appears with
  // its first line, so the 16th has none.
  EXPECT_EQ(lines_of(tmp / "errors.jsonl.2026-12-15").size(), 1u);
  EXPECT_FALSE(fs::exists(tmp / "errors.jsonl.2026-12-16"));
  // They name profiles, pages and errors: no other user reads them.
  for (const char* name : {"app.log.2026-12-15", "app.log.2026-12-16", "errors.jsonl.2026-12-15"}) {
    // The comparison is for equality, so a bit for the group or for others fails it just as a
    // missing owner bit does.
    EXPECT_EQ(fs::status(tmp / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
}

// Each row is one event under one filter. An unreadable filter value must act like an unset one:
// "brindlecrest=chatty" still lets the program's own debug events into app.log.
TEST(log_pipeline, WhichEventsReachWhichFile) {
  struct Case {
    const char* name;
    std::optional<std::string> filter;
    Level level;
    std::string_view target;
    bool in_app;
    bool in_errors;
  } cases[] = {
      {"info: app only", std::nullopt, Level::kInfo, "brindlecrest::x", true, false},
      {"warn: both", std::nullopt, Level::kWarn, "brindlecrest::x", true, true},
      {"own debug passes the default", std::nullopt, Level::kDebug, "brindlecrest_app::p", true, false},
      {"foreign debug does not", std::nullopt, Level::kDebug, "hyper", false, false},
      {"invalid filter keeps own debug", "brindlecrest=chatty", Level::kDebug, "brindlecrest::x", true, false},
      {"filter error hides warnings", "error", Level::kWarn, "brindlecrest::x", false, false},
      {"filter error keeps errors", "error", Level::kError, "brindlecrest::x", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each row, so that files of an earlier row cannot satisfy a later one.
    TempDir tmp;
    with_logger(
        tmp.path(), c.filter,
        [&](auto emit) {
          emit(c.level, c.target, "event", {{"profile_id", "p1"}});
        },
        [] { return day(15); });
    // An app.log that exists but is empty counts as not reached; for errors.jsonl even an empty
    // file would be wrong.
    EXPECT_EQ(fs::exists(tmp / "app.log.2026-12-15") && !slurp(tmp / "app.log.2026-12-15").empty(), c.in_app);
    EXPECT_EQ(fs::exists(tmp / "errors.jsonl.2026-12-15"), c.in_errors);
    if (c.in_errors) {
      auto line = lines_of(tmp / "errors.jsonl.2026-12-15").at(0);
      auto v = json::parse(line);
      ASSERT_TRUE(v.has_value()) << line;
      EXPECT_EQ(v->get_string("message"), "event");
      EXPECT_EQ(v->get_string("profile_id"), "p1");
      EXPECT_EQ(v->get_string("target"), c.target);
      EXPECT_EQ(v->get_string("timestamp"), "2026-12-15T00:00:00.000000Z");
      // The event's fields stand at the top level of the object, not in a nested one.
      EXPECT_FALSE(v->contains("fields"));
    }
  }
}

std::string console_output(std::optional<std::string> no_color) {
  TempDir tmp;
  std::FILE* f = std::tmpfile();
  LoggerOptions o;
  o.logs_dir = tmp.path();
  o.no_color = std::move(no_color);
  o.console = f;
  {
    // The inner scope ends the logger before the stream is rewound and read by the same thread.
    auto [logger, guards] = Logger::create(std::move(o));
    Event e{Level::kWarn, "brindlecrest::x", "careful", {}, std::chrono::system_clock::now()};
    logger->write(e);
  }
  std::rewind(f);
  std::string out(4096, '\0');
  // `fread` returns how much was there, and the string is cut to it; 4096 bytes are plenty for one
  // short line.
  out.resize(std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
  return out;
}

// An empty NO_COLOR counts as unset and keeps the colours.
TEST(log_pipeline, ConsoleColourFollowsNoColor) {
  EXPECT_EQ(console_output("1").find('\x1b'), std::string::npos);
  EXPECT_NE(console_output("").find("\x1b["), std::string::npos);
  EXPECT_NE(console_output(std::nullopt).find("\x1b["), std::string::npos);
  // Without this check, a console that printed nothing would pass the first one.
  EXPECT_NE(console_output("1").find("WARN brindlecrest::x: careful"), std::string::npos);
}

// Everything the pipe holds now, without waiting for more.
std::string read_available(int fd) {
  std::string out;
  char buf[65536];
  // The descriptor must be non-blocking: an empty pipe then makes `read` fail and ends the loop,
  // where a blocking one would wait as long as the writing end is open.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// A launcher that pipes standard output and never reads it: logging goes on without waiting,
// what found no room is dropped whole, and once the pipe is read again the console says how many
// lines it dropped; app.log notes when it stopped and when it went on.
TEST(log_pipeline, AConsolePipeNobodyReadsNeverHoldsTheCallerAndItsDropsAreCounted) {
  std::signal(SIGPIPE, SIG_IGN);  // the give-up path closes the reading end
  TempDir tmp;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Only the reading end becomes non-blocking. The writing end keeps its blocking mode, so the
  // logger itself has to avoid the wait.
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  std::FILE* out = ::fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  LoggerOptions o;
  o.logs_dir = tmp.path();
  o.no_color = "1";
  o.console = out;
  constexpr int kLines = 5000;  // some 80 bytes each: several times what a pipe holds
  std::string seen;
  {
    auto [logger, guards] = Logger::create(std::move(o));
    auto line = [&](std::string_view message, int n) {
      const Field fields[] = {{"n", n}};
      logger->write(Event{Level::kInfo, "brindlecrest::x", message, fields, std::chrono::system_clock::now()});
    };
    // The flood runs on its own thread so that this one can notice a hang. The future's destructor
    // waits for the task, so a stuck flood has to be freed before the test can leave.
    auto flood = std::async(std::launch::async, [&] {
      for (int i = 0; i < kLines; ++i) line("flood", i);
    });
    if (flood.wait_for(60s) != std::future_status::ready) {
      ::close(fds[0]);  // the waiting write fails, and the test can end
      // The task still uses the logger and the stream, so it must finish before the stream is
      // closed.
      flood.wait();
      std::fclose(out);
      FAIL() << "logging waited for the console's reader";
    }
    // Emptying the pipe makes room, so the next event can bring out the note about dropped lines
    // and then itself; the second read collects both.
    seen = read_available(fds[0]);
    line("after", 0);
    seen += read_available(fds[0]);
  }
  std::fclose(out);
  ::close(fds[0]);

  std::istringstream in(seen);
  const std::regex flood(R"(.* INFO brindlecrest::x: flood n=\d+)");
  const std::regex note(
      R"(.* WARN brindlecrest::core::log: Standard output was not read for a while; console lines were dropped dropped=(\d+))");
  int flooded = 0;
  std::uint64_t dropped = 0;
  std::vector<std::string> rest;
  // Sorts what the console printed into flood lines, the note with its count, and the rest. A line
  // cut in half matches neither pattern and lands in `rest`, where the size check below finds it.
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, flood)) {
      ++flooded;
    } else if (std::regex_match(l, m, note)) {
      dropped = std::stoull(m[1]);
    } else {
      rest.push_back(l);
    }
  }
  EXPECT_GT(flooded, 0);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(flooded + dropped, static_cast<std::uint64_t>(kLines)) << "every line went whole or was counted";
  // Only the "after" line may be left over, which also rules out torn lines.
  ASSERT_EQ(rest.size(), 1u) << (rest.empty() ? "" : rest[0]);
  EXPECT_NE(rest[0].find("INFO brindlecrest::x: after n=0"), std::string::npos) << rest[0];

  // The clock is real here, so the date in the file name is not known beforehand; taking every
  // app.log file also covers a run that crosses midnight.
  std::string app;
  for (const auto& entry : fs::directory_iterator(tmp.path()))
    if (entry.path().filename().string().starts_with("app.log.")) app += slurp(entry.path());
  EXPECT_NE(
      app.find("WARN brindlecrest::core::log: Standard output is not read; console lines are dropped until it is"),
      std::string::npos);
  // The file must give the same count as the console's own note.
  EXPECT_NE(app.find("Standard output is read again; console lines were dropped meanwhile dropped=" +
                     std::to_string(dropped)),
            std::string::npos);
}

// A flood of events leaves at most twice each file's bound on disk, the newest lines in the
// file being written; a file an earlier run left counts towards the bound.
TEST(log_pipeline, FilesNeverGrowPastTheirBound) {
  TempDir tmp;
  constexpr std::uint64_t kBound = 4096;
  // Leaves 4086 + 1 = 4087 bytes, 9 short of the bound, so the first event cannot fit and the file
  // has to be moved aside. The temporary stream closes at the end of the statement, before the
  // logger starts.
  std::ofstream(tmp / "app.log.2026-12-15", std::ios::binary) << std::string(kBound - 10, 'x') << "\n";
  LoggerOptions o;
  o.logs_dir = tmp.path();
  o.console = nullptr;
  // One fixed day, so a file is moved only because of its size and never because of the date.
  o.clock = [] { return day(15); };
  o.limits = {.app = kBound, .errors = kBound, .console = kBound};
  {
    auto [logger, guards] = Logger::create(std::move(o));
    for (int i = 0; i < 2000; ++i) {
      const std::string n = std::to_string(i);
      const Field fields[] = {{"n", n}};
      // A warning goes to both app.log and errors.jsonl, so one loop fills both. The empty time is
      // replaced by the clock's.
      logger->write({Level::kWarn, "brindlecrest::x", "flood", fields, {}});
      // The default queue takes 128000 lines, so 2000 fit however slowly the writer works, and no
      // push may be refused.
      EXPECT_TRUE(logger->append_line(LineFile::kConsole, "console line " + n));
    }
  }
  for (const char* name : {"app.log.2026-12-15", "errors.jsonl.2026-12-15", "console.log"}) {
    SCOPED_TRACE(name);
    const auto current = tmp / name;
    const auto older = tmp / (std::string(name) + ".1");
    ASSERT_TRUE(fs::exists(current));
    ASSERT_TRUE(fs::exists(older));
    EXPECT_LE(fs::file_size(current), kBound);
    EXPECT_LE(fs::file_size(older), kBound);
    // The last line must carry the last number, 1999: the space limit is paid for with old lines,
    // not new ones.
    EXPECT_NE(lines_of(current).back().find("1999"), std::string::npos) << lines_of(current).back();
  }
  EXPECT_EQ(slurp(tmp / "app.log.2026-12-15").find("xxxx"), std::string::npos) << "the earlier run's file was moved";
}

// Whole lines handed to the logger reach their files through its writers, byte for byte and in
// order; without an installed logger nothing takes them.
TEST(log_pipeline, WholeLinesReachTheirFilesThroughTheWriters) {
  TempDir tmp;
  LoggerOptions o;
  o.logs_dir = tmp.path();
  o.console = nullptr;
  o.clock = [] { return day(15); };
  {
    auto [logger, guards] = Logger::create(std::move(o));
    // An error event comes first, so errors.jsonl shows a formatted event and a finished line in
    // the order they were handed over.
    logger->write({Level::kError, "brindlecrest::x", "an event", {}, {}});
    EXPECT_TRUE(logger->append_line(LineFile::kErrors, R"({"subsystem":"FRONTEND"})"));
    EXPECT_TRUE(logger->append_line(LineFile::kConsole, "[t] [LOG] one"));
    EXPECT_TRUE(logger->append_line(LineFile::kConsole, "[t] [LOG] two"));
    // Replacing the guards drops the old ones: what is queued is written and the writers end,
    // while the logger lives on and must answer false.
    guards = {};
    EXPECT_FALSE(logger->append_line(LineFile::kConsole, "after the writers ended"));
  }
  const auto errors = lines_of(tmp / "errors.jsonl.2026-12-15");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], R"({"subsystem":"FRONTEND"})");
  EXPECT_EQ(lines_of(tmp / "console.log"), (std::vector<std::string>{"[t] [LOG] one", "[t] [LOG] two"}));
  // A finished line goes to its one file and is not copied to app.log, as an event would be.
  EXPECT_EQ(slurp(tmp / "app.log.2026-12-15").find("FRONTEND"), std::string::npos);
}

// An output that holds the writer thread inside write() until released.
class GateOutput final : public LineOutput {
 public:
  // Reports its arrival, then waits for `open`. The wait releases the mutex, so the test can lock
  // it to look at `entered` or to set `open`. One condition variable serves both directions, and
  // each side waits with its own predicate.
  void write(std::chrono::system_clock::time_point, std::string_view line) override {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    lines.emplace_back(line);
  }
  void flush() override {}
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  std::vector<std::string> lines;
};

TEST(log_writer, DropsNewLinesWhenTheQueueIsFullWithoutBlocking) {
  auto out = std::make_unique<GateOutput>();
  // Keeps the gate reachable after its ownership has moved into the writer.
  auto* gate = out.get();
  NonBlockingWriter w(std::move(out), 3, "test-writer");
  ASSERT_TRUE(w.push({}, "held"));
  {
    // Waits until the writer has taken "held" off the queue. Otherwise it could still fill one of
    // the three places, and "c" would be refused.
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->entered; });
  }
  // The writer is stuck on "held": three more fit, the rest are dropped.
  EXPECT_TRUE(w.push({}, "a"));
  EXPECT_TRUE(w.push({}, "b"));
  EXPECT_TRUE(w.push({}, "c"));
  EXPECT_FALSE(w.push({}, "d"));
  EXPECT_FALSE(w.push({}, "e"));
  // Counts "d" and "e", the two refused pushes.
  EXPECT_EQ(w.dropped(), 2u);
  {
    // The gate has to open before `shutdown`, which needs the writer thread to finish the queue.
    // Setting the flag under the mutex means the waiting thread cannot miss it.
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  w.shutdown();  // writes out what is queued
  // The accepted lines come out in the order they were pushed, without the dropped ones.
  EXPECT_EQ(gate->lines, (std::vector<std::string>{"held", "a", "b", "c"}));
  EXPECT_FALSE(w.push({}, "late"));
}

void touch(const fs::path& p, std::string_view body, fs::file_time_type when) {
  // The stream is a temporary and closes here, so its write cannot change the time set on the next
  // line.
  std::ofstream(p, std::ios::binary) << body;
  fs::last_write_time(p, when);
}

TEST(log_latest_file, PicksTheNewestOrTheExactName) {
  TempDir tmp;
  // Ten hours back, so that the offsets used below, up to 4h, all stay in the past.
  const auto t0 = fs::file_time_type::clock::now() - 10h;
  // A missing directory and an empty one are both ordinary answers without a file, not errors.
  EXPECT_EQ(latest_log_file(tmp / "missing").value(), std::nullopt);
  EXPECT_EQ(latest_log_file(tmp.path()).value(), std::nullopt);

  touch(tmp / "app.log.2026-12-14", "old\n", t0 + 2h);  // modified last although older by name
  touch(tmp / "app.log.2026-12-15", "new\n", t0 + 1h);
  touch(tmp / "errors.jsonl.2026-12-16", "{}\n", t0 + 3h);
  // The newest file of all, but its name is shorter than the prefix and must not match;
  // errors.jsonl is also newer than both candidates.
  touch(tmp / "app.lo", "x", t0 + 4h);
  auto newest = latest_log_file(tmp.path()).value();
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->path.filename(), "app.log.2026-12-14");
  EXPECT_EQ(newest->size, 4u);
  EXPECT_EQ(newest->modified, t0 + 2h);

  // The exact name wins although its time, t0, is the oldest here.
  touch(tmp / "app.log", "exact", t0);
  auto exact = latest_log_file(tmp.path()).value();
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->path.filename(), "app.log");
  EXPECT_EQ(exact->size, 5u);
}

TEST(log_latest_file, OtherFilesAreFoundByTheirPrefix) {
  TempDir tmp;
  const auto t0 = fs::file_time_type::clock::now() - 10h;
  touch(tmp / "errors.jsonl.2026-12-15", "{}\n", t0 + 1h);
  touch(tmp / "errors.jsonl.2026-12-14", "{}\n{}\n", t0);
  // Newer than both errors files, so it would be picked if the prefix were ignored.
  touch(tmp / "app.log.2026-12-16", "x\n", t0 + 2h);
  auto newest = latest_log_file(tmp.path(), "errors.jsonl").value();
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->path.filename(), "errors.jsonl.2026-12-15");
}

TEST(log_latest_file, UnlistableDirectoryIsAnError) {
  TempDir tmp;
  // A regular file stands where the directory should be: unlike a missing path, this is reported
  // as an error.
  std::ofstream(tmp / "not_a_dir") << "x";
  auto r = latest_log_file(tmp / "not_a_dir");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::errc::not_a_directory);
}

// `len` leaves out the line feed: 99 gives a line of 100 bytes in the file.
std::string repeat_line(std::size_t len, char c) { return std::string(len, c) + "\n"; }

// Always two digits, for 0 to 99: 7 becomes "07". Equal widths keep the long lines below at equal
// length.
std::string fmt_two(int i) { return std::string(1, static_cast<char>('0' + i / 10)) + static_cast<char>('0' + i % 10); }

TEST(log_read_last_lines, TailCases) {
  TempDir tmp;
  // In the invalid UTF-8 row, \xff and \xfe give one U+FFFD each, while the cut-off sequence
  // \xe2\x82 gives a single one for both bytes.
  struct Case {
    const char* name;
    std::string body;
    std::size_t n;
    std::vector<std::string> want;
  } cases[] = {
      {"empty file", "", 20, {}},
      {"fewer lines than asked", "a\nb\n", 20, {"a", "b"}},
      {"last line without a line feed counts", "a\nb\nc", 2, {"b", "c"}},
      {"n = 0 answers every line", "a\nb\nc\n", 0, {"a", "b", "c"}},
      {"crlf loses the carriage return", "a\r\nb\r\n", 20, {"a", "b"}},
      {"lone carriage return stays", "a\rb\n", 20, {"a\rb"}},
      {"invalid utf-8 becomes U+FFFD",
       "ok\n\xff\xfe x \xe2\x82\n",
       20,
       {"ok", "\xEF\xBF\xBD\xEF\xBF\xBD x \xEF\xBF\xBD"}},
      {"empty lines count", "a\n\n\nb\n", 3, {"", "", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = tmp / "f.log";
    // Each row overwrites the same file; truncation removes what a longer earlier body left.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << c.body;
    auto r = read_last_lines(p, c.n);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.want);
  }
  // A file that cannot be opened is an error, unlike an empty one, which gives no lines.
  EXPECT_FALSE(read_last_lines(tmp / "missing.log", 20).has_value());
}

TEST(log_read_last_lines, WindowGrowsUntilItHoldsTheLines) {
  TempDir tmp;
  // 200 KiB: 100 KiB of short lines, then 20 lines of 5 KiB each (ending in 0..19).
  std::string body;
  while (body.size() < 100 * 1024) body += repeat_line(99, 's');
  body.resize(100 * 1024);
  body.back() = '\n';
  for (int i = 0; i < 20; ++i) {
    // 5117 letters, two digits and the line feed make 5120 bytes. The first window of 65536 bytes
    // holds only 12 such lines whole, so it must double once; 131072 bytes cover all 20.
    auto line = std::string(5 * 1024 - 3, 'L') + fmt_two(i);
    body += line + "\n";
  }
  auto p = tmp / "big.log";
  std::ofstream(p, std::ios::binary) << body;
  auto r = read_last_lines(p, 20);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 20u);
  // 5119 characters: the line is complete and has lost only its line feed. A line cut at a
  // window's edge would be shorter.
  EXPECT_EQ(r->front().size(), 5u * 1024 - 1);
  EXPECT_TRUE(r->front().ends_with("00"));
  EXPECT_TRUE(r->back().ends_with("19"));
}

TEST(log_read_last_lines, FileWithoutLineFeedIsOneLine) {
  TempDir tmp;
  auto p = tmp / "flat.log";
  // The file has 307200 bytes. Windows of 65536, 131072 and 262144 see only part of the line, so
  // reading must go on to the whole file, where the first line is complete and must be kept.
  std::ofstream(p, std::ios::binary) << std::string(300 * 1024, 'x');
  auto r = read_last_lines(p, 20);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().size(), 300u * 1024);
}

// The first `init` has to find no sink installed in this process; otherwise its own pipeline would
// stay unused and the warning would miss these files.
TEST(log_pipeline, InitWritesUnderTheDataRootAndKeepsTheFirstSink) {
  TempDir tmp;
  {
    auto guards = init(tmp / "root");
    ASSERT_NE(guards.app.writer(), nullptr);
    Sink* first = installed();
    warn("brindlecrest::log_test", "Started", {{"run_id", "r1"}});
    // Declared before `again`, so the second pipeline's guards are dropped while the directory
    // object still exists.
    TempDir other;
    auto again = init(other.path());  // keeps the first pipeline
    EXPECT_EQ(installed(), first);
  }
  // The block above has dropped the guards, so the queued lines are in the files by now.
  auto latest = latest_log_file(tmp / "root" / "logs").value();
  ASSERT_TRUE(latest.has_value());
  auto lines = read_last_lines(latest->path, 20).value();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Started run_id=r1"), std::string::npos);
  // The loop passes silently when no errors file exists; this flag turns that into a failure.
  bool json_found = false;
  for (const auto& e : fs::directory_iterator(tmp / "root" / "logs")) {
    if (e.path().filename().string().starts_with("errors.jsonl.")) {
      auto v = json::parse(read_last_lines(e.path(), 1).value().at(0));
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(v->get_string("run_id"), "r1");
      EXPECT_TRUE(v->contains("threadId"));
      EXPECT_EQ(v->get_string("threadName"), "main");
      json_found = true;
    }
  }
  EXPECT_TRUE(json_found);
}

}  // namespace
}  // namespace brindlecrest::core::log
