#include "mcp/line_host.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/async/cancellation.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "mcp/protocol.hpp"
#include "mcp/server.hpp"
#include "mcp/wire.hpp"
#include "platform/memory.hpp"

namespace brindlecrest::mcp_host {

namespace {

namespace json = core::json;
using core::async::CancellationToken;

// JSON-RPC's code for a failure of the server itself.
constexpr int kInternalError = -32603;

// The key a request is found under for its cancellation: its id as written.
std::string id_key(const json::Value& id) { return json::write_compact(id); }

// What the requests share: the output, the slots and bytes of those in flight, the line of
// those waiting, and their cancellations.
class Host {
 public:
  Host(std::FILE* out, std::filesystem::path data_dir, core::async::Runtime& rt)
      : out_(out), data_dir_(std::move(data_dir)), rt_(rt) {}

  void write(const std::string& line) {
    std::lock_guard lock(out_mu_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  // A request read from the input: it runs now, waits for a slot, or is answered busy. It counts
  // as its line and what it works with, known once decoded: what a call builds may be many times
  // its line.
  void take(std::string line, json::Value message, std::string raw_id) {
    const json::Value* id = message.find("id");
    std::optional<std::string> key;
    if (id) key = id_key(*id);
    const std::size_t cost = line.size() + mcp::server::working_size(message);
    std::optional<Start> now;
    {
      std::lock_guard lock(mu_);
      if (waiting_.empty() && admits(cost)) {
        now = enter(std::move(key), cost);
      } else if (waiting_.size() < mcp::kMaxRequestsWaiting && waiting_bytes_ + line.size() <= mcp::kMaxBytesWaiting) {
        waiting_bytes_ += line.size();
        // The line, not its decoded form, waits: that is many times smaller.
        waiting_.push_back(Waiting{std::move(key), std::move(line), cost});
        return;
      }
    }
    if (now) {
      launch(std::move(*now), std::move(message), std::move(raw_id));
      return;
    }
    write(mcp::wire::write_reply(
        mcp::wire::error_reply(id ? *id : json::Value(nullptr), mcp::kServerBusy,
                               fmt::format("Server busy: {} requests are running and {} are waiting; send this one "
                                           "again once some of them are answered",
                                           mcp::kMaxRequestsInFlight, mcp::kMaxRequestsWaiting)),
        raw_id));
  }

  // A request the client gave up: its work stops where it is, or it never starts; no reply.
  void cancel(const std::string& key) {
    std::lock_guard lock(mu_);
    for (auto& [seq, entry] : calls_)
      if (entry.key == key) entry.token.cancel();
    std::erase_if(waiting_, [&](const Waiting& w) {
      if (w.key != key) return false;
      waiting_bytes_ -= w.line.size();
      return true;
    });
    if (idle()) idle_.notify_all();
  }

  // The reply of a request is held until it is written.
  void hold(std::uint64_t seq, std::size_t bytes) {
    std::lock_guard lock(mu_);
    if (auto it = calls_.find(seq); it != calls_.end()) {
      it->second.bytes += bytes;
      bytes_in_flight_ += bytes;
    }
  }

  // A request has ended: waiting ones take the slots it frees, and once nothing runs (or large
  // requests have ended) the memory the requests freed goes back to the system.
  void end(std::uint64_t seq) {
    std::vector<std::pair<Start, std::string>> ready;
    bool release = false;
    {
      std::lock_guard lock(mu_);
      if (auto it = calls_.find(seq); it != calls_.end()) {
        bytes_in_flight_ -= it->second.bytes;
        freed_since_release_ += it->second.bytes;
        calls_.erase(it);
      }
      while (!waiting_.empty() && admits(waiting_.front().cost)) {
        Waiting w = std::move(waiting_.front());
        waiting_.pop_front();
        waiting_bytes_ -= w.line.size();
        auto start = enter(std::move(w.key), w.cost);
        ready.emplace_back(std::move(start), std::move(w.line));
      }
      if (freed_since_release_ >= (calls_.empty() ? kReleaseAfterBytes : kReleaseWhileBusyBytes)) {
        release = true;
        freed_since_release_ = 0;
      }
    }
    // glibc keeps what several threads freed in their arenas; a large request would otherwise
    // leave its peak resident for good, and large ones that follow each other on other threads
    // would each add theirs.
    if (release) platform::release_free_memory();
    for (auto& [start, line] : ready) {
      auto read = mcp::wire::read_line(line);
      line = std::string();
      if (read.message) {
        launch(std::move(start), std::move(*read.message), std::move(read.raw_id));
      } else {
        if (read.reply) write(*read.reply);
        end(start.seq);
      }
    }
    std::lock_guard lock(mu_);
    if (idle()) idle_.notify_all();
  }

  void wait_idle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return idle(); });
  }

