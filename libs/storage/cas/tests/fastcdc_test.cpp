#include "storage/cas/fastcdc.hpp"

#include <gtest/gtest.h>

#include <set>

#include "cas_fixture.hpp"

namespace brindlecrest::storage::cas {
namespace {

using testing::random_bytes;

FastCdc default_chunker() { return FastCdc(16 * 1024, 64 * 1024, 256 * 1024); }

std::vector<std::size_t> lengths(const std::vector<ChunkSpan>& spans) {
  std::vector<std::size_t> out;
  for (const auto& s : spans) out.push_back(s.length);
  return out;
}

// Stored snapshots deduplicate against these boundaries: any change to the gear table, the masks
// or the cut rule shows up here.
TEST(FastCdc, GoldenBoundariesAreFrozen) {
  auto data = random_bytes(1 << 20, 42);
  auto got = lengths(default_chunker().split(data));
  const std::vector<std::size_t> expected = {69797, 16479, 76544, 206654, 90355, 118121, 36671,
                                             118208, 70752, 85659, 57329, 90376, 11631};
  EXPECT_EQ(got, expected);
}

TEST(FastCdc, ChunksCoverTheBufferWithinTheSizeLimits) {
  auto chunker = default_chunker();
  for (std::size_t n : {std::size_t{1}, std::size_t{16 * 1024}, std::size_t{16 * 1024 + 1}, std::size_t{3 << 20}}) {
    SCOPED_TRACE(n);
    auto data = random_bytes(n, n);
    auto spans = chunker.split(data);
    std::size_t off = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].offset, off);
      EXPECT_LE(spans[i].length, 256u * 1024);
      if (i + 1 < spans.size()) {
        EXPECT_GE(spans[i].length, 16u * 1024);
      }
      off += spans[i].length;
    }
    EXPECT_EQ(off, n);
  }
  EXPECT_TRUE(chunker.split({}).empty());
}

TEST(FastCdc, ConstantDataIsCutAtTheMaximum) {
  std::vector<std::uint8_t> zeros(1 << 20, 0);
  for (const auto& s : default_chunker().split(zeros)) EXPECT_EQ(s.length, 256u * 1024);
}

TEST(FastCdc, AnInsertionOnlyMovesNearbyBoundaries) {
  auto data = random_bytes(4 << 20, 7);
  auto before = default_chunker().split(data);
  data.insert(data.begin() + (2 << 20), {1, 2, 3});
  auto after = default_chunker().split(data);
  // Chunk ends after the insertion point, shifted by 3, should line up again.
  std::set<std::size_t> ends_before, ends_after;
  for (const auto& s : before) {
    if (s.offset > (2u << 20) + 300000) ends_before.insert(s.offset + s.length + 3);
  }
  for (const auto& s : after) {
    if (s.offset > (2u << 20) + 300000) ends_after.insert(s.offset + s.length);
  }
  ASSERT_FALSE(ends_before.empty());
  EXPECT_EQ(ends_before, ends_after);
  EXPECT_GT(before.size(), 40u);  // average near 64 KiB
  EXPECT_LT(before.size(), 110u);
}

}  // namespace
}  // namespace brindlecrest::storage::cas
