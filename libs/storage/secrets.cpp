#include "storage/secrets.hpp"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "storage/log.hpp"

namespace brindlecrest::storage::secrets {

namespace {

std::atomic<const SecretCodec*> g_codec{nullptr};
std::once_flag g_once;

std::size_t first_invalid_utf8(std::string_view s, std::string& why) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok && len == 3) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0));
    }
    if (ok && len == 4) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90));
    }
    if (!ok) {
      why = fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
      return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
    if (hex_digit(c) < 0) return false;
  return true;
}

SecretResult<std::string> open_sealed(std::string_view sealed, const SecretCodec& codec) {
  std::string_view body = sealed.substr(kSealedPrefix.size());
  if (body.size() % 2 != 0) return core::Err(SecretError::encoding("Odd number of digits"));
  std::string bytes;
  bytes.reserve(body.size() / 2);
  for (std::size_t i = 0; i < body.size(); i += 2) {
    int hi = hex_digit(body[i]);
    int lo = hex_digit(body[i + 1]);
    if (hi < 0 || lo < 0) {
      std::size_t at = hi < 0 ? i : i + 1;
      return core::Err(SecretError::encoding(fmt::format("Invalid character {:?} at position {}", body[at], at)));
    }
    bytes += static_cast<char>(hi * 16 + lo);
  }
  auto plain = TRY(codec.open(bytes));
  std::string why;
  if (first_invalid_utf8(plain, why) != std::string_view::npos) return core::Err(SecretError::not_utf8(why));
  return plain;
}

SecretResult<std::string> open_secret_with(std::string_view stored, const SecretCodec* codec) {
  if (stored.empty()) return std::string();
  if (!is_sealed(stored)) return std::string(stored);
  if (!codec) return core::Err(SecretError::no_codec());
  return open_sealed(stored, *codec);
}

SecretResult<std::string> open_secret(std::string_view stored) {
  return open_secret_with(stored, installed_codec());
}

Result<std::string> seal_with_codec(std::string_view plain, const SecretCodec& codec) {
  auto sealed = TRY(codec.seal(plain));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kSealedPrefix);
  out.reserve(kSealedPrefix.size() + sealed.size() * 2);
  for (unsigned char c : sealed) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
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

ProxyConfig open_proxy_password(ProxyConfig proxy) { return open_proxy_password_with(std::move(proxy), installed_codec()); }

}  // namespace brindlecrest::storage::secrets
