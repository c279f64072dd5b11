#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/error.hpp"
#include "proto/proxy_config.hpp"

namespace brindlecrest::storage {

using proto::ProxyConfig;

template <class T>
using SecretResult = core::Result<T, SecretError>;

// The process-wide sealing of secrets, implemented above the store (machine-bound on the
// platform). Must be callable from any thread at once. Failures are SecretError::codec with the
// codec's own text.
class SecretCodec {
 public:
  virtual ~SecretCodec() = default;
  virtual SecretResult<std::string> seal(std::string_view plain) const = 0;
  virtual SecretResult<std::string> open(std::string_view sealed) const = 0;
};

namespace secrets {

inline constexpr std::string_view kSealedPrefix = "enc:v1:";

// Fills the once-only slot; a second codec is dropped and false is answered.
bool install_codec(std::unique_ptr<SecretCodec> codec);
bool codec_installed();
const SecretCodec* installed_codec();

bool is_sealed(std::string_view text);
// The prefix followed by an even number of hexadecimal digits: the only form sealing produces.
bool is_well_formed_sealed(std::string_view text);

// The empty text stays empty; a sealed text is opened; anything else is legacy plain text and
// comes back unchanged. `codec` null means none is installed.
SecretResult<std::string> open_secret_with(std::string_view stored, const SecretCodec* codec);
SecretResult<std::string> open_secret(std::string_view stored);
// Prefix removal, hex decoding, the codec's open and the UTF-8 check.
SecretResult<std::string> open_sealed(std::string_view sealed, const SecretCodec& codec);

// A sealed text is never sealed twice; without a codec sealing fails, so a secret is never
// written in plain text.
Result<std::string> seal_secret_with(std::string_view plain, const SecretCodec* codec);
Result<std::string> seal_secret(std::string_view plain);
Result<std::string> seal_with_codec(std::string_view plain, const SecretCodec& codec);

// A copy with the password sealed, for writing.
Result<std::optional<ProxyConfig>> seal_proxy_password(const std::optional<ProxyConfig>& proxy);
Result<ProxyConfig> seal_proxy_password(const ProxyConfig& proxy);
// The password opened; one that cannot be opened becomes empty with a warning. Never fails.
ProxyConfig open_proxy_password(ProxyConfig proxy);
ProxyConfig open_proxy_password_with(ProxyConfig proxy, const SecretCodec* codec);

}  // namespace secrets
}  // namespace brindlecrest::storage
