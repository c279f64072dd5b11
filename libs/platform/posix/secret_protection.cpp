/*
 * Seals and opens byte strings with AES-256-GCM under a key that is derived, not stored: HKDF
 * combines a random key file, the machine's identity and the user id. Opening a box reads or
 * creates the key file and derives the key once; sealing and opening with that box then touch no
 * files. The free functions share one box per process, opened on first use, and the codec at the
 * end forwards to them, converting between strings and bytes. Failures travel back as results
 * whose text starts with the step that failed.
 */
#include "platform/secret_protection.hpp"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "platform/app_paths.hpp"
#include "platform/atomic_file.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::platform {
namespace {

namespace stdfs = std::filesystem;

// Fixed for the life of the stored data: changing it makes every sealed value unreadable.
// It separates this use of the key; it is not a key itself.
constexpr char kEntropy[] = "Brindlecrest.secret.v1";
// The array holds 23 bytes with its terminating NUL; the 22 before it serve as HKDF salt and as
// GCM associated data, so a changed length would also lock out old blobs.
static_assert(sizeof(kEntropy) - 1 == 22);

constexpr uint8_t kVersion = 1;
constexpr size_t kKeyFileSize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr uint64_t kMaxInput = 0xFFFFFFFFull;  // the largest length a blob may describe

// These two names only prefix error texts; the encryption itself is done by OpenSSL.
constexpr const char* kSeal = "CryptProtectData";
constexpr const char* kOpen = "CryptUnprotectData";
constexpr const char* kKey = "key";

PlatformError failure(const char* op, const std::string& why) {
  return PlatformError::secret_protection(fmt::format("{}: {}", op, why));
}

std::string errno_text(int err) { return os_error_text({err, std::system_category()}); }

core::Result<std::string, PlatformError> read_machine_id(const stdfs::path& file) {
  std::ifstream in(file);
  std::string id;
  // Only the first line counts. Trailing spaces and carriage returns are stripped below, so they
  // cannot change the derived key.
  if (!in || !std::getline(in, id))
    return core::Err(failure(kKey, "cannot read the machine identity from " + file.string()));
  while (!id.empty() && (id.back() == ' ' || id.back() == '\r')) id.pop_back();
  if (id.empty()) return core::Err(failure(kKey, "empty machine identity in " + file.string()));
  return id;
}

core::Result<Bytes, PlatformError> read_key_file(int fd, uid_t uid, const stdfs::path& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::Err(failure(kKey, errno_text(errno)));
  // The checks use the open descriptor, not the path, so they describe the very file that is read.
  // A file of any size but 32 bytes is refused rather than replaced, since a new key could not
  // open what the old one sealed.
  if (!S_ISREG(st.st_mode) || st.st_uid != uid || static_cast<size_t>(st.st_size) != kKeyFileSize)
    return core::Err(failure(kKey, "unusable key file " + file.string()));
  Bytes key(kKeyFileSize);
  size_t got = 0;
  // One read may deliver fewer bytes than asked, so the loop continues at the offset reached:
  // after 20 bytes it asks for the remaining 12. End of file before 32 bytes is an error.
  while (got < key.size()) {
    const ssize_t r = ::read(fd, key.data() + got, key.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return core::Err(failure(kKey, "short key file " + file.string()));
    got += static_cast<size_t>(r);
  }
  return key;
}

// Reads the key file, or creates it. Creation writes a private temporary file and links it
// into place, so concurrent first starts agree on one key.
core::Result<Bytes, PlatformError> load_or_create_key(const stdfs::path& file, uid_t uid) {
  // A lost race normally costs one extra round: the link fails because the file exists, and the
  // next round opens it. The limit stops the loop if the file keeps appearing and vanishing.
  for (int round = 0; round < 3; ++round) {
    // With O_NOFOLLOW a symbolic link in place of the key file fails to open, and that error is
    // returned below instead of leading to creation.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      auto key = read_key_file(fd, uid, file);
      ::close(fd);
      // An error is returned too: a key file that exists but cannot be used is never recreated.
      return key;
    }
    // Only a missing file leads on to creation. Any other error, such as denied access, must not
    // produce a second key.
    if (errno != ENOENT) return core::Err(failure(kKey, errno_text(errno) + ": " + file.string()));

    if (auto made = create_owner_only_dirs(file.parent_path()); !made)
      return core::Err(failure(kKey, os_error_text(made.error().io) + ": " + made.error().path.string()));
    ::chmod(file.parent_path().c_str(), 0700);

    Bytes key(kKeyFileSize);
    if (!core::secure_random(key)) return core::Err(failure(kKey, "no random bytes available"));
    // Every step's error names the temporary file it concerns.
    auto io_failure = [](const PlatformError& e) {
      return core::Err(failure(kKey, os_error_text(e.io) + ": " + e.path.string()));
    };
    // The process id keeps concurrent processes from writing to the same temporary file, for
    // example "secret.key.tmp.4211".
    const std::string tmp_name = file.filename().string() + fmt::format(".tmp.{}", ::getpid());
    auto staged = StagedFile::create(file, {.fixed = tmp_name, .mode = 0600, .refuse_links = true});
    if (!staged) return io_failure(staged.error());
    if (auto w = staged->write({reinterpret_cast<const char*>(key.data()), key.size()}); !w)
      return io_failure(w.error());
    // Write and flush must both succeed before the link below gives the file its final name, so a
    // key that failed to be stored is not published.
    if (auto f = staged->flush(); !f) return io_failure(f.error());
    // Releasing keeps the temporary file from being deleted with the staged object; from here on
    // this function unlinks it itself.
    auto kept = staged->release();
    if (!kept) return io_failure(kept.error());
    const stdfs::path tmp = *kept;
    // Linked, not renamed: a key another process published first is never replaced.
    const int linked = ::link(tmp.c_str(), file.c_str());
    // Saved at once, because the unlink that follows may overwrite errno.
    const int link_err = errno;
    ::unlink(tmp.c_str());
    // The link succeeded, so the key in memory is the one now on disk and need not be read back.
    if (linked == 0) return key;
    if (link_err != EEXIST) return core::Err(failure(kKey, errno_text(link_err) + ": " + file.string()));
    // Another process created it first: read theirs.
  }
  return core::Err(failure(kKey, "key file keeps changing: " + file.string()));
}

// The key file's bytes are the input key, kEntropy is the salt and `info` carries the machine and
// user. Changing any of them yields an unrelated key. On false, `out` must not be used.
bool hkdf_sha256(const Bytes& ikm, const std::string& info, uint8_t* out, size_t out_len) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be dropped before the
  // derivation.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;
  char digest[] = "SHA256";
  // The parameters only point at their values, so `digest`, `ikm` and `info` must live until the
  // derivation returns. The end marker closes the list.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kEntropy), sizeof(kEntropy) - 1),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  const bool ok = EVP_KDF_derive(ctx, out, out_len, params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

// Frees the cipher context on every return path. The allocation can fail and leave null, so users
// test `ctx` before the first call.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Associated data is covered by the tag but not stored in the blob, so both directions must supply
// exactly the same bytes.
const uint8_t* aad() { return reinterpret_cast<const uint8_t*>(kEntropy); }
constexpr int kAadLen = sizeof(kEntropy) - 1;

}  // namespace

