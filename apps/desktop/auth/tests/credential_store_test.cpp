/*
 * Checks the credential store against real files in a temporary folder. Tests save through the
 * store, then inspect, damage or replace the file on disk and load it again, so they cover both
 * the stored form and the error reported for it. A second store over the same folder but with
 * another codec plays the part of a different user or machine.
 */
#include "desktop/auth/credential_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "auth_test_support.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::auth {
namespace {

namespace fs = std::filesystem;
using CredentialKind = CredentialError::Kind;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class CredentialStoreTest : public ::testing::Test {
 protected:
  // Members are initialised in this order: `dir` and `codec` need `tmp`, and `store` needs both.
  // The folder is also destroyed last, after the store that uses it.
  brindlecrest::testing::TempDir tmp;
  // Left uncreated here, so that a test can show that loading and removing do not create it.
  fs::path dir = tmp / "data" / "credentials";
  std::shared_ptr<const storage::SecretCodec> codec = testing::machine_codec_in(tmp / "machine");
  CredentialStore store{dir, codec};
};

TEST_F(CredentialStoreTest, NamesTheFileByTheKeysDigest) {
  ASSERT_TRUE(store.save("desktop_session", "v"));
  // The name is spelled out rather than taken from path_of, which would agree with itself even if
  // the naming changed and existing files could no longer be found.
  EXPECT_TRUE(fs::exists(dir / "e45f2bbd278827ba26f9ebb1ab00b6b841d2b4ae901b26c3305991d170de65b1.sec"));
  // A single entry also shows that the save left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(CredentialStoreTest, ReadsBackWhatItSealedAndNeverStoresItInTheClear) {
  const std::string secret = R"({"token":"tok-7f3a","user":{"id":"u1"}})";
  for (const std::string& value : {secret, std::string()}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(store.save("desktop_session", value));
    auto loaded = store.load("desktop_session");
    ASSERT_TRUE(loaded) << loaded.error().display();
    // The empty string in the loop must come back as a present, empty value; an absent optional is
    // what a missing key gives.
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, value);
  }
  // The loop ended on the empty value, so the secret is saved again; otherwise the search for its
  // token below would pass without proving anything.
  ASSERT_TRUE(store.save("desktop_session", secret));
  const std::string bytes = read_file(store.path_of("desktop_session"));
  EXPECT_TRUE(bytes.starts_with(CredentialStore::kHeader));
  EXPECT_EQ(bytes.find("tok-7f3a"), std::string::npos);
}

