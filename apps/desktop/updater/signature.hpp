#pragma once

// Signed release files in the minisign form: Ed25519 signatures, either over the file itself
// ("Ed") or over its BLAKE2b-512 digest ("ED"), each with a trusted comment that a second,
// global signature covers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brindlecrest::desktop::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Why a key, a signature file or a check does not hold; `display()` is the reason people read.
struct SignatureError {
  enum class Kind : std::uint8_t {
    NotBase64,           // what: the part that is not Base64 text
    WrongSize,           // what, size, expected
    NoKeyLine,           // the key setting holds no key line
    NotEd25519Key,       // the key's algorithm is not Ed25519
    NotFourLines,        // the signature file lacks its four lines
    NotEd25519Signature, // the signature's algorithm is neither "Ed" nor "ED"
    NoDigest,            // BLAKE2b-512 is not available
    OtherKey,            // signed_by, key: the two key ids
    Mismatch,            // the signature does not match the file
    CommentChanged,      // the global signature does not cover the trusted comment
  };
  Kind kind = Kind::Mismatch;
  std::string what;
  std::size_t size = 0;
  std::size_t expected = 0;
  std::string signed_by;
  std::string key;

  std::string display() const;
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over `signature` followed by the trusted comment
};

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const KeyId& id);

// The updater's key setting: the Base64 form of a public-key file (a comment line, then the key
// line). A bare key line is taken too. Fails with what does not read.
core::Result<PublicKey, SignatureError> parse_public_key_setting(std::string_view setting);

// A signature file: "untrusted comment: ...", the signature line, "trusted comment: ...", the
// global signature line.
core::Result<Signature, SignatureError> parse_signature(std::string_view file);

// Checks `message` against `signature` with `key`. Fails with "signed with another key" when the
// key ids differ, else with the check that failed.
core::Result<void, SignatureError> verify(const PublicKey& key, const Signature& signature, std::string_view message);

}  // namespace brindlecrest::desktop::updater
