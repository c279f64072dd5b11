// Round trips of a trivial command through the headless bridge and the real dispatcher and
// command table, on loopback, sequentially and with 64 calls in flight; then 10,000 events
// pushed to one front end, checked for order and loss. Goal: p50 at most 0.5 ms. Run on the
// application's runtime and on one worker, to show what the hand-offs between threads cost.
// The 64 in flight are kept out by a front end that writes the calls refilling its window
// together, and again by one that writes each call on its own (whose figure is mostly 64 of its
// own sends). Last, both patterns over a bare loopback socket: the floor this machine's kernel
// sets for such a client, beside which the bridge's figures can be read.
//
// BENCH_BRIDGE_PROFILE=N runs only the 64-in-flight phase (calls written together) on the
// application's runtime, N times, and prints each run's figures: a steady load for perf or
// callgrind.

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bridge_client_support.hpp"
#include "core/async/runtime.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/shell/bridge_server.hpp"

namespace bc = brindlecrest;
using bc::desktop::testing::BridgeClient;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWarmup = 500;
constexpr int kCalls = 20000;
constexpr int kInFlight = 64;
constexpr int kEvents = 10000;
// A call whose answer needs no service: its required argument is left out, so the dispatcher
// spawns the task, reads the arguments and writes the refusal without running the body (the
// bench has no application state for a body to use).
const std::string kCommand = "get_profile";

// What the whole process (bridge and front end alike) spent: CPU time and the times a thread
// went to sleep. Per call they show the work and the hand-offs between threads, which the
// latencies on a busy machine hide. The front end is the calling thread, so its share is that
// thread's own time.
struct Usage {
  double cpu_us = 0;
  double client_us = 0;
  long sleeps = 0;
  static Usage now() {
    rusage all{}, self{};
    ::getrusage(RUSAGE_SELF, &all);
    ::getrusage(RUSAGE_THREAD, &self);
    auto us = [](const rusage& u) {
      auto t = [](const timeval& v) { return v.tv_sec * 1e6 + v.tv_usec; };
      return t(u.ru_utime) + t(u.ru_stime);
    };
    return {us(all), us(self), all.ru_nvcsw};
  }
};

struct Figures {
  double p50_ms = 0, p99_ms = 0, per_second = 0;
  double cpu_us_per_call = 0, client_us_per_call = 0, sleeps_per_call = 0;
};

Figures summarize(std::vector<double> micros, Clock::duration wall, const Usage& before) {
  const Usage after = Usage::now();
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))] / 1000.0; };
  const double n = static_cast<double>(micros.size());
  return {at(0.50),
          at(0.99),
          n / std::chrono::duration<double>(wall).count(),
          (after.cpu_us - before.cpu_us) / n,
          (after.client_us - before.client_us) / n,
          static_cast<double>(after.sleeps - before.sleeps) / n};
}

// Reads what the front end needs to match an answer to its call: the frame's kind and id; the
// rest is only checked to be JSON. What the front end then does with the answer is its own cost,
// not the bridge's, and a whole parse into a tree took more than half of the bench's share.
bool is_reply(std::string_view frame, std::uint64_t* id) {
  namespace json = bc::core::json;
  json::TextReader r(frame, json::kMaxDepth);
  if (!r.begin_object()) return false;
  bool reply = false, numbered = false;
  std::string key, kind;
  for (;;) {
    auto more = r.next_key(key);
    if (!more) return false;
    if (!*more) break;
    if (key == "kind") {
      if (!r.read_string(kind)) return false;
      reply = kind == "reply";
    } else if (key == "id") {
      auto n = r.read_number();
      if (!n || n->kind != json::Kind::U64) return false;
      *id = n->u;
      numbered = true;
    } else if (!r.skip_value()) {
      return false;
    }
  }
  return reply && numbered && r.finish().has_value();
}

