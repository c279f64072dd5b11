#include "storage/cas/manifest.hpp"

#include <gtest/gtest.h>

#include "storage/cas/codec.hpp"

namespace brindlecrest::storage::cas {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

StorageManifest sample() {
  StorageManifest m;
  m.manifest_id = std::string(64, 'a');
  m.profile_id = "p\"1\\\n";
  m.created_at = -5;
  m.total_uncompressed_bytes = 10;
  m.total_compressed_bytes = 7;
  m.files.push_back(
      {"Default/Cookies", 10, 420, 1700000000, {{std::string(64, 'b'), 0, 6, 4}, {std::string(64, 'c'), 6, 4, 3}}});
  m.files.push_back({"empty\xC3\xA9", 0, 420, 0, {{std::string(64, 'd'), 0, 0, 9}}});
  return m;
}

TEST(Manifest, RoundTripsThroughJsonAndCompression) {
  for (const StorageManifest& m : {StorageManifest{}, sample()}) {
    std::string json = m.to_json();
    auto blob = compress_manifest(bytes_of(json));
    ASSERT_TRUE(blob);
    auto back = decompress_blob(*blob);
    ASSERT_TRUE(back);
    auto read = StorageManifest::from_json(*back);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, m);
  }
  EXPECT_EQ(StorageManifest{}.to_json(),
            R"({"manifest_id":"","profile_id":"","created_at":0,"total_uncompressed_bytes":0,)"
            R"("total_compressed_bytes":0,"files":[]})");
}

// Stored manifests are read back years later: the writer's bytes must not drift.
TEST(Manifest, WriterGoldenText) {
  StorageManifest m = sample();
  m.files[1].relative_path = "ctl\x01\x1f\x7f/\b\f\r\t\xF0\x9F\x98\x80";
  m.total_uncompressed_bytes = 18446744073709551615u;
  m.created_at = -9223372036854775807 - 1;
  EXPECT_EQ(
      m.to_json(),
      R"({"manifest_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","profile_id":"p\"1\\\n",)"
      R"("created_at":-9223372036854775808,"total_uncompressed_bytes":18446744073709551615,)"
      R"("total_compressed_bytes":7,"files":[{"relative_path":"Default/Cookies","size":10,"permissions":420,)"
      R"("modified_at":1700000000,"chunks":[{"hash":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
      R"("offset":0,"uncompressed_size":6,"compressed_size":4},)"
      R"({"hash":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","offset":6,)"
      R"("uncompressed_size":4,"compressed_size":3}]},{"relative_path":"ctl\u0001\u001f)"
      "\x7f/\\b\\f\\r\\t\xF0\x9F\x98\x80"
      R"(","size":0,"permissions":420,"modified_at":0,"chunks":[{"hash":)"
      R"("dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd","offset":0,)"
      R"("uncompressed_size":0,"compressed_size":9}]}]})");
}

// Folders are listed after the files, where older builds skip them; their texts have none.
TEST(Manifest, FoldersFollowTheFilesAndOlderTextsHaveNone) {
  StorageManifest m;
  m.directories = std::vector<DirEntry>{{"Default", 0700, std::nullopt}, {"bad\xFF", 0755, std::nullopt}};
  m.directories->at(1).set_path("bad\xFF");
  const std::string json = m.to_json();
  EXPECT_EQ(json,
            R"({"manifest_id":"","profile_id":"","created_at":0,"total_uncompressed_bytes":0,)"
            R"("total_compressed_bytes":0,"files":[],"directories":[{"relative_path":"Default","permissions":448},)"
            R"({"relative_path":"bad)"
            "\xEF\xBF\xBD"
            R"(","permissions":493,"path_hex":"626164ff"}]})");
  auto back = StorageManifest::from_json(json);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(back->directories->at(1).path_bytes(), "bad\xFF");
  auto older = StorageManifest::from_json(StorageManifest{}.to_json());
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->directories);
}

TEST(Manifest, ReaderAcceptsOtherKeyOrderUnknownKeysAndWhitespace) {
  std::string text = R"( { "files" : [ { "chunks":[{"compressed_size":3,"extra":[1,2.5,{"x":null}],
      "uncompressed_size":4,"offset":0,"hash":"h"}], "modified_at":1, "permissions":420, "size":4,
      "relative_path":"a" } ], "total_compressed_bytes":3, "old_field":true, "total_uncompressed_bytes":4,
      "created_at":9, "profile_id":"p", "manifest_id":"m" } )";
  auto m = StorageManifest::from_json(text);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->files.at(0).chunks.at(0).hash, "h");
  EXPECT_EQ(m->created_at, 9);
}

