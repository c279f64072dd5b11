#pragma once

// Proxies as the user edits them, proxy test results and the saved proxy library.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "storage/profile_record.hpp"
#include "proto/proxy_config.hpp"
#include "storage/saved_proxy.hpp"

namespace brindlecrest::desktop::dto {

// What the front end is sent in place of a stored proxy password, and may send back to keep it.
inline constexpr std::string_view kPasswordMask = storage::kMaskedSecret;

// One proxy endpoint. Read exactly as given: the commands trim, lower-case and validate.
struct ProxyConfigDto {
  std::string protocol;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
  // Sent only: a password is stored. The password itself never goes out, only the mask.
  bool has_password = false;

  // The stored proxy as the front end sees it: "socks5", "https" or "http"; credentials only
  // when set, a set password replaced by the mask.
  static ProxyConfigDto from_config(const proto::ProxyConfig& config);

  // True when the password field holds the mask the front end was sent.
  bool password_is_mask() const { return password && *password == kPasswordMask; }
  // The password to store after an edit: the stored one when the mask came back, else the
  // given one (none when it was left out or empty).
  std::optional<std::string> password_after_edit(const std::optional<std::string>& stored) const;
  // The record without any trace of the password, for exports.
  ProxyConfigDto without_password() const;

  friend bool operator==(const ProxyConfigDto&, const ProxyConfigDto&) = default;
};

enum class IpType : std::uint8_t { Residential, Datacenter, Mobile, Unknown };

struct ProxyTestResult {
  bool is_alive = false;
  std::uint64_t latency_ms = 0;
  std::string ip;
  std::string country_code;
  std::string country_name;
  std::string city;
  std::string timezone;
  IpType ip_type = IpType::Unknown;
  std::string isp;
  std::string dns_ip;
  std::string dns_country_code;
  std::string dns_country_name;
  std::string dns_isp;
  std::optional<std::string> error_message;

  // The stored last-test text (also what `to_json` writes): one document, a key given twice
  // or anything after the value refused.
  static core::Result<ProxyTestResult, core::json::JsonError> from_json_text(std::string_view text);
  std::string to_json() const;

  friend bool operator==(const ProxyTestResult&, const ProxyTestResult&) = default;
};

struct SaveProxyInput {
  ProxyConfigDto proxy;
  std::optional<std::string> label;
  std::optional<ProxyTestResult> last_test;
  friend bool operator==(const SaveProxyInput&, const SaveProxyInput&) = default;
};

struct SavedProxyDto {
  std::string id;
  ProxyConfigDto proxy;
  std::string label;
  std::optional<ProxyTestResult> last_test;
  std::optional<std::int64_t> last_tested_at;
  std::uint32_t used_by_profiles = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  // A library row: an unreadable last-test text lists the entry without its test, and the
  // test time goes with a readable test only. `profiles_by_endpoint` counts profiles per
  // endpoint key.
  static SavedProxyDto from_record(const storage::SavedProxyRecord& row,
                                   const std::map<std::string, std::uint32_t, std::less<>>& profiles_by_endpoint);

