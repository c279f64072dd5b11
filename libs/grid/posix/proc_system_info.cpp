// The system-information sources on Linux: /proc/meminfo, /proc/stat and /proc/<pid>/.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "grid/system_info.hpp"
#include "platform/process_tree.hpp"

namespace brindlecrest::grid {
namespace {

std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > (1u << 20)) break;
  }
  ::close(fd);
  return out;
}

class ProcTelemetry final : public SystemTelemetry {
 public:
  static core::Result<std::unique_ptr<SystemTelemetry>, SystemInfoError> build() {
    auto t = std::make_unique<ProcTelemetry>();
    auto mem = read_small_file("/proc/meminfo");
    if (!mem || !parse_meminfo(*mem)) return core::Err(SystemInfoError{"/proc/meminfo could not be read"});
    auto stat = read_small_file("/proc/stat");
    if (!stat || !parse_cpu_line(*stat)) return core::Err(SystemInfoError{"/proc/stat could not be read"});
    t->mem_ = *parse_meminfo(*mem);
    t->cpu_prev_ = *parse_cpu_line(*stat);
    return std::unique_ptr<SystemTelemetry>(std::move(t));
  }

  void refresh_memory() override {
    if (auto text = read_small_file("/proc/meminfo"))
      if (auto m = parse_meminfo(*text)) mem_ = *m;
  }
  void refresh_cpu() override {
    auto text = read_small_file("/proc/stat");
    if (!text) return;
    auto now = parse_cpu_line(*text);
    if (!now) return;
    // Readings closer than one clock tick apart show nothing: keep the last figure.
    if (auto pct = cpu_percent_between(cpu_prev_, *now)) {
      cpu_ = *pct;
      cpu_prev_ = *now;
    }
  }
  std::uint64_t available_memory_bytes() const override { return mem_.available; }
  std::uint64_t total_memory_bytes() const override { return mem_.total; }
  float cpu_usage_percent() const override { return cpu_; }

 private:
  MemInfo mem_;
  std::pair<std::uint64_t, std::uint64_t> cpu_prev_{};
  float cpu_ = 0;
};

class ProcProcessTable final : public ProcessTable {
 public:
  core::Result<std::vector<ProcessEntry>, SystemInfoError> list() override {
    DIR* d = ::opendir("/proc");
    if (d == nullptr)
      return core::Err(SystemInfoError{std::string("/proc could not be listed: ") + std::strerror(errno)});
    std::vector<ProcessEntry> out;
    while (dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
      const std::string base = "/proc/" + std::string(name);
      auto stat = read_small_file(base + "/stat");
      if (!stat) continue;  // gone meanwhile
      ProcessEntry p;
      p.pid = static_cast<std::uint32_t>(std::stoul(std::string(name)));
      // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
      const auto open = stat->find('(');
      const auto close = stat->rfind(')');
      if (open == std::string::npos || close == std::string::npos || close < open) continue;
      p.name = stat->substr(open + 1, close - open - 1);
      const std::string rest = stat->substr(close + 1);
      char state = 0;
      unsigned long ppid = 0;
      if (std::sscanf(rest.c_str(), " %c %lu", &state, &ppid) == 2 && ppid != 0)
        p.parent = static_cast<std::uint32_t>(ppid);
      if (auto cmd = read_small_file(base + "/cmdline")) {
        std::string_view raw(*cmd);
        while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
        if (!raw.empty()) p.args = split_cmdline(raw);
      }
      out.push_back(std::move(p));
    }
    ::closedir(d);
    return out;
  }

  void kill_tree(std::uint32_t pid) override { platform::process::kill_process_tree(pid); }
};

}  // namespace

core::Result<std::unique_ptr<SystemTelemetry>, SystemInfoError> proc_telemetry() { return ProcTelemetry::build(); }

std::shared_ptr<ProcessTable> proc_process_table() { return std::make_shared<ProcProcessTable>(); }

}  // namespace brindlecrest::grid
