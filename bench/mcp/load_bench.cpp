// The tool server under heavy calls, as raw lines on its standard input: its memory (read from
// /proc/<pid>/status) for 16 plans of 3.7 MB written at once and for six in a row, how fast a
// ping and a cancellation are taken while 32 slow calls (run starts to a desktop that never
// answers) fill its slots, and what a run whose step threw a 25 MiB error costs in the journal
// and for the tool server reading it back. Each figure is taken on a process of its own, so that
// its peak is that scenario's.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/database_open.hpp"
#include "app/run_service.hpp"
#include "app/workflow_run_worker.hpp"
#include "core/json/value.hpp"
#include "platform/app_paths.hpp"
#include "storage/run_repo.hpp"
#include "support/temp_dir.hpp"

namespace json = brindlecrest::core::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double mib(std::int64_t kib) { return static_cast<double>(kib) / 1024.0; }

void goal(const std::string& what, double value, const char* unit, double limit) {
  std::printf("goal %s: %.1f %s (goal <= %.0f %s) %s\n", what.c_str(), value, unit, limit, unit,
              value <= limit ? "met" : "MISSED");
}

// brindlecrest-mcp on a data folder with pipes on both ends; replies are taken by their id.
class Server {
 public:
  explicit Server(const fs::path& data) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("BRINDLECREST_DATA_DIR", data.c_str(), 1);
      ::setenv("BRINDLECREST_LOG", "warn", 1);
      ::execl(BC_MCP_SERVER, BC_MCP_SERVER, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    reader_ = std::thread([this] { read_replies(); });
  }
  ~Server() { close(); }

  void send(const std::string& line) {
    std::string all = line + "\n";
    for (std::size_t done = 0; done < all.size();) {
      const ssize_t n = ::write(in_, all.data() + done, all.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // When the reply under `id` (its JSON text) came, within `limit`.
  std::optional<Clock::time_point> reply(const std::string& id, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return replies_.contains(id); })) return std::nullopt;
    return replies_[id];
  }
  std::size_t replies() {
    std::lock_guard lock(mu_);
    return replies_.size();
  }

  // VmRSS or VmHWM, in KiB.
  std::int64_t status(const char* key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(key)) return std::stoll(line.substr(std::string(key).size() + 1));
    return 0;
  }

  // Resident memory once the handshake and a first call of the store are answered (the store is
  // opened once per process) and the server has settled.
  std::int64_t idle_kib() {
    send(R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{}})");
    send(R"({"jsonrpc":"2.0","id":"list","method":"tools/call","params":{"name":"brindlecrest_workflow_list"}})");
    reply("\"list\"");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return status("VmRSS:");
  }

  void close() {
    if (pid_ <= 0) return;
    ::close(in_);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    reader_.join();
    ::close(out_);
  }

 private:
  void read_replies() {
    std::string pending;
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        auto v = json::parse(std::string_view(pending).substr(0, nl));
        pending.erase(0, nl + 1);
        if (!v || !v->find("id")) continue;
        std::lock_guard lock(mu_);
        replies_[json::write_compact(*v->find("id"))] = Clock::now();
        cv_.notify_all();
      }
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Clock::time_point> replies_;
};

std::string tool_call(const std::string& id, const std::string& name, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + arguments + "}}";
}

std::string plan_line(const std::string& id, int steps) {
  std::string list = "[";
  for (int i = 0; i < steps; ++i) list += std::string(i ? "," : "") + R"({"action":"wait","delay_ms":1})";
  list += "]";
  return tool_call(id, "brindlecrest_workflow_plan", R"({"name":"big","steps":)" + list + "}");
}

double ms_between(Clock::time_point a, std::optional<Clock::time_point> b) {
  return b ? std::chrono::duration<double, std::milli>(*b - a).count() : 1e9;
}

// A desktop that takes run requests on the folder's socket and never answers.
class SilentDesktop {
 public:
  explicit SilentDesktop(const fs::path& data) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto path = (data / "brindlecrest.sock").string();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 256) != 0) std::abort();
    acceptor_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lock(mu_);
        held_.push_back(c);
      }
    });
  }
  ~SilentDesktop() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (int c : held_) ::close(c);
  }

 private:
  int fd_ = -1;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> held_;
};

}  // namespace

