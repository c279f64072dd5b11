#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace brindlecrest::grid {

// Why a system-information source could not be set up or read.
struct SystemInfoError {
  std::string text;
  const std::string& display() const { return text; }
};

// Memory and processor readings for admission control. Readings change only on refresh.
class SystemTelemetry {
 public:
  virtual ~SystemTelemetry() = default;
  virtual void refresh_memory() = 0;
  virtual void refresh_cpu() = 0;
  virtual std::uint64_t available_memory_bytes() const = 0;
  virtual std::uint64_t total_memory_bytes() const = 0;
  // Overall processor use since the previous refresh, in percent.
  virtual float cpu_usage_percent() const = 0;
};

// Builds a telemetry source; may fail (admission then blocks starts until a later build works).
using TelemetryFactory = std::function<core::Result<std::unique_ptr<SystemTelemetry>, SystemInfoError>()>;

// One process of the system's process table.
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent;
  std::string name;               // the short command name the kernel keeps
  std::vector<std::string> args;  // the command line, program first
};

// The process table, read whole, and a way to end one process's tree.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  virtual core::Result<std::vector<ProcessEntry>, SystemInfoError> list() = 0;
  // Ends the process and everything it started.
  virtual void kill_tree(std::uint32_t pid) = 0;
};

// The Linux sources, reading /proc.
core::Result<std::unique_ptr<SystemTelemetry>, SystemInfoError> proc_telemetry();
std::shared_ptr<ProcessTable> proc_process_table();

// Parsers of the /proc texts, exposed for tests. Memory values are in bytes.
struct MemInfo {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};
std::optional<MemInfo> parse_meminfo(std::string_view text);
// The "cpu" line of /proc/stat: (busy, total) jiffies.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_cpu_line(std::string_view stat_text);
// Percent busy between two readings; none when no time passed.
std::optional<float> cpu_percent_between(std::pair<std::uint64_t, std::uint64_t> before,
                                         std::pair<std::uint64_t, std::uint64_t> after);
// The NUL-separated arguments of /proc/<pid>/cmdline.
std::vector<std::string> split_cmdline(std::string_view raw);

}  // namespace brindlecrest::grid
