#pragma once

// The one LlmTransport: language-model exchanges over the application's HTTP client.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/http/http_client.hpp"
#include "app/llm/transport.hpp"

namespace brindlecrest::app::llm {

inline constexpr std::string_view kLlmUserAgent = "Brindlecrest/0.5.0";

struct ApiClientOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  // Silence allowed between body bytes once the head came; the whole exchange has the
  // request's own limit.
  std::chrono::milliseconds idle_timeout{90'000};
  std::size_t max_body_bytes = std::size_t{32} << 20;
};

class ApiClient final : public LlmTransport {
 public:
  // Over its own HTTP client. Fails with "Failed to build API client: " and the cause.
  static core::Result<std::shared_ptr<ApiClient>, std::string> create(ApiClientOptions options = {});
  // Over a shared one.
  ApiClient(std::shared_ptr<http::HttpClient> http, ApiClientOptions options = {});

  boost::asio::awaitable<TransportResult<TransportReply>> send(TransportRequest request) override;
  boost::asio::awaitable<TransportResult<TransportStream>> send_streaming(TransportRequest request) override;

  const std::shared_ptr<http::HttpClient>& http() const { return http_; }

  // The HTTP request of an exchange: method, the limits, the headers with the user agent
  // added when none is named.
  http::Request build_request(TransportRequest request) const;

 private:
  std::shared_ptr<http::HttpClient> http_;
  ApiClientOptions options_;
};

// "HTTP request error: " followed by the refusal, "HTTP request failed: " + cause or
// "Failed to read response body: " + cause.
std::string transport_error_text(const http::HttpError& error);

}  // namespace brindlecrest::app::llm