TEST_F(CredentialStoreTest, SealsEachSaveAfreshAndKeepsTheFilePrivate) {
  ASSERT_TRUE(store.save("k", "same"));
  const std::string first = read_file(store.path_of("k"));
  ASSERT_TRUE(store.save("k", "same"));
  // Equal plain text must give different files, so two saves cannot be recognised as the same
  // value from their bytes.
  EXPECT_NE(read_file(store.path_of("k")), first);
  EXPECT_EQ(**store.load("k"), "same");

  struct stat st {};
  ASSERT_EQ(::stat(store.path_of("k").c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CredentialStoreTest, RefusesChangedShortOrForeignFiles) {
  ASSERT_TRUE(store.save("k", "a session of some length"));
  const fs::path path = store.path_of("k");
  const std::string good = read_file(path);

  struct Case {
    std::string name;
    std::string bytes;
    CredentialKind kind;
  };
  // The header decides the kind: if it is incomplete or different the format is refused, and once
  // it matches, any other damage counts as an integrity failure, even when nothing follows it.
  std::vector<Case> cases = {
      {"header only, cut short", good.substr(0, CredentialStore::kHeader.size() - 1), CredentialKind::InvalidFormat},
      {"other header", "BRINDLECREST_SEC_V1" + good.substr(CredentialStore::kHeader.size()),
       CredentialKind::InvalidFormat},
      {"byte appended", good + "x", CredentialKind::IntegrityCheckFailed},
      {"last byte removed", good.substr(0, good.size() - 1), CredentialKind::IntegrityCheckFailed},
      {"header and nothing else", std::string(CredentialStore::kHeader), CredentialKind::IntegrityCheckFailed},
  };
  // Samples every seventh byte after the header, and flips only its lowest bit, the smallest
  // change a byte can have.
  for (std::size_t at = CredentialStore::kHeader.size(); at < good.size(); at += 7) {
    std::string changed = good;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    cases.push_back({"bit flipped at " + std::to_string(at), changed, CredentialKind::IntegrityCheckFailed});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the whole file with bytes derived from `good`, so nothing has to be
    // restored between cases.
    write_file(path, c.bytes);
    auto loaded = store.load("k");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, c.kind);
    EXPECT_TRUE(fs::exists(path)) << "removing a refused file is the caller's decision";
  }

  // Sealed by another user's key, or on another machine.
  for (const auto& [folder, machine] :
       {std::pair{"other-user", "test-machine"}, std::pair{"same-key", "other-machine"}}) {
    SCOPED_TRACE(folder);
    auto other_dir = tmp / folder;
    // The first pass has a new key and the same machine name. This one copies the key before the
    // codec opens it, so the machine identity is the only difference left.
    if (std::string(folder) == "same-key") {
      fs::create_directories(other_dir / "keys");
      fs::copy_file(tmp / "machine" / "keys" / "secret.key", other_dir / "keys" / "secret.key");
    }
    CredentialStore other(dir, testing::machine_codec_in(other_dir, machine));
    // Same folder and same key name, so this replaces the very file that `store` reads next.
    ASSERT_TRUE(other.save("k", "theirs"));
    auto loaded = store.load("k");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, CredentialKind::IntegrityCheckFailed);
    EXPECT_EQ(loaded.error().display(), "Credential integrity verification failed (tampered or invalid key)");
  }
}

TEST_F(CredentialStoreTest, RefusesASealedValueThatIsNotUtf8) {
  // Neither byte can occur in UTF-8. The save succeeds, and the refusal comes only when the value
  // is loaded.
  ASSERT_TRUE(store.save("k", "\xFF\xFE"));
  auto loaded = store.load("k");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "Invalid credential format");
}

TEST_F(CredentialStoreTest, MissingKeysAreNoErrorAndCreateNoFolder) {
  auto loaded = store.load("never");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(store.remove("never"));
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(CredentialStoreTest, ALeftoverTemporaryFileIsReplacedByTheNextSave) {
  ASSERT_TRUE(store.save("k", "old"));
  // The stem drops ".sec", giving the digest plus ".tmp". The last check holds only if the store
  // writes through this same name.
  const fs::path tmp_file = dir / (store.path_of("k").stem().string() + ".tmp");
  write_file(tmp_file, "half a write");
  EXPECT_EQ(**store.load("k"), "old");
  ASSERT_TRUE(store.save("k", "new"));
  EXPECT_EQ(**store.load("k"), "new");
  EXPECT_FALSE(fs::exists(tmp_file));
}

TEST_F(CredentialStoreTest, RemoveDeletesTheFileAndAFailedRemovalSaysWhy) {
  ASSERT_TRUE(store.save("k", "v"));
  ASSERT_TRUE(store.remove("k"));
  EXPECT_FALSE(fs::exists(store.path_of("k")));
  EXPECT_FALSE(store.load("k")->has_value());

  // A folder where the file should be cannot be overwritten or unlinked.
  fs::create_directories(store.path_of("k") / "inside");
  // The inner folder keeps the outer one from being empty, so a removal that accepts empty folders
  // fails here too.
  auto removed = store.remove("k");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, CredentialKind::Io);
  // Only the prefix is compared, because the rest describes the particular failure.
  EXPECT_TRUE(removed.error().display().starts_with("I/O error during credential operation: "));
}

}  // namespace
}  // namespace brindlecrest::desktop::auth
