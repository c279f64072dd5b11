/*
 * Computes SHA-256 digests and random bytes through OpenSSL and formats random UUIDs. The other
 * digest functions all end in the byte-span sha256, and the UUID rests on secure_random_or_abort.
 * A failed digest ends the process, while secure_random reports failure to its caller.
 */
#include "core/crypto.hpp"

#include <cstdlib>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/text.hpp"

namespace brindlecrest::core {
namespace {

// Fetched once: an implicit fetch on every digest costs a lookup in the provider tables.
const EVP_MD* sha256_md() {
  // A null result is kept too, so a failed fetch is not retried.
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

std::string random_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  secure_random_or_abort(b);
  // Keeps the low four bits and sets the high four to the version: 0xAB becomes 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // Sets the top two bits to 10, so the digit is 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before these bytes group the digits 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace brindlecrest::core