  friend bool operator==(const SavedProxyDto&, const SavedProxyDto&) = default;
};

struct SaveProxiesResultDto {
  std::vector<SavedProxyDto> saved;
  std::uint32_t duplicates = 0;
  std::vector<std::string> invalid;
  friend bool operator==(const SaveProxiesResultDto&, const SaveProxiesResultDto&) = default;
};

// Events of a test of many proxies (`batch_test_proxies`, `test_saved_proxies`): progress while
// it runs, and the summary once every proxy has its result.
inline constexpr std::string_view kProxyTestProgress = "proxy:test-progress";
inline constexpr std::string_view kProxyTestSummary = "proxy:test-summary";

struct ProxyTestProgressEvent {
  std::string batch_id;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::uint32_t alive = 0;
  std::uint32_t dead = 0;
  friend bool operator==(const ProxyTestProgressEvent&, const ProxyTestProgressEvent&) = default;
};

struct ProxyFailureCount {
  std::string reason;  // "unreachable", "no_answer", "auth_rejected", ...
  std::uint32_t count = 0;
  std::string example;  // the message of the first proxy that failed so
  friend bool operator==(const ProxyFailureCount&, const ProxyFailureCount&) = default;
};

struct ProxyTestSummaryEvent {
  std::string batch_id;
  std::uint32_t total = 0;
  std::uint32_t alive = 0;
  std::uint32_t dead = 0;
  std::vector<ProxyFailureCount> failures;  // most frequent first
  std::uint64_t duration_ms = 0;
  std::string summary;
  friend bool operator==(const ProxyTestSummaryEvent&, const ProxyTestSummaryEvent&) = default;
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

template <>
struct Record<desktop::dto::ProxyConfigDto> {
  using R = desktop::dto::ProxyConfigDto;
  static constexpr std::string_view name = "ProxyConfigDto";
  static constexpr auto fields = std::tuple{
      field("protocol", &R::protocol),
      field("host", &R::host),
      field("port", &R::port),
      field("username", &R::username).optional().array_default(),
      field("password", &R::password)
          .optional()
          .array_default()
          .doc(" The mask when a password is stored; send the mask back to keep it."),
      field("has_password", &R::has_password).write_only().doc(" Whether a password is stored."),
  };
};

template <>
struct Enum<desktop::dto::IpType> {
  using E = desktop::dto::IpType;
  static constexpr std::string_view name = "IpType";
  static constexpr std::string_view doc = " What kind of network the proxy's exit IP belongs to.";
  static constexpr std::array names = {json::name(E::Residential, "residential"),
                                       json::name(E::Datacenter, "datacenter"), json::name(E::Mobile, "mobile"),
                                       json::name(E::Unknown, "unknown")};
};

template <>
struct Record<desktop::dto::ProxyTestResult> {
  using R = desktop::dto::ProxyTestResult;
  static constexpr std::string_view name = "ProxyTestResult";
  static constexpr auto fields = std::tuple{
      field("is_alive", &R::is_alive),
      field("latency_ms", &R::latency_ms),
      field("ip", &R::ip),
      field("country_code", &R::country_code),
      field("country_name", &R::country_name),
      field("city", &R::city),
      field("timezone", &R::timezone),
      field("ip_type", &R::ip_type)
          .defaulted()
          .array_default()
          .doc(" Residential / datacenter / mobile classification of the exit IP."),
      field("isp", &R::isp).defaulted().array_default(),
      field("dns_ip", &R::dns_ip)
          .defaulted()
          .array_default()
          .doc(" The DNS resolver that resolved hostnames for traffic through this proxy.\n"
               " Empty when the DNS probe did not answer."),
      field("dns_country_code", &R::dns_country_code).defaulted().array_default(),
      field("dns_country_name", &R::dns_country_name).defaulted().array_default(),
      field("dns_isp", &R::dns_isp).defaulted().array_default(),
      // Optional, but its element must be there in the array form.
      field("error_message", &R::error_message).optional(),
  };
};

template <>
struct Record<desktop::dto::SaveProxyInput> {
  using R = desktop::dto::SaveProxyInput;
  static constexpr std::string_view name = "SaveProxyInput";
  static constexpr auto fields = std::tuple{
      field("proxy", &R::proxy),
      field("label", &R::label).optional().array_default(),
      field("last_test", &R::last_test)
          .optional()
          .array_default()
          .doc(" A test result the caller already has (e.g. from the quick tester), stored as-is."),
  };
};

template <>
struct Record<desktop::dto::SavedProxyDto> {
  using R = desktop::dto::SavedProxyDto;
  static constexpr std::string_view name = "SavedProxyDto";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("proxy", &R::proxy),
      field("label", &R::label),
      field("last_test", &R::last_test).optional().doc(" Result of the most recent test, if any."),
      field("last_tested_at", &R::last_tested_at).optional().doc(" Unix seconds of the most recent test."),
      field("used_by_profiles", &R::used_by_profiles).doc(" How many profiles currently use this endpoint."),
      field("created_at", &R::created_at),
      field("updated_at", &R::updated_at),
  };
};

template <>
struct Record<desktop::dto::SaveProxiesResultDto> {
  using R = desktop::dto::SaveProxiesResultDto;
  static constexpr std::string_view name = "SaveProxiesResultDto";
  static constexpr auto fields = std::tuple{
      field("saved", &R::saved).doc(" Newly saved entries."),
      field("duplicates", &R::duplicates).doc(" Inputs skipped because the endpoint is already in the library."),
      field("invalid", &R::invalid).doc(" Inputs rejected by validation, with the reason."),
  };
};

template <>
struct Record<desktop::dto::ProxyTestProgressEvent> {
  using R = desktop::dto::ProxyTestProgressEvent;
  static constexpr std::string_view name = "ProxyTestProgressEvent";
  static constexpr auto fields = std::tuple{
      field("batch_id", &R::batch_id), field("done", &R::done), field("total", &R::total),
      field("alive", &R::alive),       field("dead", &R::dead),
  };
};

template <>
struct Record<desktop::dto::ProxyFailureCount> {
  using R = desktop::dto::ProxyFailureCount;
  static constexpr std::string_view name = "ProxyFailureCount";
  static constexpr auto fields = std::tuple{
      field("reason", &R::reason),
      field("count", &R::count),
      field("example", &R::example),
  };
};

template <>
struct Record<desktop::dto::ProxyTestSummaryEvent> {
  using R = desktop::dto::ProxyTestSummaryEvent;
  static constexpr std::string_view name = "ProxyTestSummaryEvent";
  static constexpr auto fields = std::tuple{
      field("batch_id", &R::batch_id), field("total", &R::total),       field("alive", &R::alive),
      field("dead", &R::dead),         field("failures", &R::failures), field("duration_ms", &R::duration_ms),
      field("summary", &R::summary),
  };
};

}  // namespace brindlecrest::core::json
