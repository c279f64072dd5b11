#pragma once

#include <optional>
#include <string>

#include "proto/proxy_config.hpp"

namespace brindlecrest::browser::proxy {

// The upstream proxy record of the model, as the store keeps it.
using ProxyConfig = proto::ProxyConfig;

// None when the endpoint is usable, else the reason shown to people.
std::optional<std::string> validate_endpoint(const ProxyConfig& proxy);

}  // namespace brindlecrest::browser::proxy