TEST(Manifest, ReaderRefusals) {
  const std::string good_chunk = R"({"hash":"h","offset":0,"uncompressed_size":1,"compressed_size":1})";
  auto with_chunk = [](const std::string& chunk) {
    return R"({"manifest_id":"m","profile_id":"p","created_at":0,"total_uncompressed_bytes":0,)"
           R"("total_compressed_bytes":0,"files":[{"relative_path":"a","size":1,"permissions":420,)"
           R"("modified_at":0,"chunks":[)" +
           chunk + "]}]}";
  };
  struct Case {
    std::string text;
    std::string message_start;
  } cases[] = {
      {R"({"manifest_id":"m","profile_id":"p","created_at":0,"total_uncompressed_bytes":0,"total_compressed_bytes":0})",
       "missing field `files`"},
      {R"({"manifest_id":"m","manifest_id":"n"})", "duplicate field `manifest_id`"},
      {with_chunk(R"({"hash":"h","offset":0,"uncompressed_size":4294967296,"compressed_size":1})"), "invalid value"},
      {with_chunk(R"({"hash":"h","offset":-1,"uncompressed_size":1,"compressed_size":1})"), "invalid value"},
      {with_chunk(R"({"hash":"h","offset":1.0,"uncompressed_size":1,"compressed_size":1})"), "invalid type"},
      {with_chunk(R"({"hash":"h","offset":1e3,"uncompressed_size":1,"compressed_size":1})"), "invalid type"},
      {with_chunk(good_chunk) + " {}", "trailing characters"},
      {with_chunk(R"({"hash":"\ud800","offset":0,"uncompressed_size":1,"compressed_size":1})"),
       "unexpected end of hex escape"},
      {"[", "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = StorageManifest::from_json(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StorageError::Kind::Serialization);
    EXPECT_EQ(r.error().text.rfind(c.message_start, 0), 0u) << r.error().text;
  }
  ASSERT_TRUE(StorageManifest::from_json(with_chunk(good_chunk)));
  std::string bad_utf8 = with_chunk(good_chunk);
  bad_utf8.replace(bad_utf8.find("\"a\""), 3, "\"\xFF\"");
  EXPECT_FALSE(StorageManifest::from_json(bytes_of(bad_utf8)));
}

TEST(Manifest, HashCollectorReadsOnlyWhatItNeeds) {
  struct Case {
    std::string text;
    std::vector<std::string> hashes;  // empty with ok=false means refused
    bool ok;
    std::string message = {};
  } cases[] = {
      {R"({"files":[{"chunks":[{"hash":"a","junk":1},{"hash":"b"}]},{"chunks":[{"hash":"a"}]}],"x":[]})",
       {"a", "b"},
       true},
      {R"({})", {}, true},
      {R"({"files":[{}, []]})", {}, true},
      {R"({"files":[{"chunks":[{"offset":1}]}]})", {}, false, "missing field `hash`"},
      {R"({"files":[{"chunks":[[]]}]})",
       {},
       false,
       "invalid length 0, expected struct ManifestChunkHash with 1 element"},
      {R"({"files":[{"chunks":[["z"]]}]})", {"z"}, true},
      {R"({"files":[],"files":[]})", {}, false, "duplicate field `files`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HashSet set;
    auto r = collect_manifest_hashes(bytes_of(c.text), set);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().text.rfind(c.message, 0), 0u) << r.error().text;
      continue;
    }
    EXPECT_EQ(set, HashSet(c.hashes.begin(), c.hashes.end()));
  }
}

TEST(Codec, DamagedBlobIsAZstdError) {
  std::string json = sample().to_json();
  auto blob = compress_manifest(bytes_of(json));
  ASSERT_TRUE(blob);
  for (std::size_t at : {blob->size() - 2, blob->size() / 2, std::size_t{0}}) {
    SCOPED_TRACE(at);
    auto damaged = *blob;
    damaged[at] ^= 0x40;
    auto r = decompress_blob(damaged);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StorageError::Kind::Zstd);
  }
  auto truncated = *blob;
  truncated.resize(truncated.size() - 3);
  EXPECT_FALSE(decompress_blob(truncated));
}

TEST(CasError, DisplayTexts) {
  EXPECT_EQ(StorageError::checksum_mismatch("h", "e", "a").display(),
            "Checksum mismatch for chunk h: expected e, got a");
  EXPECT_EQ(StorageError::make(StorageError::Kind::SnapshotNotFound, "No active snapshot for profile x").display(),
            "Snapshot not found: No active snapshot for profile x");
  EXPECT_EQ(StorageError::invalid_path("").display(), "Invalid path or directory: ");
}

}  // namespace
}  // namespace brindlecrest::storage::cas
