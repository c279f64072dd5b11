// A recorded 10 MB answer stream of each protocol (OpenAI-compatible, Anthropic, Gemini), served
// on loopback and read in the same run by our client and by the protocol's official TypeScript
// SDK with its streaming iterator (bench/llm/sdk_read.mjs). Measured per run: the throughput
// from the request to the end of the stream, and the time from the last byte's arrival to the
// last delta reaching the caller. The last event goes out alone after a pause, so that its
// send time is its arrival time, give or take the loopback's few microseconds; the throughput is
// that of the body before the pause (up to the delta before the last).
// Goals: throughput at least twice the SDK's; last byte to last delta at most 1 ms.
// Usage: llm_bench [--runs N] [--mb N]; LLM_BENCH_ONLY=openai|anthropic|gemini runs one protocol.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <optional>
#include <vector>

#include "app/llm/anthropic.hpp"
#include "app/llm/api_client.hpp"
#include "app/llm/gemini.hpp"
#include "app/llm/openai_compat.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "support/loopback_http.hpp"
#include "support/command_output.hpp"

namespace {

using namespace brindlecrest;
using Server = testing::LoopbackHttpServer;
namespace llm = app::llm;
namespace fs = std::filesystem;

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Short pieces of text as a model sends them, with characters of two, three and four bytes.
std::string piece(std::size_t i) {
  static const char* words[] = {"the ", "stream ", "caf\xC3\xA9 ", "arrives ", "\xE2\x80\x94 ", "piece ", "by ",
                                "\xE6\x97\xA5\xE6\x9C\xAC ", "piece, ", "\xF0\x9F\x98\x80 ", "and ", "nothing ", "waits.\\n"};
  std::string out;
  for (std::size_t k = 0; k < 1 + i % 3; ++k) out += words[(i * 7 + k) % 13];
  return out;
}

struct Recording {
  std::string name;
  std::string head;  // events before the text
  std::vector<std::string> events;
  std::string tail;  // the last events, sent alone
  std::size_t event_bytes = 0;
  std::size_t bytes() const { return head.size() + event_bytes + tail.size(); }
};

Recording record(const std::string& protocol, std::size_t target) {
  Recording r{protocol, {}, {}, {}, 0};
  if (protocol == "anthropic")
    r.head = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_bench\",\"type\":\"message\",\"role\":"
             "\"assistant\",\"content\":[],\"model\":\"claude-bench\",\"stop_reason\":null,\"stop_sequence\":null,\"usage\":"
             "{\"input_tokens\":25,\"output_tokens\":1}}}\n\nevent: content_block_start\ndata: {\"type\":\"content_block_start\","
             "\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
  for (std::size_t i = 0; r.bytes() < target; ++i) {
    const std::string t = piece(i);
    if (protocol == "openai")
      r.events.push_back("data: {\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,\"model\":"
                         "\"gpt-bench\",\"system_fingerprint\":\"fp_bench\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
                         t + "\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n");
    else if (protocol == "anthropic")
      r.events.push_back(
          "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
          t + "\"}}\n\n" + (i % 500 == 499 ? "event: ping\ndata: {\"type\": \"ping\"}\n\n" : ""));
    else
      r.events.push_back("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"" + t +
                         "\"}],\"role\":\"model\"},\"index\":0}],\"usageMetadata\":{\"promptTokenCount\":9,\"candidatesTokenCount\":" +
                         std::to_string(i) + ",\"totalTokenCount\":" + std::to_string(i + 9) +
                         "},\"modelVersion\":\"gemini-bench\",\"responseId\":\"bench\"}\r\n\r\n");
    r.event_bytes += r.events.back().size();
  }
  if (protocol == "openai")
    r.tail = "data: {\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,\"model\":\"gpt-bench\","
             "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"end.\"},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":25,"
             "\"completion_tokens\":900000,\"total_tokens\":900025}}\n\ndata: [DONE]\n\n";
  else if (protocol == "anthropic")
    r.tail = "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
             "\"text\":\"end.\"}}\n\nevent: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
             "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\",\"stop_sequence\":null},"
             "\"usage\":{\"output_tokens\":900000}}\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  else
    r.tail = "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"end.\"}],\"role\":\"model\"},\"finishReason\":\"STOP\","
             "\"index\":0}],\"usageMetadata\":{\"promptTokenCount\":9,\"candidatesTokenCount\":900000,\"totalTokenCount\":900009},"
             "\"modelVersion\":\"gemini-bench\",\"responseId\":\"bench\"}\r\n\r\n";
  return r;
}

// The body in network-sized pieces, the last events after a pause.
Server::Response serve(const Recording& r) {
  Server::Response out{.content_type = "text/event-stream"};
  std::string buffer = r.head;
  for (const auto& e : r.events) {
    buffer += e;
    if (buffer.size() >= 64 * 1024) {
      out.pieces.push_back({std::move(buffer), std::chrono::milliseconds(0)});
      buffer.clear();
    }
  }
  if (!buffer.empty()) out.pieces.push_back({std::move(buffer), std::chrono::milliseconds(0)});
  // Long enough for either reader to have drained the body before the last events come.
  out.pieces.push_back({r.tail, std::chrono::milliseconds(700)});
  return out;
}

struct Run {
  double mb_per_s = 0;
  double last_byte_to_delta_ms = 0;
  double wake_ms = 0;  // of it, until the last chunk reached the reading task (ours only)
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The real transport, noting when the last chunk reached the reading task: the time after the
// last byte splits into the wake-up of the reader and the work on the chunk.
struct Timed final : llm::LlmTransport {
  std::shared_ptr<llm::LlmTransport> inner;
  std::shared_ptr<std::atomic<std::int64_t>> last_chunk = std::make_shared<std::atomic<std::int64_t>>(0);
  struct Source final : llm::ChunkSource {
    llm::TransportStream inner;
    std::shared_ptr<std::atomic<std::int64_t>> last_chunk;
    boost::asio::awaitable<llm::TransportResult<std::optional<std::string>>> next() override {
      auto c = co_await llm::next_chunk(inner);
      if (c && *c) *last_chunk = now_us();
      co_return c;
    }
  };
  boost::asio::awaitable<llm::TransportResult<llm::TransportReply>> send(llm::TransportRequest r) override {
    co_return co_await inner->send(std::move(r));
  }
  boost::asio::awaitable<llm::TransportResult<llm::TransportStream>> send_streaming(llm::TransportRequest r) override {
    auto s = co_await inner->send_streaming(std::move(r));
    if (!s) co_return s;
    auto source = std::make_unique<Source>();
    const auto status = s->status;
    source->inner = std::move(*s);
    source->last_chunk = last_chunk;
    co_return llm::TransportStream{status, llm::ByteStream::live(std::move(source))};
  }
};

std::shared_ptr<llm::LlmClient> our_client(const std::string& protocol, const std::shared_ptr<llm::LlmTransport>& transport,
                                          const Server& server) {
  llm::AiProvider p;
  p.name = "bench";
  p.api_key = "sk-bench";
  p.default_model = "bench";
  if (protocol == "openai") {
    p.provider_type = "openai";
    p.api_endpoint = server.url("/v1");
    return *llm::OpenAiCompatClient::create(transport, p);
  }
  if (protocol == "anthropic") {
    p.provider_type = "anthropic";
    p.api_endpoint = server.url("");
    return *llm::AnthropicClient::create(transport, p);
  }
  p.provider_type = "gemini";
  p.api_endpoint = server.url("/v1beta");
  return *llm::GeminiClient::create(transport, p, false);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::size_t mb = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--mb") mb = static_cast<std::size_t>(std::atoi(argv[i + 1]));
  }
  const fs::path here = fs::path(BC_SOURCE_DIR) / "bench" / "llm";
  if (!fs::exists(here / "node_modules")) {
    const std::string install = "npm ci --prefix '" + here.string() + "' --no-audit --no-fund >/dev/null 2>&1";
    if (std::system(install.c_str()) != 0) {
      std::fprintf(stderr, "llm_bench: npm ci in %s failed\n", here.c_str());
      return 1;
    }
  }
  core::async::Runtime runtime;
  auto timed = std::make_shared<Timed>();
  timed->inner = *llm::ApiClient::create();
  std::shared_ptr<llm::LlmTransport> transport = timed;
  std::printf("load average before: %s\n", brindlecrest::testing::load_average().c_str());
  bool all_met = true;
  std::vector<std::string> goals;
  const char* only = std::getenv("LLM_BENCH_ONLY");
  for (const std::string protocol : {"openai", "anthropic", "gemini"}) {
    if (only != nullptr && protocol != only) continue;
    const Recording rec = record(protocol, mb << 20);
    const std::size_t bytes = rec.bytes();
    const std::size_t body = bytes - rec.tail.size();
    const Server::Response response = serve(rec);
    Server server([&](const std::string&) { return response; });
    auto client = our_client(protocol, transport, server);

    std::vector<Run> ours, sdk;
    for (int i = -1; i < runs; ++i) {  // run -1 warms up
      std::int64_t last_delta = 0, previous_delta = 0;
      std::size_t text = 0;
      llm::StreamSink sink = [&](llm::LlmStreamEvent e) {
        if (e.kind == llm::LlmStreamEvent::Kind::AnswerDelta) {
          text += e.text.size();
          previous_delta = last_delta;
          last_delta = now_us();
        }
      };
      llm::LlmRequest request;
      request.messages = {llm::ChatMessage::user("go")};
      const std::int64_t start = now_us();
      auto answer = runtime.block_on(client->complete_streaming(request, sink));
      if (!answer || !*answer) {
        std::fprintf(stderr, "%s: our client failed: %s\n", protocol.c_str(),
                     answer ? (*answer).error().display().c_str() : "task failed");
        return 1;
      }
      if (i >= 0)
        ours.push_back({body / 1e6 / ((previous_delta - start) / 1e6), (last_delta - server.last_piece_sent_us()) / 1000.0,
                        (timed->last_chunk->load() - server.last_piece_sent_us()) / 1000.0});
    }
    // One process per run: a warm-up read first, then the measured one, so that the server's
    // record of its last send belongs to the measured read.
    for (int i = 0; i < runs; ++i) {
      const std::string command =
          "node '" + (here / "sdk_read.mjs").string() + "' " + protocol + " " + server.url("") + " 2";
      FILE* pipe = ::popen(command.c_str(), "r");
      char line[4096];
      std::optional<core::json::Value> v;
      while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr)
        if (auto parsed = core::json::parse(line)) v = std::move(*parsed);
      if (pipe == nullptr || ::pclose(pipe) != 0 || !v) {
        std::fprintf(stderr, "%s: the SDK reader failed\n", protocol.c_str());
        return 1;
      }
      const auto start = *v->get_i64("start_us");
      const auto last = *v->get_i64("last_delta_us");
      const auto previous = *v->get_i64("previous_delta_us");
      sdk.push_back({body / 1e6 / ((previous - start) / 1e6), (last - server.last_piece_sent_us()) / 1000.0});
    }
    std::printf("%s: %.1f MB stream, %zu events\n", protocol.c_str(), bytes / 1e6, rec.events.size() + 2);
    std::vector<double> our_rate, sdk_rate, our_lat;
    for (int i = 0; i < runs; ++i) {
      std::printf("  run %d: ours %.1f MB/s, last byte to last delta %.3f ms (%.3f ms to reach the reader) | SDK %.1f MB/s, %.3f ms\n",
                  i + 1, ours[i].mb_per_s, ours[i].last_byte_to_delta_ms, ours[i].wake_ms, sdk[i].mb_per_s,
                  sdk[i].last_byte_to_delta_ms);
      our_rate.push_back(ours[i].mb_per_s);
      sdk_rate.push_back(sdk[i].mb_per_s);
      our_lat.push_back(ours[i].last_byte_to_delta_ms);
    }
    const double ratio = median(our_rate) / median(sdk_rate);
    const double worst = *std::max_element(our_lat.begin(), our_lat.end());
    std::printf("  median: ours %.1f MB/s, SDK %.1f MB/s, ratio %.2fx; our last byte to last delta: median %.3f ms, worst %.3f ms\n",
                median(our_rate), median(sdk_rate), ratio, median(our_lat), worst);
    char g1[256], g2[256];
    std::snprintf(g1, sizeof g1, "goal %s throughput vs SDK: %.2fx (goal >= 2.00x) %s", protocol.c_str(), ratio,
                  ratio >= 2 ? "met" : "MISSED");
    std::snprintf(g2, sizeof g2, "goal %s last byte to last delta: %.3f ms median, %.3f ms worst (goal <= 1 ms) %s", protocol.c_str(),
                  median(our_lat), worst, median(our_lat) <= 1 ? "met" : "MISSED");
    all_met = all_met && ratio >= 2 && median(our_lat) <= 1;
    goals.push_back(g1);
    goals.push_back(g2);
  }
  std::printf("load average after: %s\n", brindlecrest::testing::load_average().c_str());
  for (const auto& g : goals) std::printf("%s\n", g.c_str());
  std::printf("llm streams: %s\n", all_met ? "all goals met" : "goals missed");
  return 0;
}
