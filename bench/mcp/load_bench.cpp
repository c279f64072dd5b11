// The tool server under heavy calls, as raw lines on its standard input: its memory (read from
// /proc/<pid>/status) for 16 of the worst allowed calls of each large tool (plan, workflow,
// macro) written at once and for six plans in a row, how fast a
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
#include <functional>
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
#include "tool_server_child.hpp"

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
    const auto child = brindlecrest::bench::start_tool_server(BC_MCP_SERVER, data);
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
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
  // The ids whose replies were errors or failed tool calls.
  std::vector<std::string> failed() {
    std::lock_guard lock(mu_);
    return failed_;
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
        const json::Value* result = v->find("result");
        const bool ok = result && result->get_bool("isError") != true;
        std::lock_guard lock(mu_);
        const std::string id = json::write_compact(*v->find("id"));
        replies_[id] = Clock::now();
        if (!ok) failed_.push_back(id);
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
  std::vector<std::string> failed_;
};

std::string tool_call(const std::string& id, const std::string& name, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + arguments + "}}";
}

// A line of `count` items of `item(pad)`, its pad chosen to fill the line close to the message
// bound: the largest call of its kind a client may send.
std::string filled_line(const std::string& id, const std::string& name, int count,
                        const std::function<std::string(const std::string& pad, int i)>& item,
                        const std::function<std::string(const std::string& items)>& arguments,
                        std::size_t target = (std::size_t{4} << 20) - 4096) {
  const auto build = [&](std::size_t pad) {
    std::string list = "[";
    const std::string filler(pad, 'x');
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + item(filler, i);
    list += "]";
    return tool_call(id, name, arguments(list));
  };
  const std::size_t base = build(0).size();
  return build(base < target ? (target - base) / static_cast<std::size_t>(count) : 0);
}

// The worst allowed call of each large tool, as found: a plan of as many steps as it may hold and
// a workflow of as many nodes and edges, each on a line as long as one may be; a macro of as many
// actions converted, on such a line and with empty actions (each still turns into a node).
std::string plan_line(const std::string& id) {
  return filled_line(
      id, "brindlecrest_workflow_plan", 499,
      [](const std::string& pad, int) { return R"({"action":"click","target":{"primary":"#g)" + pad + R"(","fallback_xpath":"//b"}})"; },
      [](const std::string& steps) { return R"({"name":"big","steps":)" + steps + "}"; });
}

std::string workflow_line(const std::string& id) {
  std::string edges = "[";
  for (int i = 0; i < 1000; ++i) {
    const int from = i < 499 ? i : (i * 7) % 499 + 1;
    const int to = i < 499 ? i + 1 : (i * 13) % 499 + 1;
    edges += fmt::format(R"({}{{"id":"e{}","source":"n{}","target":"n{}"}})", i ? "," : "", i, from, to);
  }
  edges += "]";
  return filled_line(
      id, "brindlecrest_workflow_create", 500,
      [](const std::string& pad, int i) {
        if (i == 0) return std::string(R"({"id":"n0","kind":{"type":"Start"}})");
        return fmt::format(R"({{"id":"n{}","kind":{{"type":"Navigate","config":{{"url":"https://a.test/{}"}}}}}})", i, pad);
      },
      [&](const std::string& nodes) {
        return R"({"name":"big","workflow":{"id":"wf-)" + id + R"(","name":"big","nodes":)" + nodes + R"(,"edges":)" +
               edges + "}}";
      });
}

std::string macro_line(const std::string& id, bool filled) {
  const auto arguments = [](const std::string& actions) {
    return R"({"name":"big","sequence":{"id":"m","name":"M","actions":)" + actions + "}}";
  };
  if (!filled)
    return filled_line(
        id, "brindlecrest_macro_to_workflow", 10000, [](const std::string&, int) { return std::string(R"({"action_type":1})"); },
        arguments, 0);
  return filled_line(
      id, "brindlecrest_macro_to_workflow", 10000,
      [](const std::string& pad, int i) {
        return fmt::format(
            R"({{"id":"a{}","action_type":1,"description":"{}","target_element":{{"primary_selector":"#b{}","fallback_xpath":"//button"}}}})",
            i, pad.substr(pad.size() / 2), pad.substr(0, pad.size() / 2));
      },
      arguments);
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

  // 16 of the worst allowed calls of each large tool written at once.
  // Workflows are stored: they go to a folder of their own, where no later figure reads them.
  const fs::path stored = temp.path() / "stored";
  fs::create_directories(stored);
  if (!bc::app::open_database(bc::platform::AppPaths(stored))) return 1;
  struct Burst {
    const char* key;
    const char* what;
    std::function<std::string(const std::string&)> line;
    fs::path folder;
  };
  const Burst bursts[] = {
      {"plans", "plans of 499 steps", plan_line, data},
      {"workflows", "workflows of 500 nodes and 1000 edges stored", workflow_line, stored},
      {"macros", "macros of 10,000 actions converted to workflows", [](const std::string& id) { return macro_line(id, true); },
       data},
      {"empty_macros", "macros of 10,000 empty actions converted to workflows",
       [](const std::string& id) { return macro_line(id, false); }, data},
  };
  for (const auto& b : bursts) {
    Server s(b.folder);
    const auto idle = s.idle_kib();
    std::string burst;
    for (int i = 1; i <= 16; ++i) burst += b.line(std::to_string(i)) + (i < 16 ? "\n" : "");
    const auto sent = Clock::now();
    s.send(burst);
    for (int i = 1; i <= 16; ++i) s.reply(std::to_string(i));
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    const auto peak = s.status("VmHWM:") - idle;
    figures.set(std::string(b.key) + "_at_once_peak_mib", mib(peak));
    std::printf("%s: line %.2f MiB, idle %.1f MiB, all answered in %.1f s\n", b.what,
                static_cast<double>(b.line("1").size()) / (1 << 20), mib(idle), seconds);
    if (!s.failed().empty()) std::printf("note: %zu of the calls failed, the first %s\n", s.failed().size(), s.failed()[0].c_str());
    goal(fmt::format("16 {} at once, peak above the idle tool server", b.what), mib(peak), "MB", 500);
  }
  // Six in a row, each once the one before is answered; then 30 small plans.
  {
    Server s(data);
    const auto idle = s.idle_kib();
    for (int i = 1; i <= 6; ++i) {
      s.send(plan_line(std::to_string(i)));
      s.reply(std::to_string(i));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto after = s.status("VmRSS:") - idle;
    figures.set("plans_in_a_row_after_mib", mib(after));
    goal("after six plans of 499 steps on 4 MB lines in a row, resident above the idle tool server", mib(after), "MB", 100);
    for (int i = 1; i <= 30; ++i) {
      s.send(tool_call(std::to_string(100 + i), "brindlecrest_workflow_plan",
                       R"({"name":"small","steps":[{"action":"wait","delay_ms":1},{"action":"click","target":"#go"}]})"));
      s.reply(std::to_string(100 + i));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto after_small = s.status("VmRSS:") - idle;
    figures.set("small_plans_after_mib", mib(after_small));
    std::printf("after 30 small plans, resident above idle: %.1f MiB\n", mib(after_small));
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
