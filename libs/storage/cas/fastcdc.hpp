#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brindlecrest::storage::cas {

// Content-defined chunking (FastCDC, 2020 form, normalised at level 1). The gear table and the
// masks are frozen: changing them moves every chunk boundary, and with it deduplication against
// everything already stored.
struct ChunkSpan {
  std::size_t offset;
  std::size_t length;
  bool operator==(const ChunkSpan&) const = default;
};

class FastCdc {
 public:
  FastCdc(std::size_t min_size, std::size_t avg_size, std::size_t max_size);

  // Length of the first chunk of `data` (all of it when it is at most the minimum size).
  std::size_t cut(std::span<const std::uint8_t> data) const;
  // Every chunk of `data` in order; an empty buffer gives no chunks.
  std::vector<ChunkSpan> split(std::span<const std::uint8_t> data) const;

  std::uint64_t mask_small() const { return mask_s_; }
  std::uint64_t mask_large() const { return mask_l_; }

 private:
  std::size_t min_, avg_, max_;
  std::uint64_t mask_s_, mask_l_;
};

}  // namespace brindlecrest::storage::cas
