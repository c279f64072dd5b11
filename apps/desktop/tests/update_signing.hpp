#pragma once

// A signing key of our own for the updater's tests: key settings and signature files in the
// minisign form, made with OpenSSL.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace brindlecrest::desktop::testing {

class UpdateSigningKey {
 public:
  // `key_id` names the key in its files; two keys may be given the same id.
  explicit UpdateSigningKey(std::uint64_t key_id) {
    for (int i = 0; i < 8; ++i) id_[i] = static_cast<std::uint8_t>(key_id >> (8 * i));
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1) EVP_PKEY_keygen(ctx.get(), &made);
    key_.reset(made);
  }

  // The updater's setting: Base64 of the whole public-key file.
  std::string setting() const {
    std::array<std::uint8_t, 32> pub{};
    std::size_t size = pub.size();
    EVP_PKEY_get_raw_public_key(key_.get(), pub.data(), &size);
    std::string raw = "Ed" + bytes(id_) + bytes(pub);
    return core::base64_encode("untrusted comment: test update key\n" + core::base64_encode(raw) + "\n");
  }

  // The signature file of `message`; `prehashed` signs its BLAKE2b-512 digest, as minisign does
  // by default.
  std::string sign(std::string_view message, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1766102400\tfile:latest.json") const {
    std::string covered(message);
    if (prehashed) {
      std::array<std::uint8_t, 64> digest{};
      unsigned int n = 0;
      EVP_Digest(message.data(), message.size(), digest.data(), &n, EVP_blake2b512(), nullptr);
      covered = bytes(digest);
    }
    const std::string sig = raw_sign(covered);
    const std::string line = std::string(prehashed ? "ED" : "Ed") + bytes(id_) + sig;
    return "untrusted comment: signature from test key\n" + core::base64_encode(line) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           core::base64_encode(raw_sign(sig + std::string(trusted_comment))) + "\n";
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<std::uint8_t, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::string raw_sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string sig(64, '\0');
    std::size_t size = sig.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return sig;
  }

  std::array<std::uint8_t, 8> id_{};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

}  // namespace brindlecrest::desktop::testing
