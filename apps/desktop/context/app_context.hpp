#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "desktop/context/app_config.hpp"
#include "desktop/context/permissions.hpp"
#include "desktop/shell/frontend_assets.hpp"

namespace brindlecrest::desktop::context {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+abc": fails on anything else.
core::Result<SemanticVersion, ContextError> parse_version(std::string_view text);

// Precedence: negative, zero or positive as `a` is older than, as old as or newer than `b`. A
// pre-release comes before its release; build metadata does not count.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);
std::string version_text(const SemanticVersion& v);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct RgbaImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Everything fixed the window shell is built from; read-only once made.
struct ApplicationContext {
  AppConfig config;
  PackageInfo package;
  std::optional<RgbaImage> default_window_icon;
  PermissionAuthority authority;
  std::shared_ptr<const FrontendAssets> files;
};

// Makes the context from constants and the embedded files. Fails with the text of the step
// that failed (an address, the version or a label pattern that does not read).
core::Result<ApplicationContext, ContextError> build_application_context(std::shared_ptr<const FrontendAssets> files,
                                                                        const UpdaterSettings& updater = {});

// Runs the builder on a thread of its own with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack" and the system's error, or with the builder's error.
core::Result<ApplicationContext, ContextError> create_application_context(std::shared_ptr<const FrontendAssets> files,
                                                                         const UpdaterSettings& updater = {});

inline constexpr std::size_t kContextThreadStack = std::size_t{8} << 20;

}  // namespace brindlecrest::desktop::context