core::Result<SecretKeySource, PlatformError> SecretKeySource::for_current_user() {
  auto dirs = AppPaths::platform_dirs();
  if (!dirs) return core::Err(failure(kKey, dirs.error().display()));
  stdfs::path machine_id = "/etc/machine-id";
  // The D-Bus copy is used only when /etc/machine-id does not exist. The choice matters, because
  // different contents give a different key.
  if (!stdfs::exists(machine_id) && stdfs::exists("/var/lib/dbus/machine-id")) machine_id = "/var/lib/dbus/machine-id";
  return SecretKeySource{.key_file = dirs->config_dir / "secret.key", .machine_id_file = machine_id, .uid = ::getuid()};
}

core::Result<SecretBox, PlatformError> SecretBox::open(const SecretKeySource& source) {
  // The identity is read first, so a machine without one fails before any key file is created.
  ASSIGN_OR_RETURN(const std::string machine, read_machine_id(source.machine_id_file));
  ASSIGN_OR_RETURN(const Bytes ikm, load_or_create_key(source.key_file, source.uid));
  // For identity "abc" and user 1000 this is "machine:abc|uid:1000". The format is part of the key
  // derivation, so altering it makes existing blobs unreadable.
  const std::string info = fmt::format("machine:{}|uid:{}", machine, source.uid);
  SecretBox box;
  if (!hkdf_sha256(ikm, info, box.key_, sizeof box.key_)) return core::Err(failure(kKey, "key derivation failed"));
  return box;
}

// Layout: version byte, nonce, ciphertext, tag.
core::Result<Bytes, PlatformError> SecretBox::protect(std::span<const uint8_t> plain) const {
  if (plain.size() > kMaxInput) return core::Err(failure("blob", "input larger than 4 GiB"));
  // A 5-byte secret gives 1 + 12 + 5 + 16 = 34 bytes: nonce at offset 1, ciphertext at 13, tag at
  // 18. GCM adds no padding.
  Bytes out(1 + kNonceSize + plain.size() + kTagSize);
  out[0] = kVersion;
  uint8_t* nonce = out.data() + 1;
  uint8_t* body = nonce + kNonceSize;
  // Each call draws a fresh nonce, since repeating one under the same key breaks GCM. Sealing the
  // same text twice therefore gives different blobs.
  if (!core::secure_random(std::span(nonce, kNonceSize))) return core::Err(failure(kSeal, "no random bytes available"));
  CipherCtx c;
  int len = 0;
  // The order is fixed by GCM: key and nonce, associated data (null output), plaintext, final, and
  // only then the tag. An empty secret skips the plaintext step and still gets a tag.
  if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key_, nonce) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, aad(), kAadLen) != 1 ||
      (!plain.empty() && EVP_EncryptUpdate(c.ctx, body, &len, plain.data(), static_cast<int>(plain.size())) != 1) ||
      EVP_EncryptFinal_ex(c.ctx, body + plain.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) != 1)
    return core::Err(failure(kSeal, "encryption failed"));
  return out;
}

