#pragma once

#include <optional>
#include <string>

#include "storage/proxy_config.hpp"

namespace brindlecrest::browser::proxy {

// The upstream proxy record is the store's.
using ProxyConfig = storage::ProxyConfig;

// None when the endpoint is usable, else the reason shown to people.
std::optional<std::string> validate_endpoint(const ProxyConfig& proxy);

}  // namespace brindlecrest::browser::proxy
