#include "core/crypto.hpp"

#include <cstdlib>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/text.hpp"

namespace brindlecrest::core {
namespace {

// Fetched once: an implicit fetch on every digest costs a lookup in the provider tables.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md != nullptr ? md : EVP_sha256();
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest out;
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, sha256_md(), nullptr) != 1 || len != out.size())
    std::abort();
  return out;
}

Sha256Digest sha256(std::string_view data) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::string sha256_hex(std::span<const std::uint8_t> data) { return hex_encode(sha256(data)); }

std::string sha256_hex(std::string_view data) { return hex_encode(sha256(data)); }

bool secure_random(std::span<std::uint8_t> out) {
  if (out.empty()) return true;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

void secure_random_or_abort(std::span<std::uint8_t> out) {
  if (!secure_random(out)) std::abort();
}

}  // namespace brindlecrest::core
