#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/platform_error.hpp"

namespace brindlecrest::platform {

using Bytes = std::vector<uint8_t>;

// Where the machine-bound key comes from. The key file holds random bytes private to the user
// and lives outside the data folder; the sealing key is derived from it together with the
// machine's identity and the user id, so a sealed blob opens only for that user on that machine
// with that key file.
struct SecretKeySource {
  std::filesystem::path key_file;
  std::filesystem::path machine_id_file;
  uint32_t uid;  // the user the key belongs to

  // The per-user config directory's key file, /etc/machine-id and the real user id.
  static core::Result<SecretKeySource, PlatformError> for_current_user();
};

// Seals with AES-256-GCM under the derived key. Thread-safe; holds only the derived key.
class SecretBox {
 public:
  // Reads the key file, creating it (mode 0600, in a 0700 directory) when missing.
  static core::Result<SecretBox, PlatformError> open(const SecretKeySource& source);

  core::Result<Bytes, PlatformError> protect(std::span<const uint8_t> plain) const;
  core::Result<Bytes, PlatformError> unprotect(std::span<const uint8_t> sealed) const;

 private:
  SecretBox() = default;
  uint8_t key_[32] = {};
};

namespace secret_protection {

// Seal and open with the current user's key; the key is loaded once per process.
core::Result<Bytes, PlatformError> protect(std::span<const uint8_t> plain);
core::Result<Bytes, PlatformError> unprotect(std::span<const uint8_t> sealed);

}  // namespace secret_protection

// The codec behind the store's secret-codec seam: the two raw operations of the current
// user's key. Stateless.
class PlatformSecretCodec {
 public:
  core::Result<Bytes, PlatformError> seal(std::span<const uint8_t> plain) const;
  core::Result<Bytes, PlatformError> open(std::span<const uint8_t> sealed) const;
  // The same over byte strings, the form the store's codec seam passes.
  core::Result<std::string, PlatformError> seal(std::string_view plain) const;
  core::Result<std::string, PlatformError> open(std::string_view sealed) const;
};

}  // namespace brindlecrest::platform
