#include "app/secrets.hpp"

namespace brindlecrest::app {

core::Result<std::string, std::string> MachineSecretCodec::seal(std::string_view plain) const {
  return codec_.seal(plain);
}

core::Result<std::string, std::string> MachineSecretCodec::open(std::string_view sealed) const {
  return codec_.open(sealed);
}

bool install_secret_codec() {
  return storage::secrets::install_codec(std::make_unique<MachineSecretCodec>());
}

}  // namespace brindlecrest::app
