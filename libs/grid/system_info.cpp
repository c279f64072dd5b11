#include "grid/system_info.hpp"

#include <charconv>

namespace brindlecrest::grid {
namespace {

std::optional<std::uint64_t> number_after(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while ((at = text.find(key, at)) != std::string_view::npos) {
    if (at == 0 || text[at - 1] == '\n') break;
    at += key.size();
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t p = at + key.size();
  while (p < text.size() && text[p] == ' ') ++p;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<MemInfo> parse_meminfo(std::string_view text) {
  auto total = number_after(text, "MemTotal:");
  auto avail = number_after(text, "MemAvailable:");
  if (!total) return std::nullopt;
  if (!avail) {
    // Kernels before 3.14 lack MemAvailable; free plus page cache is the old estimate.
    auto free = number_after(text, "MemFree:");
    if (!free) return std::nullopt;
    avail = *free + number_after(text, "Cached:").value_or(0) + number_after(text, "Buffers:").value_or(0);
  }
  return MemInfo{*total * 1024, *avail * 1024};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_cpu_line(std::string_view text) {
  if (text.substr(0, 4) != "cpu ") return std::nullopt;
  const auto eol = text.find('\n');
  std::string_view line = text.substr(4, eol == std::string_view::npos ? text.size() : eol - 4);
  std::uint64_t fields[10] = {};
  int n = 0;
  while (n < 10) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty()) break;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), fields[n]);
    if (ec != std::errc()) return std::nullopt;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    ++n;
  }
  if (n < 4) return std::nullopt;
  // user nice system idle iowait irq softirq steal; guest time is already inside user and nice.
  std::uint64_t total = 0;
  for (int i = 0; i < std::min(n, 8); ++i) total += fields[i];
  const std::uint64_t idle = fields[3] + (n > 4 ? fields[4] : 0);
  return std::pair{total - idle, total};
}

std::optional<float> cpu_percent_between(std::pair<std::uint64_t, std::uint64_t> before,
                                         std::pair<std::uint64_t, std::uint64_t> after) {
  if (after.second <= before.second || after.first < before.first) return std::nullopt;
  const double busy = static_cast<double>(after.first - before.first);
  const double total = static_cast<double>(after.second - before.second);
  return static_cast<float>(std::min(100.0, busy * 100.0 / total));
}

std::vector<std::string> split_cmdline(std::string_view raw) {
  std::vector<std::string> out;
  while (!raw.empty()) {
    const auto nul = raw.find('\0');
    out.emplace_back(raw.substr(0, nul));
    if (nul == std::string_view::npos) break;
    raw.remove_prefix(nul + 1);
  }
  return out;
}

}  // namespace brindlecrest::grid
