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

// The getters the script can stand in for with an accessor of its own. Each has a gap before its
// parameters in the template, which the builder widens to kStandInGap spaces where the
// configuration uses that getter: the engine then shows the accessor as native code of its name.
inline constexpr std::string_view kStandInGetters[] = {
    "hardwareConcurrency", "deviceMemory", "doNotTrack", "platform", "vendor",      "architecture",
    "subgroupMinSize",     "subgroupMaxSize", "width", "availWidth", "height", "availHeight",
    "availTop",            "availLeft",       "isExtended", "devicePixelRatio"};
inline constexpr std::size_t kStandInGap = 65535;
// Whether a script built from `config` may stand in for `getter`.
bool stands_in_for(const core::json::Value& config, std::string_view getter);

// The configuration object the script reads; every key present, null where nothing applies.
core::json::Value protection_config(const FingerprintConfig& fingerprint, bool worker_form);
// Empty when there is no fingerprint or nothing to apply; otherwise exactly one script.
std::vector<std::string> protection_scripts(const FingerprintConfig* fingerprint, bool worker_form);

// Power-of-two bucket of a memory size in GiB (1..32); 0 for 0.
std::uint32_t device_memory_bucket(std::uint32_t gb);

// What the browser was measured, or launched, to show of the identity by itself.
struct BrowserShows {
  std::optional<double> memory;
  std::optional<double> concurrency;
  // The identity's screen, work area and pixel ratio, in every frame (a headless screen of the
  // identity's own).
  bool screen = false;
  // The identity's pixel ratio, in every frame (the browser's own screen has it).
  bool pixel_ratio = false;
  // The identity's Do Not Track, from the profile's own preference.
  bool do_not_track = false;
};

// Whether the browser was measured to show the identity's processor count by itself.
bool shows_concurrency(const BrowserShows& shows, const FingerprintConfig& identity);

// The identity as the in-page scripts must show it: what the browser already shows as the
// identity's is left to the browser's own getter, which a page cannot time apart from a plain
// browser's, as it may a stand-in.
FingerprintConfig script_identity(const FingerprintConfig& identity, const BrowserShows& shows);

}  // namespace brindlecrest::browser::guard