int main() {
  namespace bc = brindlecrest;
  bc::testing::TempDir temp;
  const fs::path data = temp.path() / "data";
  fs::create_directories(data);
  auto db = bc::app::open_database(bc::platform::AppPaths(data));
  if (!db) {
    std::printf("bench failed: %s\n", db.error().display().c_str());
    return 1;
  }
  json::Value figures = json::Value::empty_object();

  // 16 plans of 120,000 steps (3.7 MB each) written at once.
  const std::string big = plan_line("0", 120000);
  {
    Server s(data);
    const auto idle = s.idle_kib();
    std::string burst;
    for (int i = 1; i <= 16; ++i) burst += plan_line(std::to_string(i), 120000) + (i < 16 ? "\n" : "");
    s.send(burst);
    for (int i = 1; i <= 16; ++i) s.reply(std::to_string(i));
    const auto peak = s.status("VmHWM:") - idle;
    figures.set("plans_at_once_peak_mib", mib(peak));
    std::printf("plan line: %zu bytes; idle %.1f MiB\n", big.size(), mib(idle));
    goal("16 plans of 3.7 MB at once, peak above the idle tool server", mib(peak), "MB", 500);
  }
  // Six in a row, each once the one before is answered; then 30 plans within the bound.
  {
    Server s(data);
    const auto idle = s.idle_kib();
    for (int i = 1; i <= 6; ++i) {
      s.send(plan_line(std::to_string(i), 120000));
      s.reply(std::to_string(i));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto after = s.status("VmRSS:") - idle;
    figures.set("plans_in_a_row_after_mib", mib(after));
    goal("after six plans of 3.7 MB in a row, resident above the idle tool server", mib(after), "MB", 100);
    for (int i = 1; i <= 30; ++i) {
      s.send(plan_line(std::to_string(100 + i), 499));
      s.reply(std::to_string(100 + i));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto after_small = s.status("VmRSS:") - idle;
    figures.set("small_plans_after_mib", mib(after_small));
    std::printf("after 30 plans of 499 steps, resident above idle: %.1f MiB\n", mib(after_small));
  }
  // 32 slow calls in flight, then a ping, then all of them cancelled and one more call.
  {
    SilentDesktop desktop(data);
    Server s(data);
    (void)s.idle_kib();
    std::string burst;
    for (int i = 1; i <= 32; ++i)
      burst += tool_call(std::to_string(i), "brindlecrest_run_start", R"({"workflow_id":"w","profile_id":"p"})") + "\n";
    burst.pop_back();
    s.send(burst);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto ping_sent = Clock::now();
    s.send(R"({"jsonrpc":"2.0","id":"ping","method":"ping"})");
    const double ping_ms = ms_between(ping_sent, s.reply("\"ping\"", std::chrono::seconds(60)));
    std::string cancels;
    for (int i = 1; i <= 32; ++i)
      cancels += R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(i) + "}}\n";
    const auto cancel_sent = Clock::now();
    s.send(cancels + R"({"jsonrpc":"2.0","id":"after","method":"tools/list"})");
    const double cancel_ms = ms_between(cancel_sent, s.reply("\"after\"", std::chrono::seconds(60)));
    const bool silent = s.replies() == 4;  // the handshake's two, the ping and the last call
    figures.set("ping_ms", ping_ms);
    figures.set("cancel_ms", cancel_ms);
    goal("ping answered with 32 slow calls in flight", ping_ms, "ms", 100);
    goal("32 slow calls cancelled and the next call answered", cancel_ms, "ms", 100);
    if (!silent) std::printf("note: %zu replies, a cancelled call was answered\n", s.replies());
  }
  // A run whose Evaluate step threw a 25 MiB error, journalled as a run of the desktop is; and
  // one stored raw, as the journal held such errors before they were bounded.
  {
    bc::storage::RunRepository runs(*db);
    namespace wf = bc::browser::workflow;
    namespace rp = bc::storage::run_payload;
    const std::string huge = "Workflow execution error: JavaScript evaluation threw: Error: " + std::string(25 << 20, 'E');
    std::size_t journal_bytes = 0;
    for (const char* id : {"bounded", "raw"}) {
      (void)runs.create_run({.id = id, .workflow_id = "wf"});
      (void)runs.transition_run_status(id, "wf", std::nullopt, "Created", "Running", {rp::StepStarted{"e", "Evaluate"}});
      std::vector<bc::storage::RunEventPayload> entries;
      if (id == std::string("bounded")) {
        wf::NodeStatusUpdate failed;
        failed.workflow_id = "wf";
        failed.step_id = "e";
        failed.node_type = "Evaluate";
        failed.status = wf::NodeRunStatus::Failed;
        failed.error = huge;
        failed.error_kind = bc::browser::BrowserError::Kind::WorkflowExecution;
        entries = bc::app::step_entries(failed);
        entries.push_back({rp::RunFailed{bc::app::bounded_error_text("Workflow execution failed: " + huge), 1}});
      } else {
        entries.push_back({rp::StepFailed{"e", huge, 0}});
        entries.push_back({rp::StepCompleted{"e", 1, bc::storage::StepOutcome{bc::storage::StepOutcome::Failed{
                                                         bc::storage::ErrorCode::EvaluationFailed, huge}}}});
      }
      for (const auto& e : entries) {
        if (id == std::string("bounded")) journal_bytes += e.serialize().size();
        (void)runs.append_run_event(id, "wf", std::nullopt, e);
      }
      (void)runs.transition_run_status(id, "wf", std::nullopt, "Running", "Failed", {rp::StepStarted{"end", "Supervisor"}});
    }
    figures.set("journal_kib", static_cast<double>(journal_bytes) / 1024.0);
    goal("journal of one run whose step threw a 25 MiB error", static_cast<double>(journal_bytes) / 1024.0, "KB", 512);
    for (const char* id : {"bounded", "raw"}) {
      for (const bool resource : {false, true}) {
        Server s(data);
        const auto idle = s.idle_kib();
        s.send(resource ? std::string(R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"workflow-run://)") +
                              id + "\"}}"
                        : tool_call("1", "brindlecrest_run_result", std::string(R"({"run_id":")") + id + "\"}"));
        s.reply("1");
        const double peak = mib(s.status("VmHWM:") - idle);
        const std::string what = std::string(resource ? "resources/read of workflow-run://" : "run_result") +
                                 (id == std::string("bounded") ? " of that run" : " of a run stored before the bound");
        figures.set(std::string(resource ? "resource_" : "run_result_") + id + "_peak_mib", peak);
        if (id == std::string("bounded"))
          goal(what + ", peak above the idle tool server", peak, "MB", 50);
        else
          std::printf("%s, peak above the idle tool server: %.1f MiB\n", what.c_str(), peak);
      }
    }
  }
  std::printf("%s\n", json::write_compact(figures).c_str());
  return 0;
}
