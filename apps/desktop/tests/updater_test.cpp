/*
 * Tests the update check from the HTTP fetch to the decision. `UpdateServer` offers a manifest and
 * its signature on the loopback interface, an `UpdateSigningKey` signs them, and
 * `check_for_update` fetches both, verifies the signature against the configured key and compares
 * the offered version with the running one. The outcome is an update, no update, or an error whose
 * kind names the step that failed. The remaining tests cover where the address and key come from
 * and how versions are ordered.
 */
#include "desktop/updater/updater.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "desktop/updater/signature.hpp"
#include "support/loopback_http.hpp"
#include "update_signing.hpp"

namespace brindlecrest::desktop::updater {
namespace {

using brindlecrest::testing::LoopbackHttpServer;
using desktop::testing::UpdateSigningKey;

// The signature covers these exact bytes, so the tests sign and serve the same string.
constexpr std::string_view kNewer =
    R"({"version":"0.2.0","notes":"Faster starts","pub_date":"2026-12-01T10:00:00Z",)"
    R"("platforms":{"linux-x86_64":{"url":"https://updates.example.test/brindlecrest_0.2.0_amd64.deb","signature":"x"}}})";

context::SemanticVersion running() { return *context::parse_version("0.1.0"); }

// The update server: whatever files the test puts up, 404 for the rest.
class UpdateServer {
 public:
  // The handler looks up `files_` on each request, so a file put up later is served at once.
  // `http_` is declared last, so the map and the mutex exist before the server starts and outlive
  // it.
  UpdateServer()
      : http_([this](const std::string& request) {
          std::lock_guard lock(mu_);
          for (const auto& [path, body] : files_)
            if (LoopbackHttpServer::is_get(request, path))
              return LoopbackHttpServer::Response{200, "", body, "application/json"};
          return LoopbackHttpServer::Response{404, "", "", "text/plain"};
        }) {}
  void put(std::string path, std::string body) {
    std::lock_guard lock(mu_);
    // Assignment replaces an earlier file at the same path, which lets a test offer one manifest
    // after another.
    files_[std::move(path)] = std::move(body);
  }
  std::string url(const std::string& path) const { return http_.url(path); }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  LoopbackHttpServer http_;
};

class UpdateCheck : public ::testing::Test {
 protected:
  // The manifest and its signature as the server offers them.
  void offer(std::string manifest, std::string signature) {
    server.put("/latest.json", std::move(manifest));
    // `check_for_update` is given only the manifest's address, so it finds the signature by adding
    // ".sig" to that address.
    server.put("/latest.json.sig", std::move(signature));
  }
  // The trusted key is a separate argument, independent of the key that signed the files on offer.
  core::Result<std::optional<UpdateInfo>, UpdateError> check(const UpdateSigningKey& trusted) {
    return check_for_update({server.url("/latest.json"), trusted.setting()}, running(), http_fetch());
  }

  UpdateSigningKey key{0x1122334455667788};
  UpdateServer server;
};

TEST_F(UpdateCheck, ASignedNewerManifestIsAnUpdate) {
  // The signature may cover the BLAKE2b-512 digest of the manifest or the manifest itself; both
  // forms have to verify.
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "hashed signature" : "plain signature");
    offer(std::string(kNewer), key.sign(kNewer, prehashed));
    auto found = check(key);
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_TRUE(found->has_value());
    // `body` comes from the manifest's notes, `date` from its pub_date and `currentVersion` from
    // running(). The download address is left out of this JSON and checked on its own.
    EXPECT_EQ((*found)->to_json(),
              R"({"body":"Faster starts","currentVersion":"0.1.0","date":"2026-12-01T10:00:00Z","version":"0.2.0"})");
    EXPECT_EQ((*found)->download_url, "https://updates.example.test/brindlecrest_0.2.0_amd64.deb");
  }
}

