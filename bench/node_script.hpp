#pragma once

// A node script that a benchmark drives line by line: it prints "ready", then answers each line
// on its standard input with one JSON line (an "error" member when the command failed). The two
// clients of a comparison can then take turns command by command on the same browser.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace brindlecrest::bench {

class NodeScript {
 public:
  // Runs `node <script> <args...>` in `dir`.
  NodeScript(const std::filesystem::path& dir, const std::string& script, const std::vector<std::string>& args) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0) return;
    if (::pipe(from_child) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      return;
    }
    std::vector<std::string> argv_text{"node", script};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execvp("node", argv.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_ = to_child[1];
    from_ = ::fdopen(from_child[0], "r");
    if (pid_ < 0 || !from_) return;
    const auto first = line();
    ready_ = first && *first == "ready";
    if (!ready_) std::printf("%s did not start: %s\n", script.c_str(), first ? first->c_str() : "no output");
  }
  ~NodeScript() {
    if (to_ >= 0) ::close(to_);  // its input ends: it finishes and exits
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  NodeScript(const NodeScript&) = delete;
  NodeScript& operator=(const NodeScript&) = delete;

  bool ready() const { return ready_; }

  // The command's JSON answer; nothing once the script gave none or an error (it is not asked
  // again).
  std::optional<core::json::Value> ask(std::string_view command) {
    if (!ready_) return std::nullopt;
    const std::string text = std::string(command) + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ready_ = false;
    const auto answer = ready_ ? line() : std::nullopt;
    auto parsed = core::json::parse(answer.value_or(""));
    if (!answer || !parsed || parsed->get_string("error")) {
      std::printf("no answer to %.*s: %s\n", int(command.size()), command.data(), answer ? answer->c_str() : "no output");
      ready_ = false;
      return std::nullopt;
    }
    return std::move(*parsed);
  }

 private:
  std::optional<std::string> line() {
    char buf[4096];
    if (!std::fgets(buf, sizeof buf, from_)) return std::nullopt;
    std::string out(buf);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
  bool ready_ = false;
};

}  // namespace brindlecrest::bench
