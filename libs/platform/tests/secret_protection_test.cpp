/*
 * Checks that SecretBox and PlatformSecretCodec give back what they sealed, and that a blob opens
 * only with the machine id, user id and key file it was sealed under. The fixture's
 * SecretKeySource holds these three inputs and points into a TempDir, so a test can copy it and
 * vary one. The codec takes no such source, so its test redirects XDG_CONFIG_HOME in a forked
 * child and leaves the parent's environment untouched.
 */
#include "platform/secret_protection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "subprocess_support.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::platform {
namespace {

namespace fs = std::filesystem;
using brindlecrest::testing::TempDir;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class SecretBoxTest : public ::testing::Test {
 protected:
  TempDir tmp;
  SecretKeySource source;

  void SetUp() override {
    std::ofstream(tmp / "machine-id") << "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
    std::ofstream(tmp / "other-machine-id") << "0123456789abcdef0123456789abcdef\n";
    // The "cfg" directory is not created here, so the first use of the box has to make both it and
    // the key file.
    source = {.key_file = tmp / "cfg" / "secret.key", .machine_id_file = tmp / "machine-id", .uid = ::getuid()};
  }

  // Opens a new box on each call, so two calls with one source act like two runs of the program
  // sharing a key file.
  SecretBox box(const SecretKeySource& s) {
    auto b = SecretBox::open(s);
    if (!b) ADD_FAILURE() << b.error().display();
    return std::move(b).value();
  }
};

TEST_F(SecretBoxTest, SealedBytesOpenBackAndDoNotShowThePlainText) {
  const SecretBox b = box(source);
  for (const auto& plain : {bytes("hunter2 proxy password"), bytes(""), Bytes(5000, 0xAB)}) {
    auto sealed = b.protect(plain);
    ASSERT_TRUE(sealed);
    // This holds for the empty input too, so even nothing seals to a nonempty blob.
    EXPECT_NE(*sealed, plain);
    // An empty pattern is found at the start of any range, so the search would fail for the empty
    // input.
    if (plain.size() > 4) {
      EXPECT_EQ(std::search(sealed->begin(), sealed->end(), plain.begin(), plain.end()), sealed->end());
    }
    auto again = b.protect(plain);
    EXPECT_NE(*again, *sealed);  // a fresh nonce each time
    auto opened = b.unprotect(*sealed);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(*opened, plain);
  }
}

TEST_F(SecretBoxTest, KeyFileIsPrivateAndReusedAcrossOpens) {
  auto sealed = box(source).protect(bytes("k"));
  ASSERT_TRUE(sealed);
  struct stat st {};
  ASSERT_EQ(::stat(source.key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(source.key_file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::file_size(source.key_file), 32u);
  // This second box has to read the stored key back; a newly made one could not open the blob.
  auto opened = box(source).unprotect(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, bytes("k"));
}

TEST_F(SecretBoxTest, BlobOpensOnlyForTheSameMachineUserAndKeyFile) {
  auto sealed = box(source).protect(bytes("api-key-123"));
  ASSERT_TRUE(sealed);
  Bytes damaged = *sealed;
  // Flipping a single bit is enough: the blob must be rejected, not opened to altered bytes.
  damaged[damaged.size() / 2] ^= 0x01;

  SecretKeySource other_machine = source;
  other_machine.machine_id_file = tmp / "other-machine-id";
  SecretKeySource other_key = source;
  // No file exists at this path yet, so opening this source creates a different key.
  other_key.key_file = tmp / "other" / "secret.key";
  // The same key bytes held by another user: only the user id differs.
  SecretKeySource other_user = source;
  other_user.uid = source.uid + 1000;
  // A separate copy lets the owner change without touching the key the other cases use.
  other_user.key_file = tmp / "user2" / "secret.key";
  fs::create_directories(other_user.key_file.parent_path());
  fs::copy_file(source.key_file, other_user.key_file);
  const bool can_chown = ::chown(other_user.key_file.c_str(), other_user.uid, other_user.uid) == 0;

  struct Case {
    const char* name;
    SecretKeySource src;
    Bytes blob;
  };
  std::vector<Case> cases = {
      {"another machine", other_machine, *sealed},
      {"another key file", other_key, *sealed},
      {"damaged blob", source, damaged},
      {"truncated blob", source, Bytes(sealed->begin(), sealed->end() - 1)},
      {"empty input", source, {}},
      {"random input", source, Bytes(40, 0x5A)},
  };
  // Giving a file to another user normally needs root, so this case is left out when chown failed.
  if (can_chown) cases.push_back({"another user", other_user, *sealed});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening the box has to work in each case; the refusal must come from unprotect.
    auto r = box(c.src).unprotect(c.blob);
    ASSERT_FALSE(r);
    // rfind with position 0 matches only at the very start, so 0 means the message begins with
    // this prefix.
    EXPECT_EQ(r.error().display().rfind("Secret protection failed: CryptUnprotectData: ", 0), 0u)
        << r.error().display();
  }
}

TEST_F(SecretBoxTest, UnusableKeyFileIsRefused) {
  fs::create_directories(source.key_file.parent_path());
  // Nine bytes instead of 32: the file must be refused, not replaced by a new key.
  std::ofstream(source.key_file) << "too short";
  auto b = SecretBox::open(source);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "Secret protection failed: key: unusable key file " + source.key_file.string());

  fs::remove(source.key_file);
  fs::create_symlink(tmp / "machine-id", source.key_file);  // never followed
  EXPECT_FALSE(SecretBox::open(source));
}

TEST(PlatformSecretCodec, UsesTheCurrentUsersKeyUnderTheConfigDirectory) {
  TempDir tmp;
  auto run = testing::run_forked([&] {
    ::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
    const PlatformSecretCodec codec;
    auto sealed = codec.seal(bytes("pw"));
    if (!sealed) return 1;
    auto opened = codec.open(*sealed);
    if (!opened || *opened != bytes("pw")) return 2;
    // The explicit length 4 keeps the zero byte and the "x" after it, which a plain C string would
    // cut off.
    auto text = codec.seal(std::string_view("pw\0x", 4));
    if (!text || *text == std::string("pw\0x", 4)) return 5;
    auto back = codec.open(std::string_view(*text));
    if (!back || *back != std::string("pw\0x", 4)) return 6;
    auto bad = codec.open(Bytes{});
    if (bad) return 3;
    // The parent checks this message, so it travels through the captured standard output.
    std::fputs(bad.error().display().c_str(), stdout);
    return fs::exists(tmp / "Brindlecrest" / "config" / "secret.key") ? 0 : 4;
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.rfind("Secret protection failed: CryptUnprotectData: ", 0), 0u) << run.out;
}

}  // namespace
}  // namespace brindlecrest::platform
