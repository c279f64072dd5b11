#include "desktop/dto/proxy_records.hpp"

#include "desktop/dto/wire.hpp"

namespace brindlecrest::desktop::dto {

ProxyConfigDto ProxyConfigDto::from_config(const proto::ProxyConfig& config) {
  ProxyConfigDto out;
  out.protocol = config.scheme == proto::kProxySocks5  ? "socks5"
                 : config.scheme == proto::kProxyHttps ? "https"
                                                       : "http";
  out.host = config.host;
  // A stored port beyond the 16-bit range is damage: 0 is refused by every check downstream,
  // where a truncated number would quietly name another port.
  out.port = config.port <= 0xFFFF ? static_cast<std::uint16_t>(config.port) : 0;
  if (!config.username.empty()) out.username = config.username;
  if (!config.password.empty()) {
    out.password = std::string(kPasswordMask);
    out.has_password = true;
  }
  return out;
}

std::optional<std::string> ProxyConfigDto::password_after_edit(const std::optional<std::string>& stored) const {
  if (password_is_mask()) return stored;
  if (!password || password->empty()) return std::nullopt;
  return password;
}

ProxyConfigDto ProxyConfigDto::without_password() const {
  ProxyConfigDto out = *this;
  out.password.reset();
  out.has_password = false;
  return out;
}

core::Result<ProxyTestResult, core::json::JsonError> ProxyTestResult::from_json_text(std::string_view text) {
  return read_document<ProxyTestResult>(text);
}

std::string ProxyTestResult::to_json() const { return core::json::write_text(*this); }

SavedProxyDto SavedProxyDto::from_record(
    const storage::SavedProxyRecord& row,
    const std::map<std::string, std::uint32_t, std::less<>>& profiles_by_endpoint) {
  SavedProxyDto out;
  out.id = row.id;
  out.proxy = ProxyConfigDto::from_config(row.proxy);
  out.label = row.label;
  if (!row.last_test_json.empty()) {
    auto test = ProxyTestResult::from_json_text(row.last_test_json);
    if (test) {
      out.last_test = std::move(test).value();
      if (row.last_tested_at > 0) out.last_tested_at = row.last_tested_at;
    }
  }
  auto used = profiles_by_endpoint.find(storage::endpoint_key(row.proxy));
  out.used_by_profiles = used == profiles_by_endpoint.end() ? 0 : used->second;
  out.created_at = row.created_at;
  out.updated_at = row.updated_at;
  return out;
}

}  // namespace brindlecrest::desktop::dto
