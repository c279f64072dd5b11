#include <gtest/gtest.h>

#include "grid/system_info.hpp"

namespace brindlecrest::grid {
namespace {

TEST(ProcReaders, MemInfoAndCpuLines) {
  const std::string meminfo = "MemTotal:       16384000 kB\nMemFree:         1000 kB\nMemAvailable:    2048000 kB\n";
  auto m = parse_meminfo(meminfo);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total, 16384000ull * 1024);
  EXPECT_EQ(m->available, 2048000ull * 1024);
  // Without MemAvailable, free plus cache.
  auto old = parse_meminfo("MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 1 kB\nCached: 5 kB\nSwapCached: 99 kB\n");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->available, 16u * 1024);
  EXPECT_FALSE(parse_meminfo("nothing"));

  auto a = parse_cpu_line("cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
  auto b = parse_cpu_line("cpu  150 0 150 900 0 0 0 0 0 0\n");
  ASSERT_TRUE(a && b);
  EXPECT_FLOAT_EQ(*cpu_percent_between(*a, *b), 50.0f);
  EXPECT_FALSE(cpu_percent_between(*a, *a));  // no time passed
  EXPECT_FALSE(parse_cpu_line("cpu0 1 2 3 4\n"));
}

TEST(ProcReaders, CommandLineSplitsOnNul) {
  using namespace std::string_literals;
  EXPECT_EQ(split_cmdline("chromium\0--user-data-dir=/a b\0--x"s),
            (std::vector<std::string>{"chromium", "--user-data-dir=/a b", "--x"}));
}

TEST(ProcReaders, ThisMachineAnswers) {
  auto t = proc_telemetry();
  ASSERT_TRUE(t) << t.error().text;
  (*t)->refresh_memory();
  EXPECT_GT((*t)->total_memory_bytes(), 0u);
  EXPECT_LE((*t)->available_memory_bytes(), (*t)->total_memory_bytes());
  auto list = proc_process_table()->list();
  ASSERT_TRUE(list);
  bool found_self = false;
  for (const auto& p : *list) found_self |= p.pid == static_cast<std::uint32_t>(::getpid()) && !p.args.empty();
  EXPECT_TRUE(found_self);
}

}  // namespace
}  // namespace brindlecrest::grid
