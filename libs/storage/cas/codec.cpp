/*
 * Compresses and decompresses byte buffers with zstd and turns the library's error codes into
 * StorageError values of kind Zstd. Chunk compression and one-call decoding use contexts kept per
 * thread, while manifest compression and stream decoding make a context for the call and free it
 * before returning. compress_chunk and decompress_exact size a buffer, hand it to the span version
 * and then shrink it to the length returned.
 */
#include "storage/cas/codec.hpp"

#include <zstd.h>

#include <algorithm>

namespace brindlecrest::storage::cas {
namespace {

StorageError zstd_error(std::size_t code) {
  return StorageError::make(StorageError::Kind::Zstd, ZSTD_getErrorName(code));
}

// Caps only the up-front reservation: a frame that declares 1 GiB reserves 32 MiB and the vector
// then grows as real output arrives, so a wrong header cannot demand a huge allocation.
constexpr std::size_t kMaxReserve = 32u * 1024 * 1024;

// A context stays null until its thread first needs it and is freed when the thread ends; zstd's
// free functions accept null, so a thread that only compressed is handled too.
struct ThreadContexts {
  ZSTD_CCtx* c = nullptr;
  ZSTD_DCtx* d = nullptr;
  ~ThreadContexts() {
    ZSTD_freeCCtx(c);
    ZSTD_freeDCtx(d);
  }
};

ThreadContexts& contexts() {
  thread_local ThreadContexts t;
  return t;
}

}  // namespace

std::size_t compress_bound(std::size_t n) { return ZSTD_compressBound(n); }

Result<std::size_t> compress_chunk_to(std::span<const std::uint8_t> data, int level, std::span<std::uint8_t> out) {
  auto& t = contexts();
  if (!t.c) t.c = ZSTD_createCCtx();
  if (!t.c) return core::Err(StorageError::make(StorageError::Kind::Zstd, "out of memory"));
  // Ignores every advanced parameter, so the frame is exactly what ZSTD_compress makes.
  std::size_t n = ZSTD_compressCCtx(t.c, out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) return core::Err(zstd_error(n));
  return n;
}

Result<Bytes> compress_chunk(std::span<const std::uint8_t> data, int level) {
  Bytes out(ZSTD_compressBound(data.size()));
  auto n = TRY(compress_chunk_to(data, level, out));
  out.resize(n);
  return out;
}

Result<Bytes> compress_manifest(std::span<const std::uint8_t> json) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (!cctx) return core::Err(StorageError::make(StorageError::Kind::Zstd, "out of memory"));
  Bytes out(ZSTD_compressBound(json.size()));
  std::size_t rc = ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  if (!ZSTD_isError(rc)) rc = ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  if (!ZSTD_isError(rc)) rc = ZSTD_compress2(cctx, out.data(), out.size(), json.data(), json.size());
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(rc)) return core::Err(zstd_error(rc));
  out.resize(rc);
  return out;
}

Result<Bytes> decompress_blob(std::span<const std::uint8_t> blob) {
  ZSTD_DStream* ds = ZSTD_createDStream();
  if (!ds) return core::Err(StorageError::make(StorageError::Kind::Zstd, "out of memory"));
  Bytes out;
  unsigned long long declared = ZSTD_getFrameContentSize(blob.data(), blob.size());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    out.reserve(static_cast<std::size_t>(std::min<unsigned long long>(declared, kMaxReserve)));
  }
  ZSTD_inBuffer in{blob.data(), blob.size(), 0};
  std::size_t last = 1;  // non-zero until a frame is fully decoded and flushed
  std::uint8_t buf[64 * 1024];
  // A return of 0 ends one frame, not the loop: bytes that follow start another frame, whose
  // output is appended to the same vector.
  while (in.pos < in.size) {
    ZSTD_outBuffer ob{buf, sizeof buf, 0};
    last = ZSTD_decompressStream(ds, &ob, &in);
    if (ZSTD_isError(last)) {
      ZSTD_freeDStream(ds);
      return core::Err(zstd_error(last));
    }
    out.insert(out.end(), buf, buf + ob.pos);
  }
  // Drain what the decoder still holds once the input is used up.
  while (last != 0) {
    ZSTD_outBuffer ob{buf, sizeof buf, 0};
    last = ZSTD_decompressStream(ds, &ob, &in);
    if (ZSTD_isError(last)) {
      ZSTD_freeDStream(ds);
      return core::Err(zstd_error(last));
    }
    out.insert(out.end(), buf, buf + ob.pos);
    // No output while the frame is still open means nothing can move forward, since the input is
    // spent. An empty blob ends here as well, because `last` starts at 1.
    if (ob.pos == 0 && last != 0) {
      ZSTD_freeDStream(ds);
      return core::Err(StorageError::make(StorageError::Kind::Zstd, "truncated zstd frame"));
    }
  }
  ZSTD_freeDStream(ds);
  return out;
}

Result<std::size_t> decompress_into(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
  auto& t = contexts();
  if (!t.d) t.d = ZSTD_createDCtx();
  if (!t.d) return core::Err(StorageError::make(StorageError::Kind::Zstd, "out of memory"));
  std::size_t n = ZSTD_decompressDCtx(t.d, out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n)) return core::Err(zstd_error(n));
  return n;
}

// A frame shorter than the capacity gives a shorter vector: 10 decoded bytes with a capacity of 16
// return 10 bytes.
Result<Bytes> decompress_exact(std::span<const std::uint8_t> frame, std::size_t capacity) {
  Bytes out(capacity);
  out.resize(TRY(decompress_into(frame, out)));
  return out;
}

}  // namespace brindlecrest::storage::cas
