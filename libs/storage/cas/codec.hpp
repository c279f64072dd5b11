#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/error.hpp"

namespace brindlecrest::storage::cas {

using Bytes = std::vector<std::uint8_t>;

// One zstd frame at `level`; a codec failure is Zstd.
Result<Bytes> compress_chunk(std::span<const std::uint8_t> data, int level);
// The same frame written into `out`, which must hold compress_bound(data.size()) bytes; returns
// the frame's length. Reuses a per-thread context, so a chunk costs no context set-up.
Result<std::size_t> compress_chunk_to(std::span<const std::uint8_t> data, int level, std::span<std::uint8_t> out);
std::size_t compress_bound(std::size_t n);

// Manifest encoding: one frame at level 3 with the content checksum on.
Result<Bytes> compress_manifest(std::span<const std::uint8_t> json);

// Whole-stream decoding (verifies the frame checksum when present). The up-front reservation
// follows the declared content size but never exceeds 32 MiB. Damaged or truncated input is Zstd.
Result<Bytes> decompress_blob(std::span<const std::uint8_t> blob);

// One-call decoding into exactly `capacity` bytes; fails when the frame holds more.
Result<Bytes> decompress_exact(std::span<const std::uint8_t> frame, std::size_t capacity);
// The same into `out`; the decoded length, or Zstd when the frame is damaged or holds more.
Result<std::size_t> decompress_into(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

}  // namespace brindlecrest::storage::cas
