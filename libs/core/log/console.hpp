#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/log/log.hpp"

namespace brindlecrest::core::log {

// Colours are on unless NO_COLOR holds a non-empty value (one that is not valid UTF-8 leaves
// them on).
bool color_from_no_color(std::optional<std::string_view> no_color_value);
bool color_from_env();

// Writes each event as one line to a stdio stream's descriptor, directly on the logging thread,
// and never waits for whoever reads it: a launcher that pipes the output and stops reading must
// not stop the program. A line the reader has no room for is dropped; the rest of a line cut
// short by a full pipe is kept (one line's worth) and sent first. Once lines go through again,
// a line of its own says how many were dropped.
class ConsoleOutput {
 public:
  ConsoleOutput(std::FILE* out, bool color);
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  // What this line changed: it was the first dropped after lines went through, or the console
  // took lines again after dropping `resumed_after` of them.
  struct Change {
    bool began_dropping = false;
    std::uint64_t resumed_after = 0;
  };
  Change write(const Event& e);
  bool color() const { return color_; }
  // Lines dropped since the output was made.
  std::uint64_t dropped() const;

  // The longest rest of a cut line kept for later; past it the rest is cut and ended.
  static constexpr std::size_t kMaxPendingBytes = 64 * 1024;

 private:
  enum class Mode : std::uint8_t { Plain, NonBlocking, Socket, Polled };
  // Writes as much of `bytes` as the reader has room for now; how much went.
  std::size_t put(std::string_view bytes);
  // Sends what is pending; whether nothing is left.
  bool drain();
  // Hands `line` (with its line feed) over, keeping the rest of a cut line; false when none of
  // it went.
  bool offer(std::string_view line);

  mutable std::mutex mu_;
  int fd_ = -1;
  int own_fd_ = -1;  // a descriptor of our own on the same pipe or terminal, that never waits
  Mode mode_ = Mode::Plain;
  bool color_;
  std::string pending_;
  std::uint64_t unreported_ = 0;  // dropped since the last line that went through
  std::uint64_t dropped_ = 0;
};

}  // namespace brindlecrest::core::log
