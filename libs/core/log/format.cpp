/*
 * Renders an event as one line, either readable text or a JSON object, and supplies the time, date
 * and thread details such lines need. Both renderers walk the event's parts in a fixed order and
 * append to one string, handing each field value to a visitor that picks the notation by type.
 * Thread names are looked up once per thread and then kept in thread-local storage.
 */
#include "core/log/format.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <set>
#include <string_view>

#include "core/json/value.hpp"

namespace brindlecrest::core::log {
namespace {

struct Civil {
  std::tm tm{};
  long micros = 0;
};

Civil to_civil(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds towards the past, so the remainder is never negative even before 1970: half a
  // second before the epoch becomes second -1 plus 500000 microseconds.
  auto secs = floor<seconds>(t);
  Civil c;
  c.micros = static_cast<long>(duration_cast<microseconds>(t - secs).count());
  std::time_t tt = system_clock::to_time_t(secs);
  // gmtime_r fills the caller's own struct; gmtime would share a static one between logging
  // threads.
  gmtime_r(&tt, &c.tm);
  return c;
}

// Text field values are written bare when they read unambiguously, quoted otherwise.
bool needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  // The bytes must be unsigned: where char is signed, the bytes of a non-ASCII letter would be
  // negative, count as below a space and force quotes.
  for (unsigned char c : s) {
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f) return true;
  }
  return false;
}

// Keeps each event on one line of app.log, so tail reading counts events.
void append_one_line(std::string& out, std::string_view s) {
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
}

void append_text_value(std::string& out, const FieldValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          if (needs_quotes(x)) {
            json::append_string(out, x);
          } else {
            out += x;
          }
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          json::append_f64(out, x);
        } else {
          out += fmt::format("{}", x);
        }
      },
      v);
}

void append_json_value(std::string& out, const FieldValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // Unlike in the text form, strings here are quoted whatever they hold, while numbers and
        // booleans stay bare JSON values.
        if constexpr (std::is_same_v<T, std::string_view>) {
          json::append_string(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          json::append_f64(out, x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          json::append_i64(out, x);
        } else {
          json::append_u64(out, x);
        }
      },
      v);
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";

std::string_view level_color(Level l) {
  switch (l) {
    case Level::kTrace: return "\x1b[35m";
    case Level::kDebug: return "\x1b[34m";
    case Level::kInfo: return "\x1b[32m";
    case Level::kWarn: return "\x1b[33m";
    case Level::kError: return "\x1b[31m";
  }
  return "";
}

std::string main_thread_name() {
  // On Linux this file holds the main thread's name, whichever thread reads it. If it cannot be
  // read, the result is an empty string.
  std::ifstream in("/proc/self/comm");
  std::string s;
  std::getline(in, s);
  return s;
}

// Two levels of "nothing": an empty outer optional means the name was not looked up yet, an empty
// inner one that the thread has no name of its own.
thread_local std::optional<std::optional<std::string>> t_name;

}  // namespace

std::string rfc3339_micros(std::chrono::system_clock::time_point t) {
  auto c = to_civil(t);
  // tm counts years from 1900 and months from 0, so 126 and 11 print as 2026-12.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", c.tm.tm_year + 1900, c.tm.tm_mon + 1, c.tm.tm_mday,
                     c.tm.tm_hour, c.tm.tm_min, c.tm.tm_sec, c.micros);
}

std::string utc_date(std::chrono::system_clock::time_point t) {
  auto c = to_civil(t);
  return fmt::format("{:04}-{:02}-{:02}", c.tm.tm_year + 1900, c.tm.tm_mon + 1, c.tm.tm_mday);
}

// Without colour a line looks like "2026-12-15T08:30:00.123456Z  INFO brindlecrest::grid: started
// slots=4".
std::string format_text(const Event& e, bool color) {
  std::string out;
  out.reserve(96 + e.message.size());
  if (color) out += kDim;
  out += rfc3339_micros(e.time);
  if (color) out += kReset;
  out += ' ';
  auto name = level_name(e.level);
  // Pads on the left to the width of the longest names, so INFO and WARN get one extra space and
  // the targets line up.
  if (name.size() < 5) out.append(5 - name.size(), ' ');
  if (color) out += level_color(e.level);
  out += name;
  if (color) out += kReset;
  out += ' ';
  if (color) out += kDim;
  out += e.target;
  out += ':';
  if (color) out += kReset;
  out += ' ';
  append_one_line(out, e.message);
  for (const auto& f : e.fields) {
    out += ' ';
    if (color) out += "\x1b[3m";
    out += f.key;
    if (color) out += kReset;
    out += '=';
    // The value is built apart so that its line breaks can be escaped too, before it joins the
    // line.
    std::string v;
    append_text_value(v, f.value);
    append_one_line(out, v);
  }
  return out;
}

// Describes the calling thread, so it must run on the thread that logs. A name set after a
// thread's first call here is not picked up.
ThreadInfo current_thread() {
  ThreadInfo info;
  const auto tid = static_cast<long>(::syscall(SYS_gettid));
  info.id = std::to_string(tid);
  if (!t_name) {
    // A thread counts as named when its name was set: the main thread is "main"; other threads
    // inherit the process name unless they chose their own.
    static const std::string process_name = main_thread_name();
    // On Linux the main thread's id equals the process id.
    if (tid == static_cast<long>(::getpid())) {
      t_name.emplace(std::string("main"));
    } else {
      std::array<char, 32> buf{};
      if (pthread_getname_np(pthread_self(), buf.data(), buf.size()) == 0 && process_name != buf.data()) {
        t_name.emplace(std::string(buf.data()));
      } else {
        // emplace fills the outer optional with an empty inner one; assigning nullopt would clear
        // the outer one and repeat the lookup on each call.
        t_name.emplace(std::nullopt);
      }
    }
  }
  info.name = *t_name;
  return info;
}

std::string format_json(const Event& e, const ThreadInfo& thread) {
  // threadName is reserved even when the thread has no name, so a field can never pass for it.
  static constexpr std::array<std::string_view, 6> kReserved = {"timestamp", "level",      "message",
                                                                "target",    "threadName", "threadId"};
  std::string out;
  out.reserve(160 + e.message.size());
  out += "{\"timestamp\":";
  json::append_string(out, rfc3339_micros(e.time));
  out += ",\"level\":";
  json::append_string(out, level_name(e.level));
  out += ",\"message\":";
  json::append_string(out, e.message);
  // The line must read back as JSON, whose reader refuses duplicate keys: a field that repeats
  // a key keeps its value under "fields.<key>".
  std::set<std::string_view> seen;
  for (const auto& f : e.fields) {
    std::string key(f.key);
    // With two fields named "id", the first keeps its key and the second becomes "fields.id". A
    // field named "level" is renamed at once and never enters the set.
    bool clash = std::find(kReserved.begin(), kReserved.end(), f.key) != kReserved.end() || !seen.insert(f.key).second;
    if (clash) key = "fields." + key;
    out += ',';
    json::append_string(out, key);
    out += ':';
    append_json_value(out, f.value);
  }
  out += ",\"target\":";
  json::append_string(out, e.target);
  if (thread.name) {
    out += ",\"threadName\":";
    json::append_string(out, *thread.name);
  }
  out += ",\"threadId\":";
  json::append_string(out, thread.id);
  out += '}';
  return out;
}

}  // namespace brindlecrest::core::log
