#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/log/log.hpp"
#include "core/log/logging.hpp"

namespace brindlecrest::core::log {

// An event as a capture keeps it: every text owned.
struct CapturedEvent {
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, Value>> fields;

  // The field's text (numbers and booleans printed), or nothing.
  std::optional<std::string> field(std::string_view key) const;
};

// For tests: while alive, receives every event of every thread at `min_level` and above whose
// target begins with `target_prefix`, whatever the installed filter says.
class ScopedCapture final : public Sink {
 public:
  explicit ScopedCapture(Level min_level = Level::kTrace, std::string target_prefix = {});
  ~ScopedCapture() override;
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  std::vector<CapturedEvent> events() const;
  // The events with this message.
  std::vector<CapturedEvent> find(std::string_view message) const;
  bool contains(Level level, std::string_view message) const;
  void clear();

  bool enabled(Level level, std::string_view target) const override;
  void write(const Event& e) override;

 private:
  Level min_level_;
  std::string prefix_;
  mutable std::mutex mu_;
  std::vector<CapturedEvent> events_;
};

// For tests: while alive, a logger writing into `logs_dir` (no console) sees what the
// installed one would, every event its filter lets through and every line handed to
// append_line. Its files are complete once it is gone.
class ScopedLogFiles {
 public:
  explicit ScopedLogFiles(std::filesystem::path logs_dir);
  ~ScopedLogFiles();
  ScopedLogFiles(const ScopedLogFiles&) = delete;
  ScopedLogFiles& operator=(const ScopedLogFiles&) = delete;

 private:
  std::unique_ptr<Logger> logger_;
  LogGuards guards_;
};

}  // namespace brindlecrest::core::log