Figures sequential(BridgeClient& client, int calls) {
  std::vector<double> micros;
  micros.reserve(calls);
  const Usage usage = Usage::now();
  const auto began = Clock::now();
  for (int i = 0; i < calls; ++i) {
    const auto t0 = Clock::now();
    if (!client.invoke(static_cast<std::uint64_t>(i) + 1, kCommand, "{}")) {
      fmt::print(stderr, "no reply to call {}\n", i);
      std::exit(1);
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return summarize(std::move(micros), Clock::now() - began, usage);
}

// How the client puts calls on the wire. kOnePerCall: a write per call, the next call sent as
// each answer comes, so each answer costs the client a send of its own and the figure holds 64 of
// the client's system calls. kTogether: every answer that has arrived is taken from one read and
// the calls that refill the window leave in one write, so the figure is the bridge's own cost.
enum class Writes { kOnePerCall, kTogether };

// Keeps `in_flight` calls out until `calls` are answered: `send(first, count)` sends those
// calls, `receive(ids)` waits for answers and appends their calls' numbers (false: lost).
template <class Send, class Receive>
Figures keep_in_flight(int calls, int in_flight, Send send, Receive receive) {
  std::vector<Clock::time_point> sent(calls);
  std::vector<double> micros;
  micros.reserve(calls);
  std::vector<std::uint64_t> ids;
  int next = 0, done = 0;
  const Usage usage = Usage::now();
  const auto began = Clock::now();
  while (done < calls) {
    if (const int count = std::min(calls - next, in_flight - (next - done)); count > 0) {
      const auto now = Clock::now();
      for (int i = next; i < next + count; ++i) sent[i] = now;
      send(next, count);
      next += count;
    }
    ids.clear();
    const bool answered = receive(ids);
    const auto now = Clock::now();
    for (const auto id : ids) {
      if (id >= static_cast<std::uint64_t>(next)) {
        fmt::print(stderr, "an answer to a call never sent after {} of {}\n", done, calls);
        std::exit(1);
      }
      micros.push_back(std::chrono::duration<double, std::micro>(now - sent[id]).count());
      ++done;
    }
    if (!answered || ids.empty()) {
      fmt::print(stderr, "lost a reply after {} of {}\n", done, calls);
      std::exit(1);
    }
  }
  return summarize(std::move(micros), Clock::now() - began, usage);
}

// The bridge's frames spoken straight on a connected bridge socket: calls masked and written
// together in one send, every whole answer that has arrived taken from one read. The bridge
// answers in unfragmented text frames; anything else ends the link.
class FrameLink {
 public:
  explicit FrameLink(int fd) : fd_(fd) {}

  bool send(std::uint64_t first, int count) {
    out_.clear();
    for (int i = 0; i < count; ++i) {
      text_.assign(R"({"kind":"invoke","id":)");
      bc::core::json::append_u64(text_, first + i);
      text_ += R"(,"cmd":")";
      text_ += kCommand;
      text_ += R"(","args":{}})";
      append_masked(text_);
    }
    for (std::size_t at = 0; at < out_.size();) {
      const ssize_t n = ::send(fd_, out_.data() + at, out_.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Waits for at least one whole frame and appends every one that is whole.
  bool receive(std::vector<std::string>& frames) {
    for (;;) {
      if (!take_whole(frames)) return false;
      if (!frames.empty()) return true;
      if (in_.size() - have_ < 4096) in_.resize(in_.size() * 2);
      const ssize_t n = ::recv(fd_, in_.data() + have_, in_.size() - have_, 0);
      if (n <= 0) return false;
      have_ += static_cast<std::size_t>(n);
    }
  }

 private:
  void append_masked(const std::string& text) {
    out_.push_back(static_cast<char>(0x81));  // the whole message, text
    if (text.size() < 126) {
      out_.push_back(static_cast<char>(0x80 | text.size()));
    } else {
      out_.push_back(static_cast<char>(0x80 | 126));
      out_.push_back(static_cast<char>(text.size() >> 8));
      out_.push_back(static_cast<char>(text.size() & 0xff));
    }
    mask_ ^= mask_ << 13;
    mask_ ^= mask_ >> 17;
    mask_ ^= mask_ << 5;
    char key[4];
    std::memcpy(key, &mask_, 4);
    out_.append(key, 4);
    const std::size_t at = out_.size();
    out_.append(text);
    for (std::size_t i = 0; i < text.size(); ++i) out_[at + i] ^= key[i % 4];
  }

  bool take_whole(std::vector<std::string>& frames) {
    std::size_t at = 0;
    while (have_ - at >= 2) {
      const auto* p = reinterpret_cast<const unsigned char*>(in_.data() + at);
      if (p[0] != 0x81 || (p[1] & 0x80) != 0) return false;
      std::size_t length = p[1] & 0x7f, header = 2;
      if (length == 127) return false;
      if (length == 126) {
        if (have_ - at < 4) break;
        length = (std::size_t{p[2]} << 8) | p[3];
        header = 4;
      }
      if (have_ - at < header + length) break;
      frames.emplace_back(in_.data() + at + header, length);
      at += header + length;
    }
    have_ -= at;
    std::memmove(in_.data(), in_.data() + at, have_);
    return true;
  }

  int fd_;
  std::string text_;  // one call's text, before masking
  std::string out_;
  std::vector<char> in_ = std::vector<char>(1 << 16);
  std::size_t have_ = 0;
  std::uint32_t mask_ = 0x9e3779b9u;
};

Figures pipelined(BridgeClient& client, int calls, int in_flight, Writes writes) {
  if (writes == Writes::kOnePerCall) {
    return keep_in_flight(
        calls, in_flight,
        [&](int first, int count) {
          for (int i = first; i < first + count; ++i)
            client.send(BridgeClient::invoke_frame(static_cast<std::uint64_t>(i), kCommand, "{}"));
        },
        [&](std::vector<std::uint64_t>& ids) {
          auto frame = client.read();
          std::uint64_t id = 0;
          if (!frame || !is_reply(*frame, &id)) return false;
          ids.push_back(id);
          return true;
        });
  }
  FrameLink link(client.socket_handle());
  std::vector<std::string> frames;
  return keep_in_flight(
      calls, in_flight, [&](int first, int count) { (void)link.send(static_cast<std::uint64_t>(first), count); },
      [&](std::vector<std::uint64_t>& ids) {
        frames.clear();
        if (!link.receive(frames)) return false;
        for (const auto& frame : frames) {
          std::uint64_t id = 0;
          if (!is_reply(frame, &id)) return false;
          ids.push_back(id);
        }
        return true;
      });
}

// The same 64-in-flight pattern over a bare loopback TCP connection: messages of the invoke's
// and the reply's sizes on the wire, a server that only counts them and answers those that came
// in together with one send, and the bench's blocking client writing as `writes` says. No
// WebSocket, JSON or dispatcher: what this machine's kernel allows one such client, the floor
// under the bridge's figure.
Figures loopback_floor(std::size_t message_bytes, std::size_t reply_bytes, int calls, int in_flight, Writes writes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fmt::print(stderr, "loopback floor: no listening socket\n");
    std::exit(1);
  }
  const int one = 1;
  std::thread server([&] {
    const int s = ::accept(listener, nullptr, nullptr);
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> in(1 << 16);
    std::string out;
    std::size_t have = 0;
    for (;;) {
      const ssize_t n = ::recv(s, in.data() + have, in.size() - have, 0);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
      const std::size_t whole = have / message_bytes;
      have -= whole * message_bytes;
      std::memmove(in.data(), in.data() + whole * message_bytes, have);
      out.assign(whole * reply_bytes, 'r');
      if (!out.empty()) (void)::send(s, out.data(), out.size(), MSG_NOSIGNAL);
    }
    ::close(s);
  });
  const int c = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fmt::print(stderr, "loopback floor: connection refused\n");
    std::exit(1);
  }
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string message(message_bytes * static_cast<std::size_t>(in_flight), 'm');
  std::vector<char> in(1 << 16);
  std::size_t have = 0;
  std::uint64_t answered = 0;  // replies come back in order
  const bool together = writes == Writes::kTogether;
  const Figures figures = keep_in_flight(
      calls, in_flight,
      [&](int, int count) {
        if (together) {
          (void)::send(c, message.data(), message_bytes * static_cast<std::size_t>(count), MSG_NOSIGNAL);
        } else {
          for (int i = 0; i < count; ++i) (void)::send(c, message.data(), message_bytes, MSG_NOSIGNAL);
        }
      },
      [&](std::vector<std::uint64_t>& ids) {
        while (have < reply_bytes) {
          const ssize_t n = ::recv(c, in.data() + have, in.size() - have, 0);
          if (n <= 0) return false;
          have += static_cast<std::size_t>(n);
        }
        // One answer at a time when writing per call; every whole one when writing together.
        const std::size_t whole = together ? have / reply_bytes : 1;
        have -= whole * reply_bytes;
        std::memmove(in.data(), in.data() + whole * reply_bytes, have);
        for (std::size_t i = 0; i < whole; ++i) ids.push_back(answered++);
        return true;
      });
  ::shutdown(c, SHUT_RDWR);
  ::close(c);
  server.join();
  ::close(listener);
  return figures;
}

