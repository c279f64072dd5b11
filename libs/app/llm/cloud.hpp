#pragma once

// The maker's cloud AI gateway: its model list and today's usage, read with the signed-in
// session's token, and the codes of its failed answers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/llm/chat.hpp"
#include "app/llm/openai_compat.hpp"
#include "app/llm/transport.hpp"

namespace brindlecrest::app::llm::cloud {

struct CloudModel {
  std::string id;
  std::string upstream_model;
  std::uint64_t input_cache_hit_micro_usd_per_million = 0;
  std::uint64_t input_cache_miss_micro_usd_per_million = 0;
  std::uint64_t output_micro_usd_per_million = 0;
  std::uint64_t max_output_tokens = 0;
};

struct CloudUsage {
  std::string usage_day;
  std::uint64_t spent_micro_usd = 0;
  std::uint64_t reserved_micro_usd = 0;
  std::uint64_t daily_limit_micro_usd = 0;
  std::uint64_t remaining_micro_usd = 0;
};

// The gateway's base URL: the portal's base without trailing "/", then "/api/ai".
std::string gateway_url(std::string_view portal_base_url);

// One GET of base + "/" + path with the session token, 10 seconds. Not signed in: the cloud
// error unauthorized, nothing sent; a transport failure: network_failure.
boost::asio::awaitable<LlmResult<TransportReply>> authorized_get(LlmTransport& transport, std::string_view base_url,
                                                                 const TokenSource* tokens, std::string_view path);
boost::asio::awaitable<LlmResult<std::vector<CloudModel>>> list_models(LlmTransport& transport, std::string_view base_url,
                                                                       const TokenSource* tokens);
boost::asio::awaitable<LlmResult<CloudUsage>> daily_usage(LlmTransport& transport, std::string_view base_url,
                                                          const TokenSource* tokens);

// The cloud error of an answer whose status is outside 200..299: by the code in its body, else
// by the status.
LlmError gateway_error(std::uint16_t status, std::string_view body);

}  // namespace brindlecrest::app::llm::cloud