TEST_F(UpdateCheck, TheRunningVersionIsNoUpdate) {
  // No platforms are listed, so an equal version has to end the check without asking for a
  // download.
  const std::string same = R"({"version":"0.1.0"})";
  offer(same, key.sign(same));
  auto found = check(key);
  ASSERT_TRUE(found) << found.error().display();
  // The outer result succeeds and the optional inside is empty: being up to date is not an error.
  EXPECT_FALSE(found->has_value());
}

// Each refusal holds however well the rest of the manifest reads.
TEST_F(UpdateCheck, RefusesWhatTheKeyDoesNotVouchForAndDowngrades) {
  // A different id is noticed from the signature file itself, and the message names both ids.
  const UpdateSigningKey other_id{0x99};
  // A fresh key pair under the trusted id: the ids agree, so only verifying the signature can tell
  // the keys apart.
  const UpdateSigningKey same_id_other_key{0x1122334455667788};
  // This manifest and the next are properly signed, so the version order alone refuses them.
  const std::string older = R"({"version":"0.0.9"})";
  // A pre-release sorts below its release, so 0.1.0-rc.1 is older than the running 0.1.0.
  const std::string pre_release = R"({"version":"0.1.0-rc.1"})";
  std::string retitled = key.sign(kNewer);
  // The new text also has 16 characters, so the file keeps its layout. The manifest's signature
  // still verifies, and what fails is the second signature, which covers the first one and the
  // trusted comment.
  retitled.replace(retitled.find("file:latest.json"), 16, "file:other.json!");
  struct Case {
    const char* name;
    std::string manifest;
    std::string signature;
    UpdateError::Kind kind;
    std::string text;
  } cases[] = {
      {"edited after signing", std::string(kNewer).replace(13, 5, "9.9.9"), key.sign(kNewer),
       UpdateError::Kind::Signature, "The update manifest is refused: the signature does not match the file"},
      {"another key", std::string(kNewer), other_id.sign(kNewer), UpdateError::Kind::Signature,
       "The update manifest is refused: signed with another key (0000000000000099, the update key is "
       "1122334455667788)"},
      {"another key under our key's id", std::string(kNewer), same_id_other_key.sign(kNewer),
       UpdateError::Kind::Signature, "The update manifest is refused: the signature does not match the file"},
      {"trusted comment changed", std::string(kNewer), retitled, UpdateError::Kind::Signature,
       "The update manifest is refused: the signature's trusted comment has been changed"},
      {"not a signature", std::string(kNewer), "hello\n", UpdateError::Kind::Signature,
       "The update manifest's signature does not read: the signature file does not have its four lines"},
      {"older", older, key.sign(older), UpdateError::Kind::Downgrade,
       "The update server offers 0.0.9, older than the running 0.1.0; downgrades are refused"},
      {"pre-release of the running version", pre_release, key.sign(pre_release), UpdateError::Kind::Downgrade,
       "The update server offers 0.1.0-rc.1, older than the running 0.1.0; downgrades are refused"},
      {"signed but not a manifest", "[1]", key.sign("[1]"), UpdateError::Kind::Manifest,
       "The update manifest is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.manifest, c.signature);
    auto found = check(key);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, c.kind);
    // The whole text is compared, because the kind alone would not separate the five signature
    // cases.
    EXPECT_EQ(found.error().display(), c.text);
  }
}