// A WebSocket frame's size on the wire: a masked one from the front end, a plain one back.
std::size_t on_wire(std::size_t payload, bool masked) { return payload + (payload < 126 ? 2 : 4) + (masked ? 4 : 0); }

struct Run {
  Figures seq, par, par_per_call;  // par: the calls written together
  std::size_t message_bytes = 0, reply_bytes = 0;  // an invoke and its reply on the wire
  int received = 0, out_of_order = 0;
  double event_ms = 0;
};

// The whole measurement on one runtime: its own server, dispatcher and front end. With
// `profile_runs`, only the in-flight phase, that many times, each printed.
std::optional<Run> measure(bc::core::async::RuntimeOptions runtime_options, int profile_runs = 0) {
  bc::core::async::Runtime runtime(std::move(runtime_options));
  bc::desktop::ipc::Dispatcher dispatcher(bc::desktop::commands::command_table(), {nullptr, nullptr, "main", &runtime});
  bc::desktop::BridgeOptions options;
  options.secret = "bench-secret";
  auto server = bc::desktop::BridgeServer::start(
      runtime, options, [&](bc::desktop::ipc::Call&& call) { return dispatcher.invoke(std::move(call)); }, [] {});
  if (!server) {
    fmt::print(stderr, "{}\n", server.error().text);
    return std::nullopt;
  }
  auto client = BridgeClient::connect({(*server)->port(), "/bridge?token=bench-secret", (*server)->origin()});
  // The front end that writes its calls together speaks the frames itself on a connection of
  // its own, whose socket nothing else has read from.
  auto linked = BridgeClient::connect({(*server)->port(), "/bridge?token=bench-secret", (*server)->origin()});
  if (!client || !linked) {
    fmt::print(stderr, "connection refused ({})\n", client ? linked.error() : client.error());
    return std::nullopt;
  }

  Run run;
  (void)sequential(**client, kWarmup);
  {
    const std::string frame = BridgeClient::invoke_frame(0, kCommand, "{}");
    (*client)->send(frame);
    const auto reply = (*client)->read();
    if (!reply) {
      fmt::print(stderr, "no reply to the sizing call\n");
      return std::nullopt;
    }
    run.message_bytes = on_wire(frame.size(), true);
    run.reply_bytes = on_wire(reply->size(), false);
  }
  for (int i = 0; i < profile_runs; ++i) {
    const auto f = pipelined(**linked, kCalls, kInFlight, Writes::kTogether);
    fmt::print(
        "{} in flight: p50 {:.3f} ms, p99 {:.3f} ms, {:.0f} calls/s, {:.1f} us CPU per call ({:.1f} front end), "
        "{:.2f} sleeps\n",
        kInFlight, f.p50_ms, f.p99_ms, f.per_second, f.cpu_us_per_call, f.client_us_per_call, f.sleeps_per_call);
  }
  if (profile_runs > 0) {
    client->reset();
    linked->reset();
    (void)runtime.block_on((*server)->stop(bc::core::async::Clock::now() + std::chrono::seconds(5)));
    return run;
  }
  run.seq = sequential(**client, kCalls);
  (void)pipelined(**linked, kWarmup, kInFlight, Writes::kTogether);
  run.par = pipelined(**linked, kCalls, kInFlight, Writes::kTogether);
  run.par_per_call = pipelined(**client, kCalls, kInFlight, Writes::kOnePerCall);
  linked->reset();

  // Events: one emitter thread, one front end, every payload numbered.
  const auto began = Clock::now();
  std::thread emitter([&] {
    for (int i = 0; i < kEvents; ++i)
      (*server)->emit("bench:tick", "{\"n\":" + std::to_string(i) + ",\"text\":\"a small payload of a few words\"}");
  });
  while (run.received < kEvents) {
    auto frame = (*client)->read();
    if (!frame) break;
    auto v = bc::core::json::parse(*frame);
    if (!v || v->get_string("kind") != "event") continue;
    if (v->find("payload")->get_u64("n") != static_cast<std::uint64_t>(run.received)) ++run.out_of_order;
    ++run.received;
  }
  emitter.join();
  run.event_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();

  client->reset();  // the front end goes first, so the stop has nothing to force
  (void)runtime.block_on((*server)->stop(bc::core::async::Clock::now() + std::chrono::seconds(5)));
  return run;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "unknown" : one;
}

