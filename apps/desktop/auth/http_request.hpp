#pragma once

// One blocking HTTP request over libcurl, for the maker's web service (sign-in, updates): http
// and https only, no redirects followed.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace brindlecrest::desktop::auth {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout;
  std::size_t max_body_bytes = 0;  // 0: no limit; past it the transfer stops with body_error
};

struct HttpAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
  std::optional<std::string> body_error;  // the answer came but its body did not arrive whole
};

// Blocks the calling thread: run it on the blocking pool. Fails with the client's text when no
// answer arrived.
core::Result<HttpAnswer, std::string> perform(const HttpRequest& request);

}  // namespace brindlecrest::desktop::auth
