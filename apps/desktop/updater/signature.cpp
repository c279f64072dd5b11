/*
 * Parses an Ed25519 update key and a four-line signature file, and checks a message against both.
 * The parsers turn Base64 lines into fixed-size fields, with `decode` enforcing the exact length
 * before anything is read by offset. `verify` then takes the parsed key and signature through
 * three steps: the key ids must agree, the signature must match the message, and a second
 * signature must cover the first one together with the trusted comment. Each failure is returned
 * as a `SignatureError`, whose `display` gives the text.
 */
#include "desktop/updater/signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "core/text.hpp"

namespace brindlecrest::desktop::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines without their line ends; a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", while
  // an empty line in the middle is kept and counts as a line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return lines;
}

core::Result<std::vector<std::uint8_t>, SignatureError> decode(std::string_view line, std::size_t size,
                                                            std::string_view what) {
  auto bytes = core::base64_decode(core::trim_white_space(line));
  if (!bytes) return core::Err(SignatureError{.kind = SignatureError::Kind::NotBase64, .what = std::string(what)});
  // Callers copy from fixed offsets without checking again, so a shorter or longer value has to
  // stop here.
  if (bytes->size() != size)
    return core::Err(SignatureError{
        .kind = SignatureError::Kind::WrongSize, .what = std::string(what), .size = bytes->size(), .expected = size});
  return std::move(*bytes);
}

// A failure to set up the key or the context also answers false, so callers cannot tell it from a
// signature that does not match.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> sig,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  // The digest argument stays null because Ed25519 does its own hashing and OpenSSL accepts no
  // separate digest for it.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because OpenSSL reports errors with other values, including negative ones that
  // would count as true.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

core::Result<std::array<std::uint8_t, 64>, SignatureError> blake2b512(std::string_view message) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int size = 0;
  if (EVP_Digest(message.data(), message.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 ||
      size != digest.size())
    return core::Err(SignatureError{.kind = SignatureError::Kind::NoDigest});
  return digest;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string SignatureError::display() const {
  switch (kind) {
    case Kind::NotBase64:
      return fmt::format("the {} is not Base64 text", what);
    case Kind::WrongSize:
      return fmt::format("the {} has {} bytes, not {}", what, size, expected);
    case Kind::NoKeyLine:
      return "the update key setting holds no key line";
    case Kind::NotEd25519Key:
      return "the update key is not an Ed25519 key";
    case Kind::NotFourLines:
      return "the signature file does not have its four lines";
    case Kind::NotEd25519Signature:
      return "the signature is not an Ed25519 signature";
    case Kind::NoDigest:
      return "the BLAKE2b digest is not available";
    case Kind::OtherKey:
      return fmt::format("signed with another key ({}, the update key is {})", signed_by, key);
    case Kind::Mismatch:
      return "the signature does not match the file";
    case Kind::CommentChanged:
      return "the signature's trusted comment has been changed";
  }
  // Reached only when `kind` holds none of the listed values. The switch has no default, so
  // compiler warnings can point out a kind that was added without a text.
  return "the signature does not hold";
}

// The id is stored with its lowest byte first and printed as one number, highest byte first: the
// bytes 01 02 03 04 05 06 07 08 become "0807060504030201".
std::string key_id_text(const KeyId& id) {
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

core::Result<PublicKey, SignatureError> parse_public_key_setting(std::string_view setting) {
  std::string text(core::trim_white_space(setting));
  // The setting is the Base64 form of the whole file; a key line alone decodes to 42 bytes.
  if (auto file = core::base64_decode(text); file && file->size() != 42) {
    // Text that is not Base64 as a whole, such as the plain file with its comment line, is left
    // alone and split into lines as it stands.
    text.assign(file->begin(), file->end());
  }
  const auto lines = lines_of(text);
  std::string_view key_line;
  for (auto line : lines)
    if (!line.starts_with(kUntrusted) && !core::trim_white_space(line).empty()) key_line = line;
  if (key_line.empty()) return core::Err(SignatureError{.kind = SignatureError::Kind::NoKeyLine});
  // The 42 bytes are a 2-byte algorithm mark, the 8-byte key id and the 32-byte key, which gives
  // the offsets 2 and 10 below.
  auto raw = decode(key_line, 42, "update key");
  if (!raw) return core::Err(raw.error());
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return core::Err(SignatureError{.kind = SignatureError::Kind::NotEd25519Key});
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

core::Result<Signature, SignatureError> parse_signature(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return core::Err(SignatureError{.kind = SignatureError::Kind::NotFourLines});
  // The 74 bytes are a 2-byte algorithm mark, the 8-byte key id and the 64-byte signature.
  auto sig = decode(lines[1], 74, "signature");
  if (!sig) return core::Err(sig.error());
  Signature out;
  const std::string_view alg(reinterpret_cast<const char*>(sig->data()), 2);
  // The case of the second letter decides what was signed: "ED" means the BLAKE2b digest of the
  // message, "Ed" the message itself. `verify` picks its input by this flag.
  if (alg == "ED") {
    out.prehashed = true;
  } else if (alg != "Ed") {
    return core::Err(SignatureError{.kind = SignatureError::Kind::NotEd25519Signature});
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  // Kept exactly as written apart from the line end, because the global signature covers these
  // bytes; trimming a blank here would make `verify` fail.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode(lines[3], 64, "global signature");
  if (!global) return core::Err(global.error());
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

core::Result<void, SignatureError> verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  // Compared first so that a file signed with another key is reported with both ids rather than as
  // a mismatch. Equal ids prove nothing by themselves; the checks below decide.
  if (signature.key_id != key.key_id)
    return core::Err(SignatureError{.kind = SignatureError::Kind::OtherKey,
                                    .signed_by = key_id_text(signature.key_id),
                                    .key = key_id_text(key.key_id)});
  bool good = false;
  if (signature.prehashed) {
    auto digest = blake2b512(message);
    if (!digest) return core::Err(digest.error());
    good = ed25519_verify(key.key, signature.signature, *digest);
  } else {
    good = ed25519_verify(key.key, signature.signature, bytes_of(message));
  }
  if (!good) return core::Err(SignatureError{.kind = SignatureError::Kind::Mismatch});
  // The order must be the signature's 64 bytes, then the comment without its prefix. For the
  // comment "v2" that makes 66 bytes. Covering the signature ties the comment to this one file, so
  // a comment taken from another signature does not pass.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, signature.global_signature, covered))
    return core::Err(SignatureError{.kind = SignatureError::Kind::CommentChanged});
  return core::Ok;
}

}  // namespace brindlecrest::desktop::updater