void print(const char* title, const Run& run) {
  fmt::print("{}\n", title);
  fmt::print("  round trip, sequential ({} calls):   p50 {:.3f} ms, p99 {:.3f} ms, {:.0f} calls/s\n", kCalls,
             run.seq.p50_ms, run.seq.p99_ms, run.seq.per_second);
  fmt::print(
      "  round trip, {} in flight ({} calls), calls written together: p50 {:.3f} ms, p99 {:.3f} ms, {:.0f} calls/s\n",
      kInFlight, kCalls, run.par.p50_ms, run.par.p99_ms, run.par.per_second);
  fmt::print(
      "  round trip, {} in flight ({} calls), one write per call:     p50 {:.3f} ms, p99 {:.3f} ms, {:.0f} calls/s\n",
      kInFlight, kCalls, run.par_per_call.p50_ms, run.par_per_call.p99_ms, run.par_per_call.per_second);
  fmt::print(
      "  per call, both ends: sequential {:.1f} us CPU ({:.1f} front end), {:.2f} sleeps; {} in flight {:.1f} us CPU "
      "({:.1f} front end), {:.2f} sleeps\n",
      run.seq.cpu_us_per_call, run.seq.client_us_per_call, run.seq.sleeps_per_call, kInFlight, run.par.cpu_us_per_call,
      run.par.client_us_per_call, run.par.sleeps_per_call);
  fmt::print("  pushed events: {} of {} received, {} out of order, in {:.1f} ms ({:.0f} events/s)\n", run.received,
             kEvents, run.out_of_order, run.event_ms, run.received / (run.event_ms / 1000.0));
}

}  // namespace

