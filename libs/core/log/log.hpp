#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace brindlecrest::core::log {

enum class Level : std::uint8_t { kTrace, kDebug, kInfo, kWarn, kError };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);
std::optional<Level> parse_level(std::string_view text);  // case-insensitive

// A named field's value. Texts are views: an event is formatted before the call returns.
using FieldValue = std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool>;

struct Field {
  template <class V>
  Field(std::string_view k, const V& v) : key(k), value(convert(v)) {}  // NOLINT
  std::string_view key;
  FieldValue value;

 private:
  template <class V>
  static FieldValue convert(const V& v) {
    if constexpr (std::is_same_v<V, bool>) {
      return v;
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
      return static_cast<std::int64_t>(v);
    } else if constexpr (std::is_integral_v<V>) {
      return static_cast<std::uint64_t>(v);
    } else if constexpr (std::is_floating_point_v<V>) {
      return static_cast<double>(v);
    } else {
      return std::string_view(v);
    }
  }
};

using Fields = std::initializer_list<Field>;

struct Event {
  Level level;
  std::string_view target;  // the module path, e.g. "brindlecrest::grid::admission"
  std::string_view message;
  std::span<const Field> fields;
  std::chrono::system_clock::time_point time;
};

// Whether an event of this level and target would go anywhere (cheap; lets callers skip
// building costly field texts).
bool enabled(Level level, std::string_view target);

void log(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
  log(Level::kTrace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
  log(Level::kDebug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  log(Level::kInfo, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
  log(Level::kWarn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  log(Level::kError, target, message, fields);
}

// The files of the logger that also take whole lines made elsewhere: the front end's error
// records (errors.jsonl) and its console lines (console.log).
enum class LineFile : std::uint8_t { kErrors, kConsole };

// Where events go. The process has one installed sink (logging start-up installs it); before
// that, events that pass the default filter are printed to standard output.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Event& event) = 0;
  // Queues one line (no line feed) for the file; false when the sink has no such file or the
  // line was dropped.
  virtual bool append_line(LineFile, std::string_view) { return false; }
};

// Hands the line to the installed sink's file, through the same writer as its events (and to
// the taps). False when nothing took it: no logger with files is installed, or its queue is full.
bool append_line(LineFile file, std::string_view line);

// Installs the process-wide sink once; answers false (and changes nothing) when one exists.
// The sink must live until the process ends.
bool install(Sink* sink);
Sink* installed();

namespace detail {
// Extra sinks that see every event regardless of the filter (test capture).
void add_tap(Sink* sink);
void remove_tap(Sink* sink);
}  // namespace detail

}  // namespace brindlecrest::core::log
