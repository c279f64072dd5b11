/*
 * Connects the store's codec interface to the platform's secret protection: seal and open hand
 * their text straight to the platform codec and turn its error into the store's codec error.
 */
#include "app/secrets.hpp"

namespace brindlecrest::app {

namespace {

// The platform's failure reaches the store as its display text, unchanged.
storage::SecretResult<std::string> from_platform(core::Result<std::string, platform::PlatformError>&& r) {
  if (!r) return core::Err(storage::SecretError::codec(r.error().display()));
  // The failure case has returned above, so r holds a value here.
  return std::move(r).value();
}

}  // namespace

storage::SecretResult<std::string> MachineSecretCodec::seal(std::string_view plain) const {
  return from_platform(codec_.seal(plain));
}

storage::SecretResult<std::string> MachineSecretCodec::open(std::string_view sealed) const {
  return from_platform(codec_.open(sealed));
}

bool install_secret_codec() { return storage::secrets::install_codec(std::make_unique<MachineSecretCodec>()); }

}  // namespace brindlecrest::app
