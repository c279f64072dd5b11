#pragma once

// Small secret texts of the desktop, one sealed file per key under the data folder. Each value
// is sealed with the machine-bound secret codec (authenticated encryption under the user's own
// key), so a changed, damaged or foreign file is refused rather than read.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"
#include "storage/secrets.hpp"

namespace brindlecrest::desktop::auth {

struct CredentialError {
  enum class Kind { Io, IntegrityCheckFailed, InvalidFormat, Sealing };
  Kind kind = Kind::Io;
  std::error_code io;  // Io
  std::string text;    // Sealing: the codec's own message

  static CredentialError io_error(std::error_code ec) { return {Kind::Io, ec, {}}; }
  static CredentialError integrity() { return {Kind::IntegrityCheckFailed, {}, {}}; }
  static CredentialError invalid_format() { return {Kind::InvalidFormat, {}, {}}; }
  static CredentialError sealing(std::string text) { return {Kind::Sealing, {}, std::move(text)}; }

  std::string display() const;
  friend bool operator==(const CredentialError&, const CredentialError&) = default;
};

template <class T>
using CredentialResult = core::Result<T, CredentialError>;

// Where sign-in keeps its session between runs. Any thread may call it.
class CredentialStorage {
 public:
  virtual ~CredentialStorage() = default;
  // Seals the value under the key, replacing an earlier one.
  virtual CredentialResult<void> save(std::string_view key, std::string_view value) = 0;
  // Nothing when no value is stored for the key.
  virtual CredentialResult<std::optional<std::string>> load(std::string_view key) = 0;
  // Succeeds when nothing is stored for the key.
  virtual CredentialResult<void> remove(std::string_view key) = 0;
};

// The sealed files. File name: the lowercase hexadecimal SHA-256 of the key and ".sec"; content:
// the header and the codec's sealed blob. Readers never see a half-written file: a save writes a
// private temporary file beside it and renames it over the old one.
class CredentialStore final : public CredentialStorage {
 public:
  static constexpr std::string_view kHeader = "BRINDLECREST_SEC_V2";

  // Touches nothing on disk.
  CredentialStore(std::filesystem::path directory, std::shared_ptr<const storage::SecretCodec> codec);

  CredentialResult<void> save(std::string_view key, std::string_view value) override;
  CredentialResult<std::optional<std::string>> load(std::string_view key) override;
  // Overwrites the file with zeros before removing it; a failed overwrite is logged and the
  // removal goes on.
  CredentialResult<void> remove(std::string_view key) override;

  std::filesystem::path path_of(std::string_view key) const;
  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
  std::shared_ptr<const storage::SecretCodec> codec_;
};

}  // namespace brindlecrest::desktop::auth
