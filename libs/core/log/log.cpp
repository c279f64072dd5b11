/*
 * Routes each event or ready-made line to one process-wide sink and then to any registered taps.
 * The sink is an atomic pointer that is set once; while it is null, a console sink built on first
 * use takes its place. Taps sit in a list behind a mutex, with an atomic flag that spares callers
 * the lock when the list is empty.
 */
#include "core/log/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/log/console.hpp"
#include "core/text.hpp"
#include "core/log/filter.hpp"

namespace brindlecrest::core::log {
namespace {

// Until logging starts: the console only, with the filter of the environment.
class BootstrapSink final : public Sink {
 public:
  BootstrapSink() : filter_(Filter::from_env_value(env(kFilterEnv))), console_(stdout, color_from_env()) {}
  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  void write(const Event& e) override { console_.write(e); }

 private:
  static std::optional<std::string_view> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string_view>(v) : std::nullopt;
  }
  Filter filter_;
  ConsoleOutput console_;
};

std::atomic<Sink*> g_sink{nullptr};

Sink* bootstrap() {
  static BootstrapSink* s = new BootstrapSink();  // lives for the process: logging may run at exit
  return s;
}

std::mutex g_taps_mu;
std::vector<Sink*> g_taps;
std::atomic<bool> g_has_taps{false};

Sink* current() {
  // Acquire pairs with the release in install, so a thread that sees the pointer also sees the
  // finished sink.
  Sink* s = g_sink.load(std::memory_order_acquire);
  return s ? s : bootstrap();
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kTrace: return "TRACE";
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}

std::optional<Level> parse_level(std::string_view text) {
  for (Level l : {Level::kTrace, Level::kDebug, Level::kInfo, Level::kWarn, Level::kError}) {
    if (equals_ignore_ascii_case(text, level_name(l))) return l;
  }
  if (equals_ignore_ascii_case(text, "warning")) return Level::kWarn;
  return std::nullopt;
}

bool enabled(Level level, std::string_view target) {
  // With a tap present the answer is yes for everything, since taps ignore the installed filter;
  // log() then asks each sink itself.
  return current()->enabled(level, target) || g_has_taps.load(std::memory_order_relaxed);
}

void log(Level level, std::string_view target, std::string_view message, Fields fields) {
  // The event only borrows its texts and fields, so a sink that keeps it past the call must copy
  // them.
  Event e{level, target, message, std::span<const Field>(fields.begin(), fields.size()),
          std::chrono::system_clock::now()};
  Sink* s = current();
  if (s->enabled(level, target)) s->write(e);
  if (g_has_taps.load(std::memory_order_relaxed)) {
    // Held while the taps write, so a tap must not log, or add or remove taps, from inside write:
    // the mutex is not recursive.
    std::lock_guard lock(g_taps_mu);
    for (Sink* t : g_taps) {
      if (t->enabled(level, target)) t->write(e);
    }
  }
}

bool append_line(LineFile file, std::string_view line) {
  bool taken = current()->append_line(file, line);
  if (g_has_taps.load(std::memory_order_relaxed)) {
    std::lock_guard lock(g_taps_mu);
    // The call stands left of || so that it runs even when the line was already taken; swapped,
    // the taps would miss it.
    for (Sink* t : g_taps) taken = t->append_line(file, line) || taken;
  }
  return taken;
}

bool install(Sink* sink) {
  Sink* expected = nullptr;
  // Succeeds only while the pointer is null, so of two racing callers one wins.
  return g_sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}

Sink* installed() { return g_sink.load(std::memory_order_acquire); }

namespace detail {

void add_tap(Sink* sink) {
  std::lock_guard lock(g_taps_mu);
  g_taps.push_back(sink);
  g_has_taps.store(true);
}

void remove_tap(Sink* sink) {
  // Waits for any log() call still writing to taps. Once this returns no thread is using the sink
  // through the list, and its owner may destroy it.
  std::lock_guard lock(g_taps_mu);
  std::erase(g_taps, sink);
  g_has_taps.store(!g_taps.empty());
}

}  // namespace detail
}  // namespace brindlecrest::core::log
