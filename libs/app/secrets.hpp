#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/secret_protection.hpp"
#include "storage/secrets.hpp"

namespace brindlecrest::app {

// The store's secret seam over the machine-bound protection of the platform layer.
class MachineSecretCodec final : public storage::SecretCodec {
 public:
  storage::SecretResult<std::string> seal(std::string_view plain) const override;
  storage::SecretResult<std::string> open(std::string_view sealed) const override;

 private:
  platform::PlatformSecretCodec codec_;
};

// Installs MachineSecretCodec into the store's once-only slot. False when a codec was there
// already (the earlier one stays).
bool install_secret_codec();

}  // namespace brindlecrest::app