core::Result<Bytes, PlatformError> SecretBox::unprotect(std::span<const uint8_t> sealed) const {
  if (sealed.size() > kMaxInput) return core::Err(failure("blob", "input larger than 4 GiB"));
  // The smallest blob is 1 + 12 + 16 = 29 bytes, an empty secret. The length test must come first:
  // it guards the read of the version byte and keeps the subtraction below from wrapping.
  if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kVersion)
    return core::Err(failure(kOpen, "the data is not a sealed secret"));
  const uint8_t* nonce = sealed.data() + 1;
  const uint8_t* body = nonce + kNonceSize;
  const size_t body_len = sealed.size() - 1 - kNonceSize - kTagSize;
  Bytes out(body_len);
  CipherCtx c;
  int len = 0;
  uint8_t tag[kTagSize];
  // Copied because the control call takes a non-const pointer and the input is read-only.
  std::memcpy(tag, body + body_len, kTagSize);
  // Decrypted bytes are unverified until the final call has compared the tag. On any failure `out`
  // is dropped, so no unverified plaintext reaches the caller.
  const bool ok =
      c.ctx != nullptr && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key_, nonce) == 1 &&
      EVP_DecryptUpdate(c.ctx, nullptr, &len, aad(), kAadLen) == 1 &&
      (body_len == 0 || EVP_DecryptUpdate(c.ctx, out.data(), &len, body, static_cast<int>(body_len)) == 1) &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, out.data() + body_len, &len) == 1;
  if (!ok)
    return core::Err(failure(kOpen,
                             "the data was sealed by another user, on another machine or "
                             "with another key, or it is damaged"));
  return out;
}

namespace secret_protection {
namespace {

// Loaded on first use and kept; a failed load is tried again on the next call.
core::Result<const SecretBox*, PlatformError> current_box() {
  static std::mutex mu;
  static std::optional<SecretBox> box;
  // Held during the load as well, so simultaneous first callers wait for one load instead of each
  // doing it.
  std::lock_guard lock(mu);
  if (!box) {
    ASSIGN_OR_RETURN(auto source, SecretKeySource::for_current_user());
    ASSIGN_OR_RETURN(auto opened, SecretBox::open(source));
    box.emplace(std::move(opened));
  }
  // The pointer stays usable after the lock is released: the box is static and is not replaced
  // once filled.
  return &*box;
}

}  // namespace

core::Result<Bytes, PlatformError> protect(std::span<const uint8_t> plain) {
  // Tested before the box is loaded, so oversized input does not cause a key file to be created.
  if (plain.size() > kMaxInput) return core::Err(failure("blob", "input larger than 4 GiB"));
  auto box = current_box();
  if (!box) return core::Err(failure(kSeal, box.error().text));
  return (*box)->protect(plain);
}

core::Result<Bytes, PlatformError> unprotect(std::span<const uint8_t> sealed) {
  if (sealed.size() > kMaxInput) return core::Err(failure("blob", "input larger than 4 GiB"));
  auto box = current_box();
  if (!box) return core::Err(failure(kOpen, box.error().text));
  return (*box)->unprotect(sealed);
}

}  // namespace secret_protection

core::Result<Bytes, PlatformError> PlatformSecretCodec::seal(std::span<const uint8_t> plain) const {
  return secret_protection::protect(plain);
}

core::Result<Bytes, PlatformError> PlatformSecretCodec::open(std::span<const uint8_t> sealed) const {
  return secret_protection::unprotect(sealed);
}

namespace {
// A view, not a copy: the string must outlive the span.
std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
core::Result<std::string, PlatformError> as_string(core::Result<Bytes, PlatformError> r) {
  if (!r) return core::Err(std::move(r).error());
  return std::string(r->begin(), r->end());
}
}  // namespace

core::Result<std::string, PlatformError> PlatformSecretCodec::seal(std::string_view plain) const {
  // The span argument selects the byte overload; passing the string view itself would call this
  // function again without end.
  return as_string(seal(as_bytes(plain)));
}

core::Result<std::string, PlatformError> PlatformSecretCodec::open(std::string_view sealed) const {
  return as_string(open(as_bytes(sealed)));
}

}  // namespace brindlecrest::platform
