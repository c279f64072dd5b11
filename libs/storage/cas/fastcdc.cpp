/*
 * Cuts a buffer into chunks at places chosen by a rolling hash of its bytes, either in one pass or
 * in segments that can be worked on in parallel. Both ways rest on `cut`, which finds one boundary
 * from the bytes after the previous one and keeps no state between calls. The segmented way first
 * cuts each segment on its own, then links each chain of chunks to a later one, and finally walks
 * those links to collect the result. Each phase reads what the one before wrote, so a phase must
 * be finished before the next begins.
 */
#include "storage/cas/fastcdc.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace brindlecrest::storage::cas {
namespace {

// Frozen: 256 values of splitmix64 from a fixed seed. Stored data depends on these.
constexpr std::uint64_t kGear[256] = {
    0xbe5554b0d5b99b82ULL, 0xf24a6add0591b9ffULL, 0xcf0feaf853e8ddb5ULL, 0x36d52aca2e9bb0bcULL, 0xac9bb3a49bb0d7e6ULL,
    0x36aa55dea690609aULL, 0x7c9354902edc339dULL, 0x848d254ae6484751ULL, 0x6608e205d6db02a2ULL, 0x9f9962a4fa175fb8ULL,
    0x1b504a3ee2122791ULL, 0x21c3bc3442768dd6ULL, 0xd7ebdf91333361b1ULL, 0x3861528b0cb0f369ULL, 0xae9749e87088e484ULL,
    0xac368f105b0d562eULL, 0x7bd55077d4975095ULL, 0x9240145c78cdccc2ULL, 0x7a4e897940a7e26fULL, 0xcefac0e1ae64b670ULL,
    0xc9104e6fbc8f614cULL, 0x112981b19d13adb0ULL, 0xb014514f8ec2143cULL, 0x4f259dcaf6314228ULL, 0x7a5c701430ebd56fULL,
    0x473ffcd01a4d2a86ULL, 0x55f611a51ba16465ULL, 0xb6c84eddc0e67eb1ULL, 0x5ccc5dd2438f6805ULL, 0x2b19b6442eb7e6c2ULL,
    0x513bd4c8ac739a26ULL, 0x0a319590178ab3dcULL, 0xd4dc313448438f31ULL, 0x4d4f47835d38bcafULL, 0x526143f26a153a94ULL,
    0x694d51d1ee50691dULL, 0x0f7181dfdc2e46dbULL, 0x187ffe67db8fc54eULL, 0xb5bc4ac5e6481eecULL, 0x42fb4547af6bb2c0ULL,
    0x123e34bcb88ab307ULL, 0x2f4c4a7f5abfe718ULL, 0x57a523532c64e3a7ULL, 0x55e80c119d408abeULL, 0x4d552892b2ae7674ULL,
    0x648a211bc65a7d6fULL, 0x4eef9bdd23d1f327ULL, 0xed2c3c63c7398297ULL, 0xb186ec5421fd5399ULL, 0x13b750bce2e694ceULL,
    0x2ec61d654edbc22dULL, 0x678959dab8249588ULL, 0xec5652218629a46cULL, 0xeb176f2e4743313eULL, 0x1f8a7857733a8095ULL,
    0x5e29d4c22c2acc0fULL, 0x20fafe71fd79df48ULL, 0xad2895219bf8560fULL, 0x6004db97b62912b2ULL, 0xf979036ead9ce9faULL,
    0x50099633cde5cef4ULL, 0xede85cbc6dcc8821ULL, 0x383225efe622a118ULL, 0x0f27fe0d407ea063ULL, 0xe269a6d7211ef5d0ULL,
    0x9d3e4e291842ae67ULL, 0x474aa41a2044c6f7ULL, 0x7cc3b2a0140595ddULL, 0xaec3ef981b564ef3ULL, 0xfb20a5a6d27f27b5ULL,
    0x9778612077827c19ULL, 0xe215054ff50f7932ULL, 0xc7d70402a218bb77ULL, 0xa9fbdadc9aa4943fULL, 0x5318d26214e67da6ULL,
    0x483fda69cf0629b7ULL, 0xc6df43989599dd10ULL, 0x4766723dbbdd573dULL, 0xf9302fbe04a0f011ULL, 0xb86829c910749181ULL,
    0xe3e9cd9624440206ULL, 0x0910d50d82c564f9ULL, 0x6a07474a39de77eeULL, 0xe5999fb2bd92814aULL, 0xf7712a78f9a911d8ULL,
    0x68e1b8941ba8d867ULL, 0x9f3e6e18743c1188ULL, 0x30dc1d9b692140c1ULL, 0x1c1772d923464725ULL, 0x02567ede806553b4ULL,
    0x8071517934aaafc0ULL, 0x1860d4f659acafdeULL, 0x743b7f4631fc57f7ULL, 0x74be850f41af1013ULL, 0xb1586505ea5dea37ULL,
    0x56b1920f2dc4ae29ULL, 0x41e1c61293134789ULL, 0xd20eccb501b458f6ULL, 0x40b538c9525baa36ULL, 0x6af86c48b6246930ULL,
    0xb90ba93692af8e07ULL, 0x6bee0924303e40ddULL, 0x6da9958a782768bcULL, 0xa42fc65d54a0838aULL, 0x2dc16c975844d497ULL,
    0x54bee540fcdbe7f9ULL, 0x389ac399897a46d5ULL, 0xab1f271326fe1cb8ULL, 0x6cb0c38778f597dbULL, 0x00b9ad2284ae93abULL,
    0x84008872a4199d47ULL, 0x4e01c1d347d788a5ULL, 0xf3787c7b860699faULL, 0x892b0d51aa47ef8aULL, 0xdc793cbd4e4dbfddULL,
    0x4aed93ab9a91eaeaULL, 0x52bce87af2b0a885ULL, 0x25c8c800f6c1bc90ULL, 0x01fce0978d9ba445ULL, 0x1d84824962a46cb5ULL,
    0x4bc10b0c7d643855ULL, 0xd492ecdf8f57cc3eULL, 0x2a837e82fd38e38aULL, 0x9059c0bbe264c21cULL, 0x50cd5582de621e56ULL,
    0x8f582db9cca0a9f6ULL, 0x78ed6f92902ae76bULL, 0x79fa9e8978cca497ULL, 0x9dc4c3f7acbbfcd0ULL, 0x474be0749c77858dULL,
    0x8333f8664cdfac51ULL, 0xed61f521ea763648ULL, 0x63e9c60b5fa494a9ULL, 0xa15fa358282737e8ULL, 0x9b2ef73c60155dc4ULL,
    0x826a8d106ea95609ULL, 0x54a82cc0a9e60f09ULL, 0xbc6e0a0c17337f5fULL, 0xc909c695d409e0c1ULL, 0x6c8d1adf52a0dd6dULL,
    0x671b554e4adb6463ULL, 0x5e001ef3a6b0065bULL, 0x3398fdd47d09c05cULL, 0x0c4805f91389081aULL, 0x190e5abe9285e5c9ULL,
    0x347e1c77f6633d9aULL, 0xd30a2982070cb48fULL, 0xc7757f23a496b33aULL, 0xf15eefd3b63e5534ULL, 0x6e9f42921cee3fddULL,
    0xd4b608c821552186ULL, 0x1a5ddf90fe8e33bcULL, 0x4b1960f075cb4466ULL, 0xbb93572851f94381ULL, 0xda058c78f8950237ULL,
    0x17952c2238fb620fULL, 0x7889979afc902c25ULL, 0x37fdd1c9cc3616ffULL, 0xfe74af8133561459ULL, 0xe6666ea56c04204cULL,
    0xa317716aacf2c4ceULL, 0x7a4a823ce3c2a8b4ULL, 0x8c8915da3797a010ULL, 0xafcb7da88b8cb289ULL, 0x1077f2849e7e3697ULL,
    0x7021ca8d68cbf256ULL, 0x76070b147cb7e0f6ULL, 0x14d381466b507ef4ULL, 0xf2f42dd5691949d7ULL, 0x3a0a32dcd3452042ULL,
    0xd004572e229ebe32ULL, 0xab66518756f71fd4ULL, 0xe304cccedcfa9ea2ULL, 0x7a66039156d83a52ULL, 0xd416ba7551f98516ULL,
    0xac5c6aaa42606ce7ULL, 0xdcf29e12cbced714ULL, 0xdf056816c87a9d96ULL, 0x09d69d1714327a4aULL, 0xeea8f4b62e8585a0ULL,
    0xa19746e8324305d8ULL, 0xe421bb8b1e6dbaeaULL, 0x5f593b3e2bb64cdcULL, 0x416ed52f76afc304ULL, 0x38eeeed6f85c09f1ULL,
    0xfb4a27f6c2fe6c14ULL, 0x0fe02a67b7cc367aULL, 0xdd8da64068a09d66ULL, 0x1c6fc1617ca45a3aULL, 0xec8b7eb9d126b3a0ULL,
    0x11475a813bfc993eULL, 0x85151d16483690dcULL, 0xf8bc358e5cd36fbaULL, 0x793d8d50b02ba3cbULL, 0x1d063a64589ec0b4ULL,
    0x65c68dec23a29fd3ULL, 0xcacd0e2163ecd874ULL, 0x29ddf8d222f9c666ULL, 0x8d7fff84a327eeefULL, 0x651a9b6e2e4ba41fULL,
    0xcbdb9b3bd286940eULL, 0xd51977b1aeb97568ULL, 0xc68e2dd8b198b0e7ULL, 0xe19ed1aafd5c8167ULL, 0xf36971f7b74a487eULL,
    0xd94fc6ff29ec5044ULL, 0x24ba8f99a180013eULL, 0xfbf34abaf320c74cULL, 0xb75d8945689b93ccULL, 0xee3346702dbe6150ULL,
    0xacbe784227a56030ULL, 0x3baff4579246bc98ULL, 0xf6243c1003288a91ULL, 0x9c617eaea4b7cfd3ULL, 0xeada1adb1d9dff7cULL,
    0x823d5b8c19934847ULL, 0xd0893d89a52e884dULL, 0x39044875193086bbULL, 0x23af7451c41ec7c6ULL, 0xd3ab8dcac7b36e53ULL,
    0x94761bf121c04e8dULL, 0x61b140778e78e28fULL, 0x436f9915091dd298ULL, 0xd30980cd29802cabULL, 0x332da23ce3afe8fcULL,
    0x2d503178323a0fa3ULL, 0xd92ab90efc993e7eULL, 0x2164f011a9c59a54ULL, 0xfd70fd227690b8bbULL, 0x875cd981c8a60338ULL,
    0x3e1d8f5293cd5812ULL, 0x9a674a16aae50d5eULL, 0xf40eb1cc77d94a39ULL, 0x0c439362f454b084ULL, 0x9b6a9a66292d2c74ULL,
    0xd4e0a9e46d00906bULL, 0xc9d991cd01bef3d7ULL, 0xc84d597f5e426015ULL, 0x588364cb27d3371aULL, 0xf7f521ab7623ace3ULL,
    0x3e34f89dab6a9a71ULL, 0x33fd4b90f637f5a3ULL, 0x1bfb9bcf0a33e426ULL, 0x419552d03c763459ULL, 0x8f49ba6e2e56b595ULL,
    0xb84995216952c1d8ULL, 0x7795236797e01e5dULL, 0x41bde4dfad2240e6ULL, 0x0535dedd4c1cccb2ULL, 0xd7bda5c5f5a1277eULL,
    0x037b92336f0f8d7eULL, 0x8605b7b3af93ea6dULL, 0xb871e6d6437fc053ULL, 0x0318d2b9d06f3b43ULL, 0x526fb916711a99c4ULL,
    0x09818b3d94f26605ULL,
};

// A mask with `bits` ones spread over the upper 48 bits: the low bits of a gear hash depend on
// only the last few bytes, the high ones on a longer window.
constexpr std::uint64_t spread_mask(unsigned bits) {
  std::uint64_t m = 0;
  // The ones run down from bit 63 in even steps: two bits give 63 and 39. Up to 48 bits the
  // positions are distinct; with more, some would coincide and the mask would hold fewer ones than
  // asked for.
  for (unsigned j = 0; j < bits; ++j) m |= std::uint64_t{1} << (63 - (j * 48) / bits);
  return m;
}

unsigned rounded_log2(std::size_t v) {
  // Zero has no finite logarithm, so it is answered here together with one.
  if (v <= 1) return 0;
  return static_cast<unsigned>(std::lround(std::log2(static_cast<double>(v))));
}

}  // namespace

