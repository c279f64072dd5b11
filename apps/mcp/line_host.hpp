#pragma once

// Serves the request handler on a stream: one compact JSON message per line in each direction.

#include <cstdio>
#include <filesystem>

#include "core/async/runtime.hpp"

namespace brindlecrest::mcp_host {

// Reads lines from `in_fd` until its end, answers each on `out` (one line, flushed; nothing else
// is written there) and returns once every reply is out. Up to kMaxRequestsInFlight requests run
// at once on `rt` within kMaxBytesInFlight, so replies may come in another order than the
// requests (their ids tell them apart). Reading never waits on them: pings are answered and
// notifications taken at once, further requests wait in line and past its bounds are answered
// busy. A notifications/cancelled for a request in flight cancels its work where it is, one for
// a waiting request drops it; either gets no reply.
void serve(int in_fd, std::FILE* out, const std::filesystem::path& data_dir, core::async::Runtime& rt);

}  // namespace brindlecrest::mcp_host
