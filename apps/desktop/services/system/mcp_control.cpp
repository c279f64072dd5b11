/*
 * Reports the MCP switch, builds the texts a client needs to launch the server, and tests the
 * server by running it once. The switch lives in the application settings; mcp_status reads it and
 * set_mcp_enabled writes it and reads it back. mcp_ping moves the blocking handshake to a worker,
 * which starts the program, exchanges JSON-RPC lines over its pipes and then ends it. A McpLaunch,
 * holding the executable and the data folder, feeds both the texts and the handshake.
 */
#include "desktop/services/system/mcp_control.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "core/version.hpp"
#include "desktop/errors/texts.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/prompts.hpp"
#include "mcp/protocol.hpp"
#include "mcp/resources.hpp"
#include "mcp/server.hpp"
#include "platform/app_paths.hpp"
#include "platform/child_process.hpp"
#include "storage/settings_repo.hpp"

namespace brindlecrest::desktop::services {

namespace json = core::json;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string lossy(const fs::path& p) {
  // Invalid UTF-8 becomes U+FFFD: the compact writer replaces it, and reading back gives the text.
  auto parsed = json::parse(json::write_compact(json::Value(p.string())));
  return parsed && parsed->is_string() ? parsed->string() : std::string();
}

// Inside single quotes a POSIX shell leaves everything but the quote itself alone, so each quote
// closes the string, adds an escaped one and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += "'";
  return quoted;
}

dto::McpServerStatusDto status_record(bool enabled, const McpLaunch& launch) {
  const auto caps = mcp_capabilities();
  dto::McpServerStatusDto out;
  // The desktop runs no server: the switch is all it can report ("Enabled"), not that one runs.
  out.status = enabled ? dto::McpServerState::Enabled : dto::McpServerState::Disabled;
  out.is_enabled = enabled;
  out.server_name = std::string(mcp::kServerName);
  out.server_version = std::string(mcp::kServerVersion);
  out.protocol_version = std::string(mcp::kProtocolVersion);
  out.transport = dto::McpTransport::Stdio;
  out.binary_name = std::string(kMcpBinaryName);
  out.command_snippet = mcp_command_snippet(launch);
  out.client_config_json = mcp_client_config_json(launch);
  out.data_dir = lossy(launch.data_dir);
  out.tool_count = caps.tools.size();
  out.resource_count = caps.resources.size();
  out.prompt_count = caps.prompts.size();
  return out;
}

// The server's two output pipes, read side by side: its answer lines, and the end of what it
// says on standard error.
class ServerOutput {
 public:
  // Takes over both descriptors. -1 marks one that is not open, which the destructor and the
  // polling pass over.
  ServerOutput(int out, int err) : out_(out), err_(err) {}
  ~ServerOutput() {
    for (int fd : {out_, err_})
      if (fd >= 0) ::close(fd);
  }
  ServerOutput(const ServerOutput&) = delete;
  ServerOutput& operator=(const ServerOutput&) = delete;