TEST_F(UpdateCheck, AMissingSignatureOrServerIsAnErrorNotAnUpdate) {
  server.put("/latest.json", std::string(kNewer));
  auto unsigned_manifest = check(key);
  ASSERT_FALSE(unsigned_manifest);
  // The manifest is there and its signature answers 404. That is reported as a signature error,
  // while a missing manifest, checked next, is a fetch error.
  EXPECT_EQ(unsigned_manifest.error().kind, UpdateError::Kind::Signature);
  EXPECT_NE(unsigned_manifest.error().display().find("answered HTTP status 404"), std::string::npos);

  auto nothing = check_for_update({server.url("/missing.json"), key.setting()}, running(), http_fetch());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, UpdateError::Kind::Fetch);

  auto broken_key = check_for_update({server.url("/latest.json"), "not a key"}, running(), http_fetch());
  ASSERT_FALSE(broken_key);
  // The manifest can be fetched here, so the unreadable key is what decides the kind.
  EXPECT_EQ(broken_key.error().kind, UpdateError::Kind::Settings);

  // Off this machine only https is fetched.
  auto plain = http_fetch()("http://updates.example.test/latest.json");
  // The loopback server used by the other tests is reached without https; any other host is
  // refused by its address.
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().display(), "the update address must use https: http://updates.example.test/latest.json");
}

TEST(UpdateSettings, NoAddressOrKeySaysSoInWords) {
  const std::string key = context::UpdaterSettings{}.public_key;
  struct Case {
    std::string endpoint, key, want;
  } cases[] = {
      {"", key, "No update address is configured, so Brindlecrest cannot check for updates"},
      {"  ", key, "No update address is configured, so Brindlecrest cannot check for updates"},
      {"https://updates.example.test/latest.json", "", "No update key is configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + "|" + c.key);
    // Building the configuration succeeds even without an address or a key. The lack is reported
    // only by `settings_of`, when the updater needs them; an address of two spaces counts as none.
    auto config = context::build_app_config({c.endpoint, c.key});
    ASSERT_TRUE(config);
    auto settings = settings_of(*config);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().kind, UpdateError::Kind::Settings);
    EXPECT_NE(settings.error().display().find(c.want), std::string::npos) << settings.error().display();
  }
  auto config = context::build_app_config({"https://updates.example.test/latest.json", key});
  ASSERT_TRUE(config);
  auto settings = settings_of(*config);
  ASSERT_TRUE(settings) << settings.error().display();
  EXPECT_EQ(settings->endpoint, "https://updates.example.test/latest.json");
}

TEST(UpdateSettings, AnEmptyAddressInTheEnvironmentTurnsChecksOff) {
  ::unsetenv("BRINDLECREST_UPDATE_URL");
  // An unset variable leaves the built-in address in force.
  EXPECT_EQ(settings_from_environment().endpoint, context::UpdaterSettings{}.endpoint);
  ::setenv("BRINDLECREST_UPDATE_URL", "", 1);
  // A variable that is set but empty is taken as it is and does not fall back to the default. The
  // environment belongs to the whole process, so the variable is removed afterwards, which happens
  // even if this check fails.
  EXPECT_EQ(settings_from_environment().endpoint, "");
  ::unsetenv("BRINDLECREST_UPDATE_URL");
}

TEST(UpdateKey, TheProductsDefaultKeySettingReads) {
  // If the built-in key did not parse, no check with the default settings could succeed.
  auto key = parse_public_key_setting(context::UpdaterSettings{}.public_key);
  EXPECT_TRUE(key) << key.error().display();
}

TEST(Versions, OrderFollowsSemanticVersionPrecedence) {
  // Each is older than the next.
  const char* ordered[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                           "1.0.0",      "1.0.1",        "1.10.0",        "2.0.0"};
  // Comparing neighbours covers the list: 12 versions make 11 pairs, each tried in both
  // directions. Numeric parts compare as numbers, so beta.2 comes before beta.11, which a text
  // comparison would reverse.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    auto a = context::parse_version(ordered[i]), b = context::parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(context::compare_versions(*a, *b), 0);
    EXPECT_GT(context::compare_versions(*b, *a), 0);
  }
  // Build metadata after "+" has no part in the order, so the two compare as equal.
  EXPECT_EQ(context::compare_versions(*context::parse_version("1.0.0+build.5"), *context::parse_version("1.0.0")), 0);
}

}  // namespace
}  // namespace brindlecrest::desktop::updater
