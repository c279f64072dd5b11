#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecrest::desktop {

struct Asset {
  std::string_view content_type;
  std::string_view body;
  std::string_view path;  // the file served, after the fallbacks
};

// The front end's files as the shell serves them, by request path ("/" is the index).
class FrontendAssets {
 public:
  virtual ~FrontendAssets() = default;
  virtual std::optional<Asset> find(std::string_view path) const = 0;
  // The page policy sent with the file at `path` (as `find` resolved it). `bridge_origin` is the
  // origin of the bridge that serves the page, the one place besides the page it may connect to.
  virtual std::string content_security_policy(std::string_view path,
                                              std::optional<std::string_view> bridge_origin) const = 0;
};

}  // namespace brindlecrest::desktop
