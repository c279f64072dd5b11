#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace brindlecrest::desktop {

struct Asset {
  std::string_view content_type;
  std::string_view body;
};

// The front end's files as the shell serves them, by request path ("/" is the index).
class FrontendAssets {
 public:
  virtual ~FrontendAssets() = default;
  virtual std::optional<Asset> find(std::string_view path) const = 0;
};

// A page that connects to the bridge and says the interface is not part of this build, until
// the built front end is embedded.
std::shared_ptr<const FrontendAssets> placeholder_assets();

}  // namespace brindlecrest::desktop
