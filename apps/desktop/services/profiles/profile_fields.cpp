#include "desktop/services/profiles/profile_fields.hpp"

#include "core/text.hpp"
#include "platform/path_component.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::services {

core::Result<proto::ProxyConfig, FieldError> proxy_from_dto(const dto::ProxyConfigDto& given,
                                                            const std::optional<std::string>& stored_password) {
  proto::ProxyConfig out;
  const std::string protocol = core::ascii_lower(core::trim_white_space(given.protocol));
  if (protocol == "http") out.scheme = proto::kProxyHttp;
  else if (protocol == "https") out.scheme = proto::kProxyHttps;
  else if (protocol == "socks5" || protocol == "socks5h") out.scheme = proto::kProxySocks5;
  else return core::Err(FieldError{FieldError::Kind::ProxyProtocol, "Proxy protocol", given.protocol, 0, "proxy"});
  std::string_view host = core::trim_white_space(given.host);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  out.host = std::string(host);
  out.port = given.port;
  if (given.username) out.username = std::string(core::trim_white_space(*given.username));
  out.password = given.password_after_edit(stored_password).value_or("");
  TRY(check_proxy(out));
  return out;
}

core::Result<void, errors::IdArgumentError> validate_id_argument(std::string_view field, std::string_view value) {
  auto checked = platform::validate_path_component(value, field);
  if (!checked) return core::Err(errors::IdArgumentError{checked.error().display()});
  return core::Ok;
}

core::Result<void, errors::ProfileNotRunningError> require_profile_running(
    const storage::Database& db, const std::function<bool(std::string_view)>& is_running, std::string_view profile_id) {
  if (core::trim_white_space(profile_id).empty()) return core::Ok;
  if (is_running(profile_id)) return core::Ok;
  std::string name(profile_id);
  if (auto profile = storage::ProfileRepository(db).get_profile(profile_id)) name = profile->name;
  return core::Err(errors::ProfileNotRunningError{std::move(name)});
}

}  // namespace brindlecrest::desktop::services
