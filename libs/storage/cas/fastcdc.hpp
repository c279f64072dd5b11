#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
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

// One buffer cut on several threads into exactly the chunks of `FastCdc::split`. Each segment
// is cut as if a chunk began at its start; a chain that reaches a boundary of a later segment's
// chain has joined it, because every boundary depends only on the one before. Cutting past the
// segment's end until that happens is usually a chunk or two; data that never resynchronises
// (long runs cut at the maximum) costs at most a second pass, never a different result.
//
// Use: `cut_segment(k)` for every segment (any threads, any order), then `join_segment(k)` for
// every segment but the last, then `spans()`.
class SegmentedCut {
 public:
  SegmentedCut(const FastCdc& cdc, std::span<const std::uint8_t> data, std::size_t segments);

  std::size_t segments() const { return starts_.size(); }
  // Where segment `k` begins and ends in the buffer.
  std::size_t segment_begin(std::size_t k) const { return starts_[k]; }
  std::size_t segment_end(std::size_t k) const { return k + 1 < starts_.size() ? starts_[k + 1] : data_.size(); }
  void cut_segment(std::size_t k);
  void join_segment(std::size_t k);
  std::vector<ChunkSpan> spans() const;

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  // Whether a chunk of chain `j` starts at `at`.
  bool chain_starts_at(std::size_t j, std::size_t at) const;
  struct Join {
    std::vector<ChunkSpan> bridge;  // from the end of the segment's chain to the joint
    std::size_t chain = kNone;      // the chain joined at the bridge's end, if any
  };

  const FastCdc& cdc_;
  std::span<const std::uint8_t> data_;
  std::vector<std::size_t> starts_;
  std::vector<std::vector<ChunkSpan>> chains_;
  std::vector<Join> joins_;
};

}  // namespace brindlecrest::storage::cas