// The minimum is raised to at least 1, so a chunk cut from non-empty data is never empty and loops
// that advance by its length come to an end.
FastCdc::FastCdc(std::size_t min_size, std::size_t avg_size, std::size_t max_size)
    : min_(std::max<std::size_t>(min_size, 1)), avg_(avg_size), max_(std::max(max_size, min_size)) {
  avg_ = std::clamp(avg_, min_, max_);
  // The clamp keeps both masks usable: `bits - 1` is at least 1 and `bits + 1` at most 48, the
  // limit of `spread_mask`. An average of 65536 gives 16 bits, so 17 ones in the strict mask and
  // 15 in the loose one.
  unsigned bits = std::clamp(rounded_log2(avg_), 2u, 47u);
  mask_s_ = spread_mask(bits + 1);
  mask_l_ = spread_mask(bits - 1);
}

// With sizes 4, 8 and 16 and 20 bytes of data, bytes 4 to 7 are tested with the strict mask and
// bytes 8 to 15 with the loose one; without a match the chunk is 16 long.
std::size_t FastCdc::cut(std::span<const std::uint8_t> data) const {
  std::size_t n = data.size();
  if (n <= min_) return n;
  if (n > max_) n = max_;
  // Data shorter than the average ends within the strict phase, and the second loop then does not
  // run.
  std::size_t normal = std::min(avg_, n);
  std::uint64_t hash = 0;
  // The first `min_` bytes are neither tested nor hashed, so a change confined to them cannot move
  // this boundary unless it shifts the bytes behind them.
  std::size_t i = min_;
  for (; i < normal; ++i) {
    // Each shift pushes older bytes upwards, so a byte has left the 64-bit hash after 64 further
    // steps. Unsigned wrap-around is intended.
    hash = (hash << 1) + kGear[data[i]];
    // The matching byte belongs to this chunk, hence the `+ 1`.
    if ((hash & mask_s_) == 0) return i + 1;
  }
  // The hash carries over from the first loop. Two fewer mask bits make a match about four times
  // as likely, which pulls chunk lengths towards the average.
  for (; i < n; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    if ((hash & mask_l_) == 0) return i + 1;
  }
  return n;
}

