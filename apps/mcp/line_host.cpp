#include "mcp/line_host.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/async/cancellation.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "mcp/protocol.hpp"
#include "mcp/server.hpp"
#include "mcp/wire.hpp"

namespace brindlecrest::mcp_host {

namespace {

namespace json = core::json;
using core::async::CancellationToken;

// JSON-RPC's code for a failure of the server itself.
constexpr int kInternalError = -32603;

// The key a request is found under for its cancellation: its id as written.
std::string id_key(const json::Value& id) { return json::write_compact(id); }

// What the requests in flight share: the output, their number and their cancellations.
class Host {
 public:
  Host(std::FILE* out, std::size_t max_in_flight) : out_(out), max_in_flight_(max_in_flight) {}

  void write(const std::string& line) {
    std::lock_guard lock(out_mu_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  struct Call {
    std::uint64_t seq = 0;
    CancellationToken token;
  };

  // Waits for a free slot, then takes it; the request's token is kept under its id.
  Call begin(std::optional<std::string> key) {
    std::unique_lock lock(mu_);
    slot_freed_.wait(lock, [&] { return calls_.size() < max_in_flight_; });
    Call call{++last_seq_, CancellationToken()};
    calls_.emplace(call.seq, Entry{std::move(key), call.token});
    return call;
  }

  void end(std::uint64_t seq) {
    std::lock_guard lock(mu_);
    calls_.erase(seq);
    slot_freed_.notify_all();
  }

  // A request the client gave up: its work stops where it is and it gets no reply.
  void cancel(const std::string& key) {
    std::lock_guard lock(mu_);
    for (auto& [seq, entry] : calls_)
      if (entry.key == key) entry.token.cancel();
  }

  void wait_idle() {
    std::unique_lock lock(mu_);
    slot_freed_.wait(lock, [&] { return calls_.empty(); });
  }

 private:
  std::FILE* out_;
  std::mutex out_mu_;
  const std::size_t max_in_flight_;
  std::mutex mu_;
  std::condition_variable slot_freed_;
  struct Entry {
    std::optional<std::string> key;
    CancellationToken token;
  };
  // The requests in flight, at most max_in_flight_, by the order they came in.
  std::map<std::uint64_t, Entry> calls_;
  std::uint64_t last_seq_ = 0;
};

boost::asio::awaitable<void> serve_message(json::Value message, std::string raw_id, std::filesystem::path data_dir,
                                           Host* host, Host::Call call) {
  using namespace boost::asio::experimental::awaitable_operators;
  json::Value id = message.find("id") ? *message.find("id") : json::Value(nullptr);
  const bool has_id = message.find("id") != nullptr;
  std::optional<std::string> reply;
  try {
    auto answer = mcp::server::answer_message(std::move(message), raw_id, std::move(data_dir));
    auto outcome = co_await (std::move(answer) || call.token.cancelled());
    if (outcome.index() == 0) reply = std::move(std::get<0>(outcome));
  } catch (const std::exception& e) {
    core::log::error(mcp::kServerTarget, "A request failed inside the tool server", {{"error", e.what()}});
    if (has_id)
      reply = mcp::wire::write_reply(
          mcp::wire::error_reply(std::move(id), kInternalError, std::string("Internal error: ") + e.what()), raw_id);
  }
  if (reply) host->write(*reply);
  host->end(call.seq);
}

}  // namespace

void serve(int in_fd, std::FILE* out, const std::filesystem::path& data_dir, core::async::Runtime& rt) {
  Host host(out, mcp::kMaxRequestsInFlight);
  std::string line;
  std::size_t dropped = 0;  // bytes of the current line past the bound, not kept
  const auto dispatch = [&] {
    if (dropped != 0) {
      host.write(mcp::wire::oversized_reply(line.size() + dropped));
    } else if (auto read = mcp::wire::read_line(line); read.reply) {
      host.write(*read.reply);
    } else if (read.message) {
      const json::Value* id = read.message->find("id");
      const auto method = read.message->get_string("method");
      if (method == "notifications/cancelled") {
        if (const json::Value* params = read.message->find("params"))
          if (const json::Value* request = params->find("requestId")) host.cancel(id_key(*request));
      } else {
        std::optional<std::string> key;
        if (id) key = id_key(*id);
        // The next line is read only once a slot is free: a burst waits in the pipe, not here.
        auto call = host.begin(std::move(key));
        core::async::spawn_detached(rt.executor(), serve_message(std::move(*read.message), std::move(read.raw_id),
                                                                 data_dir, &host, std::move(call)));
      }
    }
    line.clear();
    dropped = 0;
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
      const std::size_t room = mcp::kMaxMessageBytes + 1 - std::min(line.size(), mcp::kMaxMessageBytes + 1);
      if (dropped == 0 && piece.size() <= room) {
        line.append(piece);
      } else {
        const auto kept = dropped == 0 ? room : 0;
        line.append(piece.substr(0, kept));
        dropped += piece.size() - kept;
      }
      if (nl == std::string_view::npos) break;
      dispatch();
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!line.empty() || dropped != 0) dispatch();
  host.wait_idle();
}

}  // namespace brindlecrest::mcp_host
