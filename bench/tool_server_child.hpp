#pragma once

// brindlecrest-mcp started on a data folder as an assistant starts it, with its standard input
// and output on pipes (its errors go nowhere, its log at warnings only).

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace brindlecrest::bench {

struct ToolServerChild {
  pid_t pid = -1;
  int in = -1;   // what the bench writes: the server's standard input
  int out = -1;  // what the bench reads: its standard output
};

inline ToolServerChild start_tool_server(const char* exe, const std::filesystem::path& data) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a bench that dies takes its server along
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::setenv("BRINDLECREST_DATA_DIR", data.c_str(), 1);
    ::setenv("BRINDLECREST_LOG", "warn", 1);
    ::execl(exe, exe, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  return {pid, in[1], out[0]};
}

}  // namespace brindlecrest::bench