std::vector<ChunkSpan> FastCdc::split(std::span<const std::uint8_t> data) const {
  std::vector<ChunkSpan> out;
  // Only a capacity estimate; the number of chunks may turn out higher or lower.
  out.reserve(data.size() / avg_ + 1);
  std::size_t off = 0;
  while (off < data.size()) {
    std::size_t len = cut(data.subspan(off));
    out.push_back({off, len});
    off += len;
  }
  return out;
}

// Only a reference to `cdc` and a view of `data` are kept, so both must outlive this object.
SegmentedCut::SegmentedCut(const FastCdc& cdc, std::span<const std::uint8_t> data, std::size_t segments)
    : cdc_(cdc), data_(data) {
  // No more segments than bytes, so each one of a non-empty buffer has its own start: 10 bytes in
  // 4 segments start at 0, 2, 5 and 7. An empty buffer still gets one segment.
  segments = std::clamp<std::size_t>(segments, 1, std::max<std::size_t>(data.size(), 1));
  for (std::size_t k = 0; k < segments; ++k) starts_.push_back(data.size() * k / segments);
  // Sized up front so that threads write to separate elements and no vector of chains or joins
  // grows under them.
  chains_.resize(segments);
  joins_.resize(segments);
}

// Call it once per segment, because chunks are appended to the chain without clearing it.
void SegmentedCut::cut_segment(std::size_t k) {
  std::size_t end = segment_end(k);
  auto& chain = chains_[k];
  std::size_t off = starts_[k];
  do {
    // The cut sees the data up to the buffer's end, not the segment's, so the last chunk may reach
    // into later segments. Stopping at the segment's end would create a boundary that `split` does
    // not have.
    std::size_t len = cdc_.cut(data_.subspan(off));
    if (len == 0) break;  // only an empty buffer
    chain.push_back({off, len});
    off += len;
  } while (off < end);
}

