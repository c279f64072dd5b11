#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/launch/fingerprint_config.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::browser::guard {

using launch::FingerprintConfig;

// Yields the in-page protection script of an identity. Implemented here; the process manager
// holds one shared instance and hands it to every guard.
class FingerprintScriptProvider {
 public:
  virtual ~FingerprintScriptProvider() = default;
  // Scripts to register for every new document of a page target.
  virtual std::vector<std::string> page_scripts(const FingerprintConfig* fingerprint) const = 0;
  // Scripts to evaluate once in every worker target.
  virtual std::vector<std::string> worker_scripts(const FingerprintConfig* fingerprint) const = 0;
};

class ProtectionScriptProvider final : public FingerprintScriptProvider {
 public:
  std::vector<std::string> page_scripts(const FingerprintConfig* fingerprint) const override;
  std::vector<std::string> worker_scripts(const FingerprintConfig* fingerprint) const override;
};

// The template as embedded, holding one placeholder.
std::string_view protection_script_template();
inline constexpr std::string_view kConfigPlaceholder = "__BRINDLECREST_CONFIG__";

// The configuration object the script reads; every key present, null where nothing applies.
core::json::Value protection_config(const FingerprintConfig& fingerprint, bool worker_form);
// Empty when there is no fingerprint or nothing to apply; otherwise exactly one script.
std::vector<std::string> protection_scripts(const FingerprintConfig* fingerprint, bool worker_form);

// Power-of-two bucket of a memory size in GiB (1..32); 0 for 0.
std::uint32_t device_memory_bucket(std::uint32_t gb);

// The identity as the in-page scripts must show it: a value the browser was measured to report
// as the identity's already (the launch made it see the identity's machine) is left to the
// browser's own getter, which a page cannot time apart from a plain browser's, as it can a wrapper.
FingerprintConfig script_identity(const FingerprintConfig& identity, std::optional<double> native_memory,
                                  std::optional<double> native_concurrency);

}  // namespace brindlecrest::browser::guard
