// Parse and write throughput of our JSON beside nlohmann-json on the same bytes.
// The last line prints our throughput over nlohmann's for each case.
#include "core/json/value.hpp"
#include "json_bench_records.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>

namespace json = brindlecrest::core::json;

namespace {

// A workflow of 500 nodes and 499 edges, shaped like the stored ones.
const std::string& workflow_text() {
  static const std::string text = [] {
    std::string s =
        R"({"version":1,"id":"wf-benchmark","name":"Benchmark workflow","description":"five hundred nodes","variables":{"count":3,"name":"x","list":[1,2,3]},"nodes":[)";
    for (int i = 0; i < 500; ++i) {
      if (i) s += ',';
      std::string id = "node-" + std::to_string(i);
      s += R"({"id":")" + id + R"(","label":"Step number )" + std::to_string(i) +
           R"(","kind":{"type":"Click","config":{"selector":{"primary":"#button-)" + std::to_string(i) +
           R"(","fallback_xpath":"//div[@id='x']/button[)" + std::to_string(i % 7) +
           R"(]","strategy":"Css"},"timeout_ms":5000,"click_type":"Single","wait_after_ms":250.5}},"position":{"x":)" +
           std::to_string(i * 1.25) + R"(,"y":-)" + std::to_string(i % 13) +
           R"(.5},"policy":{"retries":2,"continue_on_error":false,"note":null}})";
    }
    s += R"(],"edges":[)";
    for (int i = 0; i < 499; ++i) {
      if (i) s += ',';
      s += R"({"id":"e)" + std::to_string(i) + R"(","source":"node-)" + std::to_string(i) + R"(","target":"node-)" +
           std::to_string(i + 1) + R"("})";
    }
    s += "]}";
    return s;
  }();
  return text;
}

// A DevTools reply carrying a 1 MiB string (a screenshot, say).
const std::string& devtools_text() {
  static const std::string text = [] {
    std::string data(1 << 20, 'A');
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7) % 64];
    return R"({"id":4217,"result":{"data":")" + data + R"("},"sessionId":"8F3A2C1D4E5B6A7980F1E2D3C4B5A697"})";
  }();
  return text;
}

void parse_ours(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = json::parse(text);
    if (!v) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void parse_nlohmann(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void write_ours(benchmark::State& state, const std::string& text) {
  json::Value v = json::parse(text).value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::write_compact(v);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void write_nlohmann(benchmark::State& state, const std::string& text) {
  auto v = nlohmann::json::parse(text);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = v.dump();
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The same document read into typed records and written back through the record framework.
void records_read_write(benchmark::State& state, const std::string& text) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto wf = json::from_text<bench_records::Workflow>(text);
    if (!wf) {
      state.SkipWithError(wf.error().display().c_str());
      break;
    }
    std::string out = json::write_text(*wf);
    bytes += text.size() + out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK_CAPTURE(records_read_write, workflow, workflow_text());
BENCHMARK_CAPTURE(parse_ours, workflow, workflow_text());
BENCHMARK_CAPTURE(parse_nlohmann, workflow, workflow_text());
BENCHMARK_CAPTURE(write_ours, workflow, workflow_text());
BENCHMARK_CAPTURE(write_nlohmann, workflow, workflow_text());
BENCHMARK_CAPTURE(parse_ours, devtools, devtools_text());
BENCHMARK_CAPTURE(parse_nlohmann, devtools, devtools_text());
BENCHMARK_CAPTURE(write_ours, devtools, devtools_text());
BENCHMARK_CAPTURE(write_nlohmann, devtools, devtools_text());

// Remembers each run's throughput so the ratios can be printed last.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }
  double rate(const std::string& name) const {
    auto it = rates_.find(name);
    return it == rates_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::string line = "json ours/nlohmann throughput:";
  for (const char* op : {"parse", "write"}) {
    for (const char* doc : {"workflow", "devtools"}) {
      double ours = reporter.rate(std::string(op) + "_ours/" + doc);
      double theirs = reporter.rate(std::string(op) + "_nlohmann/" + doc);
      char buf[96];
      std::snprintf(buf, sizeof buf, " %s/%s %.2f", op, doc, theirs > 0 ? ours / theirs : 0.0);
      line += buf;
    }
  }
  double rec = reporter.rate(record_bench_name());
  if (rec > 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "; records read+write %.1f MB/s", rec / 1e6);
    line += buf;
  }
  std::printf("%s\n", line.c_str());
  return 0;
}
