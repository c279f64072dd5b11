// Feeds arbitrary bytes to the workflow readers: the stored document's text reader and the value
// reader of command arguments. What the text reader accepts must come back equal from both of
// its writers, and the compact text must be stable.
#include "core/json/reader.hpp"
#include "proto/codec/workflow_json.hpp"
#include "proto/codec/workflow_text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace brindlecrest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto workflow = proto::codec::workflow_from_json(text)) {
    const std::string compact = proto::codec::serialize_workflow(*workflow);
    auto back = proto::codec::workflow_from_json(compact);
    if (!back || !(*back == *workflow)) std::abort();
    if (proto::codec::serialize_workflow(*back) != compact) std::abort();
    auto pretty = proto::codec::workflow_from_json(proto::codec::workflow_to_json_pretty(*workflow));
    if (!pretty || !(*pretty == *workflow)) std::abort();
  }

  if (auto value = core::json::parse(text)) {
    if (auto workflow = proto::codec::workflow_from_value(*value)) {
      auto again = proto::codec::workflow_from_value(proto::codec::workflow_to_value(*workflow));
      if (!again || !(*again == *workflow)) std::abort();
    }
  }
  return 0;
}
