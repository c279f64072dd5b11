// Feeds arbitrary bytes to the text readers. Whatever parses must print, and the printed text
// must read back to an equal value.
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace brindlecrest::core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = parse(text);
  auto content = parse_content(text);
  if (value.has_value() != content.has_value()) std::abort();
  if (value) {
    for (const std::string& out : {write_compact(*value), write_pretty(*value)}) {
      auto back = parse(out);
      if (!back || !(*back == *value)) std::abort();
    }
    if (!(to_value(*content) == *value)) std::abort();
  }

  // Skipping accepts exactly what parsing accepts, apart from the depth limit.
  TextReader skipper(text);
  auto skipped = skipper.skip_value();
  bool skip_ok = skipped.has_value() && skipper.finish().has_value();
  if (value && !skip_ok) std::abort();
  if (!value && value.error().kind != JsonErrorKind::RecursionLimit && skip_ok) std::abort();
  return 0;
}
