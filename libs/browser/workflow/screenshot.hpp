#pragma once

// Where a screenshot goes when it is too large to keep in a run variable.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "browser/browser_error.hpp"
#include "core/result.hpp"

namespace brindlecrest::browser::workflow {

// Keeps an image as a file of the run; implemented by the run worker over the run's artifacts.
class ScreenshotStore {
 public:
  virtual ~ScreenshotStore() = default;
  // Stores the decoded image of one step; answers the file's path relative to the run's folder.
  virtual core::Result<std::string, BrowserError> store(std::string_view step_id, std::string_view extension,
                                                        std::string_view base64) = 0;
};

struct ScreenshotLimits {
  // Base64 images up to this size stay in "last_screenshot"; larger ones go to the store (and
  // the variable holds a reference), or fail the node when there is none.
  std::size_t max_inline_bytes = 2 * 1024 * 1024;
  std::shared_ptr<ScreenshotStore> store;
};

}  // namespace brindlecrest::browser::workflow