int main() {
  fmt::print("load average before: {}\n", load_average());
  if (const char* env = std::getenv("BENCH_BRIDGE_PROFILE"); env && *env)
    return measure({}, std::max(1, std::atoi(env))) ? 0 : 1;
  // The application's runtime (one worker per core), then the same calls on one worker: the
  // difference is what handing each step to another thread costs.
  const auto app = measure({});
  const auto one = measure({.worker_threads = 1});
  if (!app || !one) return 1;
  const Figures floor = loopback_floor(app->message_bytes, app->reply_bytes, kCalls, kInFlight, Writes::kTogether);
  const Figures floor_per_call =
      loopback_floor(app->message_bytes, app->reply_bytes, kCalls, kInFlight, Writes::kOnePerCall);
  print("on the application's runtime:", *app);
  print("on a runtime of one worker:", *one);
  for (const auto& [how, f] : {std::pair{"calls written together", floor}, {"one write per call    ", floor_per_call}}) {
    fmt::print(
        "bare loopback TCP, the same client pattern and sizes ({} and {} bytes), no bridge, {}: {} in flight p50 "
        "{:.3f} ms, p99 {:.3f} ms, {:.0f} calls/s, {:.1f} us CPU per call ({:.1f} client)\n",
        app->message_bytes, app->reply_bytes, how, kInFlight, f.p50_ms, f.p99_ms, f.per_second, f.cpu_us_per_call,
        f.client_us_per_call);
  }
  fmt::print(
      "p50 against 0.5 ms (application's runtime): sequential {:.2f}x, {} in flight {:.2f}x of it "
      "({:.2f}x the bare loopback floor); one write per call {:.2f}x ({:.2f}x its floor)\n",
      app->seq.p50_ms / 0.5, kInFlight, app->par.p50_ms / 0.5, app->par.p50_ms / floor.p50_ms,
      app->par_per_call.p50_ms / 0.5, app->par_per_call.p50_ms / floor_per_call.p50_ms);
  const std::string in_flight = fmt::format("{} in flight, calls written together", kInFlight);
  for (const auto& [what, p50] : {std::pair<std::string_view, double>{"sequential", app->seq.p50_ms},
                                  {in_flight, app->par.p50_ms}}) {
    fmt::print("goal round trip p50 on the application's runtime, {}: {:.3f} ms (goal <= 0.5 ms) {}\n", what, p50,
               p50 <= 0.5 ? "met" : "MISSED");
  }
  fmt::print("load average after: {}\n", load_average());
  const auto lossless = [](const Run& r) { return r.received == kEvents && r.out_of_order == 0; };
  return lossless(*app) && lossless(*one) ? 0 : 1;
}