 private:
  struct Start {
    std::uint64_t seq = 0;
    CancellationToken token;
  };
  struct Entry {
    std::optional<std::string> key;
    CancellationToken token;
    std::size_t bytes = 0;  // the request's line, what it works with, and its reply once built
  };
  struct Waiting {
    std::optional<std::string> key;
    std::string line;
    std::size_t cost = 0;  // as Entry::bytes counts it when it starts
  };
  // Freed bytes of requests after which an idle host gives memory back.
  static constexpr std::size_t kReleaseAfterBytes = std::size_t{1} << 20;
  // The same while others run: after as much as they may hold together.
  static constexpr std::size_t kReleaseWhileBusyBytes = mcp::kMaxBytesInFlight;

  bool admits(std::size_t bytes) const {
    return calls_.size() < mcp::kMaxRequestsInFlight &&
           (calls_.empty() || bytes_in_flight_ + bytes <= mcp::kMaxBytesInFlight);
  }
  bool idle() const { return calls_.empty() && waiting_.empty(); }

  Start enter(std::optional<std::string> key, std::size_t bytes) {
    Start start{++last_seq_, CancellationToken()};
    calls_.emplace(start.seq, Entry{std::move(key), start.token, bytes});
    bytes_in_flight_ += bytes;
    return start;
  }

  void launch(Start start, json::Value message, std::string raw_id);

  std::FILE* out_;
  std::mutex out_mu_;
  const std::filesystem::path data_dir_;
  core::async::Runtime& rt_;
  std::mutex mu_;
  std::condition_variable idle_;
  // The requests in flight, at most kMaxRequestsInFlight, by the order they came in.
  std::map<std::uint64_t, Entry> calls_;
  std::size_t bytes_in_flight_ = 0;
  std::deque<Waiting> waiting_;
  std::size_t waiting_bytes_ = 0;
  std::size_t freed_since_release_ = 0;
  std::uint64_t last_seq_ = 0;
};

boost::asio::awaitable<void> serve_message(json::Value message, std::string raw_id, std::filesystem::path data_dir,
                                           Host* host, std::uint64_t seq, CancellationToken token) {
  using namespace boost::asio::experimental::awaitable_operators;
  json::Value id = message.find("id") ? *message.find("id") : json::Value(nullptr);
  const bool has_id = message.find("id") != nullptr;
  std::optional<std::string> reply;
  try {
    auto answer = mcp::server::answer_message(std::move(message), raw_id, std::move(data_dir));
    auto outcome = co_await (std::move(answer) || token.cancelled());
    if (outcome.index() == 0) reply = std::move(std::get<0>(outcome));
  } catch (const std::exception& e) {
    core::log::error(mcp::kServerTarget, "A request failed inside the tool server", {{"error", e.what()}});
    if (has_id)
      reply = mcp::wire::write_reply(
          mcp::wire::error_reply(std::move(id), kInternalError, std::string("Internal error: ") + e.what()), raw_id);
  }
  if (reply) {
    host->hold(seq, reply->size());
    host->write(*reply);
    reply.reset();
  }
  host->end(seq);
}

void Host::launch(Start start, json::Value message, std::string raw_id) {
  core::async::spawn_detached(rt_.executor(), serve_message(std::move(message), std::move(raw_id), data_dir_, this,
                                                            start.seq, std::move(start.token)));
}

}  // namespace

void serve(int in_fd, std::FILE* out, const std::filesystem::path& data_dir, core::async::Runtime& rt) {
  Host host(out, data_dir, rt);
  std::string line;
  // A line past the bound is not kept: only its length and its id are.
  std::size_t oversized = 0;
  mcp::wire::IdFinder finder;
  const auto dispatch = [&] {
    if (oversized != 0) {
      host.write(mcp::wire::oversized_reply(oversized, finder.id().value_or("")));
    } else if (auto read = mcp::wire::read_line(line); read.reply) {
      host.write(*read.reply);
    } else if (read.message) {
      // Pings and notifications are taken at once, whatever runs: a cancellation reaches its
      // request while every slot is busy.
      if (auto now = mcp::server::answer_at_once(*read.message)) {
        if (!read.message->find("id") && read.message->get_string("method") == "notifications/cancelled") {
          if (const json::Value* params = read.message->find("params"))
            if (const json::Value* request = params->find("requestId")) host.cancel(id_key(*request));
        }
        if (now->reply) host.write(mcp::wire::write_reply(*now->reply, read.raw_id));
      } else {
        host.take(std::move(line), std::move(*read.message), std::move(read.raw_id));
      }
    }
    line = std::string();
    oversized = 0;
    finder = mcp::wire::IdFinder();
  };
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      const auto piece = chunk.substr(0, nl);
      if (oversized == 0 && line.size() + piece.size() <= mcp::kMaxMessageBytes) {
        line.append(piece);
      } else {
        if (oversized == 0) {
          finder.feed(line);
          oversized = line.size();
          line = std::string();
        }
        finder.feed(piece);
        oversized += piece.size();
      }
      if (nl == std::string_view::npos) break;
      dispatch();
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!line.empty() || oversized != 0) dispatch();
  host.wait_idle();
}

}  // namespace brindlecrest::mcp_host
