#include "mcp/line_host.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "mcp/protocol.hpp"
#include "mcp/server.hpp"

namespace brindlecrest::mcp_host {

namespace {

namespace json = core::json;

struct Output {
  std::FILE* out;
  std::mutex mu;
  std::condition_variable idle;
  std::size_t in_flight = 0;

  void write(const json::Value& reply) {
    std::string line = json::write_compact(reply);
    line += '\n';
    std::lock_guard lock(mu);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  }
  void done() {
    std::lock_guard lock(mu);
    if (--in_flight == 0) idle.notify_all();
  }
};

boost::asio::awaitable<void> serve_line(std::string line, std::filesystem::path data_dir, Output* output) {
  auto aw = mcp::server::handle_line(std::move(line), std::move(data_dir));
  auto reply = co_await std::move(aw);
  if (reply) output->write(*reply);
  output->done();
}

}  // namespace

void serve(int in_fd, std::FILE* out, const std::filesystem::path& data_dir, core::async::Runtime& rt) {
  Output output{out};
  std::string line;
  std::size_t dropped = 0;  // bytes of the current line past the bound, not kept
  const auto dispatch = [&] {
    if (dropped != 0) {
      output.write(mcp::server::oversized_reply(line.size() + dropped));
    } else {
      {
        std::lock_guard lock(output.mu);
        ++output.in_flight;
      }
      core::async::spawn_detached(rt.executor(), serve_line(std::move(line), data_dir, &output));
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
  std::unique_lock lock(output.mu);
  output.idle.wait(lock, [&] { return output.in_flight == 0; });
}

}  // namespace brindlecrest::mcp_host
