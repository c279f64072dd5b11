#include "storage/cas/fastcdc.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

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
  const std::vector<std::size_t> expected = {69797,  16479, 76544, 206654, 90355, 118121, 36671,
                                             118208, 70752, 85659, 57329,  90376, 11631};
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

// The segmented cut must find exactly the boundaries of the one-pass cut, whatever the data
// (random, resynchronising slowly, never resynchronising) and however it is split.
TEST(SegmentedCut, FindsTheBoundariesOfTheOnePassCut) {
  auto chunker = default_chunker();
  auto random = random_bytes(3 << 20, 11);
  std::vector<std::uint8_t> zeros(2 << 20, 0);
  // Runs cut at the maximum between random stretches: chains started inside a run stay offset.
  std::vector<std::uint8_t> mixed;
  for (int i = 0; i < 6; ++i) {
    auto r = random_bytes(150000 + 7919 * i, 100 + i);
    mixed.insert(mixed.end(), r.begin(), r.end());
    mixed.insert(mixed.end(), 300000 + 1000 * i, std::uint8_t{0});
  }
  std::vector<std::uint8_t> text;
  while (text.size() < (1u << 20) + 123) {
    for (const char* w : {"cookie ", "session ", "storage ", "origin\n"})
      text.insert(text.end(), w, w + std::strlen(w));
  }
  std::vector<std::uint8_t> tiny(100, 7);
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>* data;
  };
  for (const Case& c : {Case{"random", &random}, Case{"zeros", &zeros}, Case{"mixed", &mixed}, Case{"text", &text},
                        Case{"tiny", &tiny}}) {
    auto expected = chunker.split(*c.data);
    for (std::size_t segments : {1, 2, 3, 8, 13, 64}) {
      SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(segments));
      SegmentedCut cut(chunker, *c.data, segments);
      // Segments are cut and joined out of order, as workers would.
      for (std::size_t k = cut.segments(); k-- > 0;) cut.cut_segment(k);
      for (std::size_t k = 0; k + 1 < cut.segments(); ++k) cut.join_segment(cut.segments() - 2 - k);
      EXPECT_EQ(cut.spans(), expected);
    }
  }
  SegmentedCut empty(chunker, {}, 4);
  empty.cut_segment(0);
  EXPECT_TRUE(empty.spans().empty());
}

}  // namespace
}  // namespace brindlecrest::storage::cas
