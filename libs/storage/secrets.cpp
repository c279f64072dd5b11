#include "storage/secrets.hpp"

#include <atomic>
#include <mutex>
#include <span>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "storage/log.hpp"

namespace brindlecrest::storage::secrets {

namespace {

std::atomic<const SecretCodec*> g_codec{nullptr};
std::once_flag g_once;

}  // namespace

bool install_codec(std::unique_ptr<SecretCodec> codec) {
  bool installed = false;
  std::call_once(g_once, [&] {
    g_codec.store(codec.release());  // lives for the rest of the process
    installed = true;
  });
  return installed;
}

bool codec_installed() { return g_codec.load() != nullptr; }
const SecretCodec* installed_codec() { return g_codec.load(); }

bool is_sealed(std::string_view text) { return text.size() >= kSealedPrefix.size() && text.starts_with(kSealedPrefix); }

bool is_well_formed_sealed(std::string_view text) {
  if (!is_sealed(text)) return false;
  std::string_view body = text.substr(kSealedPrefix.size());
  if (body.size() % 2 != 0) return false;
  for (char c : body)
    if (core::hex_digit_value(c) < 0) return false;
  return true;
}

SecretResult<std::string> open_sealed(std::string_view sealed, const SecretCodec& codec) {
  auto bytes = core::hex_decode(sealed.substr(kSealedPrefix.size()));
  if (!bytes) return core::Err(SecretError::encoding(bytes.error().display()));
  auto plain = TRY(codec.open(*bytes));
  if (auto utf8 = core::validate_utf8(plain); !utf8) return core::Err(SecretError::not_utf8(utf8.error().display()));
  return plain;
}

SecretResult<std::string> open_secret_with(std::string_view stored, const SecretCodec* codec) {
  if (stored.empty()) return std::string();
  if (!is_sealed(stored)) return std::string(stored);
  if (!codec) return core::Err(SecretError::no_codec());
  return open_sealed(stored, *codec);
}

SecretResult<std::string> open_secret(std::string_view stored) { return open_secret_with(stored, installed_codec()); }

Result<std::string> seal_with_codec(std::string_view plain, const SecretCodec& codec) {
  auto sealed = TRY(codec.seal(plain));
  std::string out(kSealedPrefix);
  core::append_hex(out, std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()));
  return out;
}

Result<std::string> seal_secret_with(std::string_view plain, const SecretCodec* codec) {
  if (plain.empty()) return std::string();
  // Only our own form counts as sealed: a plain secret that merely starts with the prefix is
  // sealed like any other rather than stored in the clear.
  if (is_well_formed_sealed(plain)) return std::string(plain);
  if (!codec) return core::Err(StorageError(SecretError::no_codec()));
  return seal_with_codec(plain, *codec);
}

Result<std::string> seal_secret(std::string_view plain) { return seal_secret_with(plain, installed_codec()); }

Result<ProxyConfig> seal_proxy_password(const ProxyConfig& proxy) {
  ProxyConfig copy = proxy;
  copy.password = TRY(seal_secret(proxy.password));
  return copy;
}

Result<std::optional<ProxyConfig>> seal_proxy_password(const std::optional<ProxyConfig>& proxy) {
  if (!proxy) return std::optional<ProxyConfig>();
  return std::optional<ProxyConfig>(TRY(seal_proxy_password(*proxy)));
}

ProxyConfig open_proxy_password_with(ProxyConfig proxy, const SecretCodec* codec) {
  if (!is_sealed(proxy.password)) return proxy;
  if (!is_well_formed_sealed(proxy.password)) {
    // Not hex after the prefix: no sealed value of ours looks like this, so it is a plain
    // password that happens to start with the prefix. Keep it rather than lose it.
    core::log::warn(kSecretsTarget,
                    "Stored proxy password starts with the sealed prefix but is not sealed; keeping it as plain text");
    return proxy;
  }
  auto plain = open_secret_with(proxy.password, codec);
  if (plain) {
    proxy.password = std::move(plain).value();
  } else {
    // The cause is left out on purpose: it may carry material of the sealed blob.
    core::log::warn(kSecretsTarget, "Cannot decrypt stored proxy password; re-enter it for this profile");
    proxy.password.clear();
  }
  return proxy;
}

ProxyConfig open_proxy_password(ProxyConfig proxy) {
  return open_proxy_password_with(std::move(proxy), installed_codec());
}

}  // namespace brindlecrest::storage::secrets
