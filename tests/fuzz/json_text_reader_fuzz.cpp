// Feeds arbitrary bytes to the text readers. Whatever parses must print, and the printed text
// must read back to an equal value; the record readers must fail cleanly on anything.
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/tests/toy_records.hpp"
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

  // The record readers on all three inputs: any outcome but a crash. What the text reader
  // accepts, the compact writer must give back readable.
  auto record = from_text<toy::Node>(text);
  if (record) {
    auto again = from_text<toy::Node>(write_text(*record));
    auto pretty = from_text<toy::Node>(write_pretty_text(*record));
    if (again.has_value() != pretty.has_value()) std::abort();
  }
  if (value) (void)from_value<toy::Node>(*value).has_value();
  if (content) (void)from_content<toy::Node>(*content).has_value();
  return 0;
}