  // The next answer line; none when the server closed its output or `deadline` passed first.
  std::optional<std::string> line(Clock::time_point deadline) {
    for (;;) {
      // Buffered text is looked at before the pipe. If "A\nB\n" arrives in one read, this call
      // returns "A" and the next returns "B" without polling. Complete lines are also still handed
      // out after the stream has ended; an unfinished last line is not.
      if (auto nl = lines_.find('\n'); nl != std::string::npos) {
        std::string l = lines_.substr(0, nl);
        lines_.erase(0, nl + 1);
        return l;
      }
      if (out_ < 0) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      // Standard error is read along with the answers because a server blocked on a full error
      // pipe would never get to answer. The answer pipe comes first, so the shorter count of 1
      // leaves out just the error pipe.
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      const int r = ::poll(fds, err_ >= 0 ? 2 : 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return std::nullopt;
      if (err_ >= 0 && fds[1].revents) drain(err_, errors_, kKeptErrorBytes);
      if (fds[0].revents && !drain(out_, lines_, kMaxAnswerBytes)) {
        ::close(out_);
        out_ = -1;
      }
    }
  }
  bool closed() const { return out_ < 0; }
  // The last line the server wrote to its standard error, read until now.
  std::string last_error_line() {
    if (err_ >= 0) {
      pollfd p{err_, POLLIN, 0};
      // A zero timeout takes only what is already in the pipe and never waits; the loop stops when
      // the pipe is empty or at its end.
      while (::poll(&p, 1, 0) > 0 && drain(err_, errors_, kKeptErrorBytes)) {
      }
    }
    // Line ends at the back are cut first, or the search would find the final newline and return
    // nothing: "a\nb\n" gives "b".
    std::string_view text = errors_;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const auto nl = text.rfind('\n');
    return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
  }

 private:
  static constexpr std::size_t kKeptErrorBytes = 4096;
  static constexpr std::size_t kMaxAnswerBytes = 1 << 20;
  // False at the end of the stream. `into` keeps its last `keep` bytes.
  static bool drain(int fd, std::string& into, std::size_t keep) {
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read counts as "still open", so the caller polls again; end of stream and
    // other errors count as the end.
    if (n <= 0) return n < 0 && errno == EINTR;
    into.append(buf, static_cast<std::size_t>(n));
    // The front is dropped, not the back, because last_error_line needs the newest text. It also
    // bounds the memory a server can fill.
    if (into.size() > keep) into.erase(0, into.size() - keep);
    return true;
  }

  int out_;
  int err_;
  std::string lines_;
  std::string errors_;
};

// A line to the server's standard input; false when it has closed it. A closed pipe must not
// end this process with SIGPIPE.
bool send_line(int fd, std::string line) {
  line += '\n';
  // Writing to a closed pipe raises SIGPIPE for the writing thread. While the signal is blocked,
  // write fails with EPIPE instead and the signal stays pending.
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  bool ok = true;
  // write may take only part of the line, so the loop goes on from the bytes already sent.
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::write(fd, line.data() + sent, line.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      // The pending SIGPIPE must be consumed before the old mask returns, or it would be delivered
      // at that moment. The zero timeout makes this a check without waiting.
      if (errno == EPIPE) {
        const timespec now{};
        (void)::sigtimedwait(&pipe_signal, nullptr, &now);
      }
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

// Nothing, or what failed. Blocking.
std::optional<std::string> handshake(const McpLaunch& launch, std::chrono::milliseconds limit) {
  const std::string exe = launch.executable.string();
  platform::SpawnOptions options;
  options.program = launch.executable;
  options.env = {{platform::kDataDirEnv, launch.data_dir.string()}, {"BRINDLECREST_LOG", std::string("warn")}};
  options.stdin_mode = platform::Stdio::Pipe;
  options.stdout_mode = platform::Stdio::Pipe;
  options.stderr_mode = platform::Stdio::Pipe;
  auto spawned = platform::ChildProcess::spawn(options);
  if (!spawned) return "Could not start " + exe + ": " + spawned.error().display();
  platform::ChildProcess child = std::move(*spawned);
  int in = child.take_stdin();
  ServerOutput output(child.take_stdout(), child.take_stderr());
  // One deadline covers both exchanges: with a limit of 2000 ms, an initialize answered after 1500
  // ms leaves 500 ms for the ping.
  const auto deadline = Clock::now() + limit;

  std::optional<std::string> failure;
  // Sends one request and waits for one line. Every path that returns nothing sets `failure`
  // first, so the ping's result can be ignored below and its failure is still reported.
  const auto exchange = [&](std::string request, std::string_view what) -> std::optional<json::Value> {
    if (!send_line(in, std::move(request))) {
      failure = exe + " ended before it answered the " + std::string(what);
      return std::nullopt;
    }
    auto line = output.line(deadline);
    if (!line) {
      // No line means one of two things: the server closed its output, or time ran out while it
      // was still open.
      failure = output.closed()
                    ? exe + " ended before it answered the " + std::string(what)
                    : "No answer from " + exe + " to the " + std::string(what) + " within " +
                          std::to_string(limit.count()) + " ms";
      return std::nullopt;
    }
    auto reply = json::parse(*line);
    if (!reply || !reply->is_object()) {
      failure = "The answer of " + exe + " to the " + std::string(what) + " is not JSON-RPC: " + line->substr(0, 200);
      return std::nullopt;
    }
    if (const json::Value* error = reply->find("error")) {
      const auto message = error->get_string("message");
      failure = "MCP error response: " + (message ? std::string(*message) : std::string("Unknown MCP error"));
      return std::nullopt;
    }
    if (!reply->contains("result")) {
      failure = "The answer of " + exe + " to the " + std::string(what) + " has no result";
      return std::nullopt;
    }
    return std::move(*reply);
  };

  json::Value initialize = json::Value::object(
      {{"jsonrpc", "2.0"},
       {"id", 1},
       {"method", "initialize"},
       {"params", json::Value::object({{"protocolVersion", "2025-06-18"},
                                       {"capabilities", json::Value::empty_object()},
                                       {"clientInfo", json::Value::object({{"name", "brindlecrest-desktop"},
                                                                           {"version", std::string(core::kVersion)}})}})}});
  // The order is the protocol's: initialize and its answer, then the initialized notification,
  // then other requests. The notification has no id and gets no answer, so it is sent without
  // waiting for a line.
  if (auto init = exchange(json::write_compact(initialize), "handshake")) {
    const auto name = (*init)["result"]["serverInfo"].get_string("name");
    // A missing name also differs from the expected one, so a program that speaks JSON-RPC without
    // naming itself is refused too.
    if (name != std::optional<std::string_view>(mcp::kServerName)) {
      failure = exe + " is not the Brindlecrest tool server: it calls itself '" + std::string(name.value_or("")) + "'";
    } else {
      (void)send_line(in, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
      (void)exchange(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", "ping");
    }
  }
  if (!failure && output.closed()) failure = exe + " ended before it answered";

  // The end of its input ends the server; one that lingers is killed.
  ::close(in);
  // These waits are not part of `limit`: up to 3 s for the server to leave by itself, then up to 3
  // s more after the kill.
  auto ended = child.wait_for(std::chrono::seconds(3));
  if (!ended || !*ended) {
    (void)child.start_kill();
    ended = child.wait_for(std::chrono::seconds(3));
  }
  if (failure) {
    // The exit status is added only when it is known and not a success. Standard error is read
    // after the waits, so the server's last words on exit are normally there to quote.
    if (ended && *ended && !(*ended)->success()) *failure += " (" + platform::to_string(**ended) + ")";
    if (const auto said = output.last_error_line(); !said.empty()) *failure += ": " + said;
  }
  return failure;
}

}  // namespace

// Only the exact text "false" turns the server off. An unset value, "true" and any other text
// leave it on.
bool mcp_enabled_from(const std::optional<std::string>& stored) { return !(stored && *stored == "false"); }

McpLaunch McpLaunch::of(fs::path executable, const fs::path& data_dir) {
  std::error_code ec;
  // The path goes into texts that another program uses from its own working directory, so a
  // relative one would point elsewhere. From /srv/app, "data/../store" becomes "/srv/app/store";
  // normalizing works on the text alone and does not follow symbolic links. If no absolute path
  // can be formed, the given one is used.
  fs::path dir = fs::absolute(data_dir, ec);
  if (ec) dir = data_dir;
  return McpLaunch{std::move(executable), dir.lexically_normal()};
}

fs::path mcp_executable() {
  std::error_code ec;
  // On Linux this link names the running program, so the server is looked for in the same folder
  // wherever the desktop was started. If the link cannot be read, the bare name is used, relative
  // to the working directory.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path beside = ec ? fs::path(kMcpBinaryName) : self.parent_path() / kMcpBinaryName;
  if (fs::exists(beside, ec)) return beside;
#ifdef BC_MCP_BUILD_BINARY
  // A build tree keeps each program in a folder of its own.
  if (fs::exists(BC_MCP_BUILD_BINARY, ec)) return fs::path(BC_MCP_BUILD_BINARY);
#endif
  // Returned even though nothing was found there, so that a failed start can name the place where
  // the server was expected.
  return beside;
}

std::string mcp_client_config_json(const McpLaunch& launch) {
  // Passes the data folder under the same environment variable that handshake sets, so a
  // configured client starts the server on the same folder as the ping does.
  json::Value entry = json::Value::object(
      {{"args", json::Value::empty_array()},
       {"command", lossy(launch.executable)},
       {"env", json::Value::object({{platform::kDataDirEnv, lossy(launch.data_dir)}})}});
  return json::write_pretty(json::Value::object({{"mcpServers", json::Value::object({{"brindlecrest", entry}})}}));
}

std::string mcp_command_snippet(const McpLaunch& launch) {
  const std::string dir = lossy(launch.data_dir);
  const std::string exe = lossy(launch.executable);
#ifdef _WIN32
  return "set " + std::string(platform::kDataDirEnv) + "=\"" + dir + "\" && \"" + exe + "\"";
#else
  // An assignment before a command holds for that command alone. Both parts are quoted, so a
  // folder such as "/srv/my data" stays one word.
  return std::string(platform::kDataDirEnv) + "=" + shell_quoted(dir) + " " + shell_quoted(exe);
#endif
}

core::Result<dto::McpServerStatusDto, storage::StorageError> mcp_status(const storage::Database& db,
                                                                         const McpLaunch& launch) {
  auto stored = storage::SettingsRepository(db).get_app_setting(kMcpEnabledKey);
  // A failed read is returned as an error and not taken for an unset value, which would show the
  // server as enabled.
  if (!stored) return core::Err(stored.error());
  return status_record(mcp_enabled_from(*stored), launch);
}

core::Result<dto::McpServerStatusDto, storage::StorageError> set_mcp_enabled(const storage::Database& db,
                                                                              const McpLaunch& launch, bool enabled) {
  if (auto put = storage::SettingsRepository(db).put_app_setting(kMcpEnabledKey, enabled ? "true" : "false"); !put)
    return core::Err(put.error());
  // Reads the setting back, so the record shows what the database now holds and not merely what
  // was asked for.
  return mcp_status(db, launch);
}

dto::McpCapabilitiesDto mcp_capabilities() {
  // The lists come from the MCP code linked into the desktop; no server process is started to
  // count them.
  return dto::McpCapabilitiesDto::from_lists(mcp::tools::list_tools(), mcp::resources::list_resource_templates(),
                                             mcp::server::list_prompts());
}

boost::asio::awaitable<dto::McpPingResultDto> mcp_ping(McpLaunch launch, std::chrono::milliseconds limit) {
  // The clock starts before the work is handed over, so the latency includes waiting for a worker,
  // starting the process, both exchanges and the server's shutdown.
  const auto start = Clock::now();
  auto job = [launch = std::move(launch), limit] { return handshake(launch, limit); };
  // The handshake blocks in poll and while waiting for the child, so it runs on a blocking worker
  // and the coroutine only awaits it. The job owns its copy of `launch`.
  auto task = core::async::spawn_blocking(std::move(job));
  auto joined = co_await task.join();
  dto::McpPingResultDto out;
  out.latency_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  // Three outcomes are kept apart: the worker itself failed, the handshake returned a failure
  // text, or it returned an empty optional, which means success.
  if (!joined) {
    out.message = std::string(errors::kTaskJoinError) + joined.error().display();
  } else if (*joined) {
    out.message = std::move(**joined);
  } else {
    out.success = true;
    out.message = "Brindlecrest MCP server handshake verified in " + std::to_string(out.latency_ms) + "ms";
  }
  co_return out;
}

}  // namespace brindlecrest::desktop::services