bool SegmentedCut::chain_starts_at(std::size_t j, std::size_t at) const {
  const auto& chain = chains_[j];
  // Binary search works because a chain's offsets strictly increase.
  auto it =
      std::lower_bound(chain.begin(), chain.end(), at, [](const ChunkSpan& s, std::size_t v) { return s.offset < v; });
  return it != chain.end() && it->offset == at;
}

// Say chain 0 ends at 110 and chain 1 has chunks at 100 and 130. Nothing starts at 110, so a chunk
// is cut there; if it is 20 long it becomes the bridge, and the join lands on chain 1 at 130. Only
// `joins_[k]` is written, so segments can be joined in parallel once all chains are cut.
void SegmentedCut::join_segment(std::size_t k) {
  Join& join = joins_[k];
  // The chain is empty only for an empty buffer, where the loop below does not run.
  std::size_t off = chains_[k].empty() ? starts_[k] : chains_[k].back().offset + chains_[k].back().length;
  while (off < data_.size()) {
    // Chains that start at or before `off` and have not ended before it; the first is enough
    // once one holds a chunk starting here.
    for (std::size_t j = k + 1; j < starts_.size() && starts_[j] <= off; ++j) {
      // The joined chain need not be the next one: a long chunk can pass over a whole segment.
      if (chain_starts_at(j, off)) {
        join.chain = j;
        return;
      }
    }
    // If no chain is met, the bridge runs to the end of the data and `chain` stays `kNone`.
    std::size_t len = cdc_.cut(data_.subspan(off));
    join.bridge.push_back({off, len});
    off += len;
  }
}

std::vector<ChunkSpan> SegmentedCut::spans() const {
  std::vector<ChunkSpan> out;
  // 65536 only guesses the capacity and has no effect on the chunks.
  out.reserve(data_.size() / 65536 + starts_.size());
  std::size_t k = 0, from = 0;
  while (true) {
    for (const ChunkSpan& s : chains_[k]) {
      // Chunks before the joint came from the assumed start of the segment and are dropped; in the
      // example above, the one at 100 goes and the one at 130 stays.
      if (s.offset >= from) out.push_back(s);
    }
    // The last segment's chain already reaches the end of the data, so its join is not consulted.
    if (k + 1 >= starts_.size()) break;
    const Join& join = joins_[k];
    out.insert(out.end(), join.bridge.begin(), join.bridge.end());
    if (join.chain == kNone) break;
    // The end of the last chunk taken is the joint, where the joined chain has a chunk starting,
    // so the result has no gap or overlap.
    from = out.empty() ? 0 : out.back().offset + out.back().length;
    k = join.chain;
  }
  return out;
}

}  // namespace brindlecrest::storage::cas
