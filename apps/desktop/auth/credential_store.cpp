/*
 * Keeps each secret text in its own file, made of a fixed header and the codec's sealed blob. save
 * seals first and then replaces the file atomically; load undoes this in reverse, checking the
 * header, the seal and the text's encoding in turn. All three operations find the file through
 * path_of, so a change to the naming would leave earlier files unfound.
 */
#include "desktop/auth/credential_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/platform_error.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::desktop::auth {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCredentialStoreLog = "brindlecrest::auth::credential_store";

std::error_code last_error() { return {errno, std::system_category()}; }

CredentialResult<std::string> read_whole(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return core::Err(CredentialError::io_error(last_error()));
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal arrived before any byte was read; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may change errno.
      const auto ec = last_error();
      ::close(fd);
      return core::Err(CredentialError::io_error(ec));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// One pass of zeros over the file, so the sealed bytes do not linger in freed blocks.
std::error_code zero_fill(const fs::path& path, std::uintmax_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return last_error();
  const std::vector<char> zeros(4096, 0);
  std::uintmax_t left = size;
  std::error_code ec;
  while (left > 0) {
    // The last piece may be smaller: 5000 bytes go out as 4096 and 904. A short write only lowers
    // `left` by what was written, and the loop goes on.
    const std::size_t chunk = left < zeros.size() ? static_cast<std::size_t>(left) : zeros.size();
    const ssize_t n = ::write(fd, zeros.data(), chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ec = last_error();
      break;
    }
    left -= static_cast<std::uintmax_t>(n);
  }
  // A close failure is reported too, but does not replace an earlier write error.
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

}  // namespace

std::string CredentialError::display() const {
  switch (kind) {
    case Kind::Io: return "I/O error during credential operation: " + platform::os_error_text(io);
    case Kind::IntegrityCheckFailed: return "Credential integrity verification failed (tampered or invalid key)";
    case Kind::InvalidFormat: return "Invalid credential format";
    case Kind::Sealing: return "Credential sealing failed: " + text;
  }
  return {};
}

CredentialStore::CredentialStore(fs::path directory, std::shared_ptr<const storage::SecretCodec> codec)
    : directory_(std::move(directory)), codec_(std::move(codec)) {}

// Hashing gives names of one length without slashes, so a key cannot lead out of the directory
// whatever it contains.
fs::path CredentialStore::path_of(std::string_view key) const { return directory_ / (core::sha256_hex(key) + ".sec"); }

CredentialResult<void> CredentialStore::save(std::string_view key, std::string_view value) {
  std::error_code ec;
  // Only a directory created here gets its permissions set; an existing one keeps those it has.
  if (!fs::is_directory(directory_, ec)) {
    if (auto made = platform::create_owner_only_dirs(directory_); !made)
      return core::Err(CredentialError::io_error(made.error().io));
    // The folder holds secrets of this user only.
    fs::permissions(directory_, fs::perms::owner_all, ec);
  }
  // Sealing comes before the target is touched, so a failure here leaves the earlier value in
  // place.
  auto sealed = codec_->seal(value);
  if (!sealed) return core::Err(CredentialError::sealing(sealed.error().display()));

  std::string bytes(kHeader);
  bytes += *sealed;
  const fs::path target = path_of(key);
  // The temporary name comes from the key's hash, so different keys do not share a temporary file.
  const platform::TempFileOptions options{.fixed = core::sha256_hex(key) + ".tmp", .mode = 0600, .refuse_links = true};
  auto written = platform::write_file_atomic(target, bytes, options);
  if (!written) return core::Err(CredentialError::io_error(written.error().io));
  return core::Ok;
}

CredentialResult<std::optional<std::string>> CredentialStore::load(std::string_view key) {
  const fs::path path = path_of(key);
  std::error_code ec;
  // Looks at the entry itself without following links, so a dangling link is not taken for a
  // missing value; read_whole then refuses it.
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return std::optional<std::string>();

  ASSIGN_OR_RETURN(const std::string bytes, read_whole(path));
  // The header is 19 bytes long and the sealed blob follows directly. A file without it is
  // reported as a wrong format before the codec is asked.
  if (bytes.size() < kHeader.size() || std::string_view(bytes).substr(0, kHeader.size()) != kHeader)
    return core::Err(CredentialError::invalid_format());
  // The codec authenticates what it opens: a changed byte, another user's or machine's key
  // all end here.
  auto opened = codec_->open(std::string_view(bytes).substr(kHeader.size()));
  if (!opened) return core::Err(CredentialError::integrity());
  // Values are handed out as UTF-8 text only, so what is passed to save must be UTF-8 to be loaded
  // again.
  if (!core::is_valid_utf8(*opened)) return core::Err(CredentialError::invalid_format());
  return std::optional<std::string>(std::move(opened).value());
}

CredentialResult<void> CredentialStore::remove(std::string_view key) {
  const fs::path path = path_of(key);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec)) || ec) return core::Ok;
  // If the size cannot be read, the overwrite is skipped and the removal still goes on.
  const auto size = fs::file_size(path, ec);
  if (!ec) {
    if (const auto failed = zero_fill(path, size)) {
      core::log::warn(kCredentialStoreLog, "Failed to zeroize credential file before deletion",
                      {{"path", path.string()}, {"error", failed.message()}});
    }
  }
  // unlink removes the entry itself, so for a symbolic link the target stays.
  if (::unlink(path.c_str()) != 0) return core::Err(CredentialError::io_error(last_error()));
  return core::Ok;
}

}  // namespace brindlecrest::desktop::auth
