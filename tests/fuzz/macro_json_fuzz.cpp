// Feeds arbitrary bytes to the macro readers: the stored sequence file and the single step
// command's argument in its current and older forms. What they accept must come back equal
// from the writers.
#include "core/json/reader.hpp"
#include "proto/codec/macro_json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

using namespace brindlecrest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto sequence = proto::codec::macro_sequence_from_json(text)) {
    for (const std::string& out :
         {proto::codec::macro_sequence_to_json(*sequence), proto::codec::macro_sequence_to_json_pretty(*sequence)}) {
      auto back = proto::codec::macro_sequence_from_json(out);
      if (!back || !(*back == *sequence)) std::abort();
    }
  }

  auto value = core::json::parse(text);
  if (!value) return 0;
  if (auto input = proto::codec::macro_step_input_from_value(*value)) {
    if (const auto* step = std::get_if<proto::MacroStep>(&input->value)) {
      auto written = core::json::parse(proto::codec::macro_step_to_json(*step));
      if (!written) std::abort();
      auto back = proto::codec::macro_step_from_value(*written);
      if (!back || !(*back == *step)) std::abort();
    }
    (void)std::move(*input).into_step().semantic_issues();
  }
  return 0;
}
