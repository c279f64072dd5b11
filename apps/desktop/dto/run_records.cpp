#include "desktop/dto/run_records.hpp"

namespace brindlecrest::desktop::dto {

std::optional<RunStatus> run_status_from(std::string_view text) {
  return core::json::Codec<RunStatus>::lookup(text);
}

CasStatsDto CasStatsDto::of(std::uint64_t total_chunks, std::uint64_t uncompressed_bytes,
                            std::uint64_t compressed_bytes) {
  const double ratio =
      uncompressed_bytes == 0 ? 0.0 : static_cast<double>(compressed_bytes) / static_cast<double>(uncompressed_bytes);
  return {total_chunks, uncompressed_bytes, compressed_bytes, ratio};
}

}  // namespace brindlecrest::desktop::dto
