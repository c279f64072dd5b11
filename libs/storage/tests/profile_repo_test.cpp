#include <gtest/gtest.h>

#include "storage/database.hpp"
#include "test_db.hpp"

namespace brindlecrest::storage {
namespace {

using testing::LogCapture;
using testing::TestDb;

ProfileRecord profile(const std::string& id, std::int64_t created = 100) {
  ProfileRecord r;
  r.id = id;
  r.name = "Name " + id;
  r.created_at = created;
  r.updated_at = created;
  return r;
}

FingerprintConfig fingerprint() {
  FingerprintConfig f;
  f.user_agent = "UA";
  f.os_platform = "Win32";
  f.screen_width = 1920;
  f.screen_height = 1080;
  f.device_scale_factor = 1;
  f.timezone_id = "UTC";
  f.languages = {"en"};
  return f;
}

ProxyConfig proxy(const std::string& host, const std::string& password = "") {
  ProxyConfig p;
  p.host = host;
  p.port = 8080;
  p.username = "u";
  p.password = password;
  return p;
}

void set_column(TestDb& t, const std::string& id, const std::string& column, const std::string& value) {
  auto conn = t.db.connection();
  ASSERT_TRUE(conn);
  auto stmt = (*conn)->prepare("UPDATE profiles SET " + column + " = ?1 WHERE id = ?2");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(execute_with(*stmt, value, id));
}

std::string column(TestDb& t, const std::string& id, const std::string& name) {
  return t.text("SELECT " + name + " FROM profiles WHERE id = '" + id + "'");
}

TEST(ProfileRepository, SavesAndReadsBackWithSealedPassword) {
  TestDb t;
  auto r = profile("p1");
  r.group_id = "g";
  r.fingerprint = fingerprint();
  r.proxy = proxy("h", "secret");
  r.custom_fields = {{"email", "a@b.c"}};
  r.tags = {"work", "vip"};
  r.start_url = "https://example.com";
  ASSERT_TRUE(t.profiles.save_profile(r));
  auto stored_proxy = column(t, "p1", "proxy_json");
  EXPECT_EQ(stored_proxy.find("secret"), std::string::npos) << stored_proxy;
  EXPECT_NE(stored_proxy.find("\"password\":\"enc:v1:"), std::string::npos);
  auto back = t.profiles.get_profile("p1");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, r);

  auto missing = t.profiles.get_profile("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Profile not found: nope");

  // Saving again keeps the first created_at.
  auto again = r;
  again.created_at = 999;
  again.updated_at = 500;
  ASSERT_TRUE(t.profiles.save_profile(again));
  EXPECT_EQ(t.profiles.get_profile("p1")->created_at, 100);
  EXPECT_EQ(t.profiles.get_profile("p1")->updated_at, 500);
}

TEST(ProfileRepository, ProfileWithoutFingerprintOrProxyStoresNull) {
  TestDb t;
  ASSERT_TRUE(t.profiles.save_profile(profile("p")));
  EXPECT_EQ(column(t, "p", "fingerprint_json"), "null");
  EXPECT_EQ(column(t, "p", "proxy_json"), "null");
  auto value = t.profiles.get_profile("p")->serialize();
  EXPECT_TRUE(value["fingerprint"].is_null());
  EXPECT_TRUE(value["proxy"].is_null());
}

TEST(ProfileRepository, SerializedForAssistantsMasksTheProxyPassword) {
  auto r = profile("p");
  r.proxy = proxy("h", "secret");
  auto value = r.serialize();
  EXPECT_EQ(value["proxy"].get_string("password"), std::optional<std::string_view>("********"));
  EXPECT_EQ(value["proxy"].get_string("host"), std::optional<std::string_view>("h"));
  r.proxy->password.clear();
  EXPECT_EQ(r.serialize()["proxy"].get_string("password"), std::optional<std::string_view>(""));
}

// Each stored text, the value read from it, whether a warning is logged, and that saving the
// record as read leaves the column byte for byte.
TEST(ProfileRepository, UnreadableColumnsFallBackAndSurviveAnUnchangedSave) {
  struct Case {
    const char* name;
    std::string column;
    std::string stored;
    bool warns;
    bool preserved;  // written back unchanged by a save of the record as read
  } cases[] = {
      {"fingerprint {}", "fingerprint_json", "{}", false, false},
      {"fingerprint blanks", "fingerprint_json", "   ", false, false},
      {"fingerprint leading blank", "fingerprint_json", " {}", true, true},
      {"fingerprint fraction", "fingerprint_json",
       R"({"user_agent":"","os_platform":"","screen_width":1,"screen_height":1,"device_scale_factor":1.5,"hardware_concurrency":1,"device_memory_gb":1,"webgl_vendor":"","webgl_renderer":"","audio_seed":"","webrtc_policy":"","timezone_id":"UTC","locale":"","languages":[],"do_not_track":false})",
       true, true},
      {"proxy not json", "proxy_json", "not json", true, true},
      {"custom fields with number", "custom_fields_json", R"({"a":1})", true, true},
      {"tags with numbers", "tags_json", "[1,2]", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDb t;
    ASSERT_TRUE(t.profiles.save_profile(profile("p")));
    set_column(t, "p", c.column, c.stored);
    LogCapture logs;
    auto read = t.profiles.get_profile("p");
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(logs.warnings().size(), c.warns ? 1u : 0u);
    if (c.column == "fingerprint_json" && c.warns) {
      EXPECT_TRUE(read->fingerprint->is_unreadable());
    }
    if (c.column == "proxy_json") {
      ASSERT_TRUE(read->proxy);
      EXPECT_EQ(read->proxy->host, "");
      EXPECT_EQ(read->proxy->port, 0u);
      EXPECT_NE(logs.warnings()[0].message.find("; profile will refuse to launch until its proxy is re-entered"),
                std::string::npos);
    }
    logs.clear();
    ASSERT_TRUE(t.profiles.save_profile(*read));
    if (c.preserved) {
      EXPECT_EQ(column(t, "p", c.column), c.stored);
      ASSERT_EQ(logs.warnings().size(), 1u);
      EXPECT_EQ(logs.warnings()[0].message, "Preserving stored profile field that this build cannot read");
      EXPECT_EQ(logs.warnings()[0].field("field"), c.column);
    }
  }
}

TEST(ProfileRepository, NewValuesReplaceUnreadableOnes) {
  TestDb t;
  ASSERT_TRUE(t.profiles.save_profile(profile("p")));
  set_column(t, "p", "fingerprint_json", "garbage");
  set_column(t, "p", "custom_fields_json", R"({"a":1})");
  set_column(t, "p", "proxy_json", "garbage");
  auto read = *t.profiles.get_profile("p");
  read.fingerprint = fingerprint();
  read.custom_fields = {{"k", "v"}};
  read.proxy = proxy("newhost");
  ASSERT_TRUE(t.profiles.save_profile(read));
  auto back = *t.profiles.get_profile("p");
  EXPECT_EQ(back.fingerprint, fingerprint());
  EXPECT_EQ(back.custom_fields, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(back.proxy->host, "newhost");
}

TEST(ProfileRepository, UnknownFingerprintKeysSurviveASave) {
  TestDb t;
  auto r = profile("p");
  r.fingerprint = fingerprint();
  ASSERT_TRUE(t.profiles.save_profile(r));
  std::string text = column(t, "p", "fingerprint_json");
  text.pop_back();
  text += R"(,"canvas_noise":{"seed":7}})";
  set_column(t, "p", "fingerprint_json", text);
  auto read = *t.profiles.get_profile("p");
  read.fingerprint->screen_width = 1280;  // an edit of a known field
  ASSERT_TRUE(t.profiles.save_profile(read));
  std::string after = column(t, "p", "fingerprint_json");
  EXPECT_NE(after.find(R"("canvas_noise":{"seed":7})"), std::string::npos) << after;
  EXPECT_EQ(t.profiles.get_profile("p")->fingerprint->screen_width, 1280u);
}

TEST(ProfileRepository, UnopenablePasswordSurvivesUnlessTheUserChangesTheProxy) {
  const std::string foreign = testing::foreign_sealed("pw");
  struct Case {
    const char* name;
    void (*edit)(ProxyConfig&);
    bool keeps_sealed;
  } cases[] = {
      {"unchanged", [](ProxyConfig&) {}, true},
      {"other host", [](ProxyConfig& p) { p.host = "other"; }, false},
      {"other port", [](ProxyConfig& p) { p.port = 1; }, false},
      {"other user", [](ProxyConfig& p) { p.username = "x"; }, false},
      {"new password", [](ProxyConfig& p) { p.password = "fresh"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDb t;
    auto r = profile("p");
    r.proxy = proxy("h");
    r.proxy->password = foreign;  // already sealed: stored as it is
    ASSERT_TRUE(t.profiles.save_profile(r));
    LogCapture logs;
    auto read = *t.profiles.get_profile("p");
    EXPECT_EQ(read.proxy->password, "");
    c.edit(*read.proxy);
    ASSERT_TRUE(t.profiles.save_profile(read));
    auto stored = *ProxyConfig::from_json(column(t, "p", "proxy_json"));
    if (c.keeps_sealed) {
      EXPECT_EQ(stored.password, foreign);
    } else {
      EXPECT_NE(stored.password, foreign);
      EXPECT_EQ(t.profiles.get_profile("p")->proxy->password, read.proxy->password);
    }
  }
}

TEST(ProfileRepository, BatchSaveIsAllOrNothingAcrossBatches) {
  TestDb t;
  std::vector<ProfileRecord> records;
  for (int i = 0; i < 120; ++i) records.push_back(profile("p" + std::to_string(i), 100 + i));
  ASSERT_TRUE(t.profiles.save_profiles(records));
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM profiles"), 120);

  // A failure injected into the third batch (records 100 to 119) leaves all 120 as they were.
  t.exec(
      "CREATE TRIGGER refuse_p110 BEFORE UPDATE ON profiles WHEN NEW.id = 'p110'"
      " BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  for (auto& r : records) r.name = "renamed";
  auto r = t.profiles.save_profiles(records);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Database error: injected");
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM profiles WHERE name = 'renamed'"), 0);

  // A sealing failure fails the call the same way.
  records[5].proxy = proxy("h", "refuse-me");
  auto sealing = t.profiles.save_profiles(records);
  ASSERT_FALSE(sealing);
  EXPECT_EQ(sealing.error().kind, StorageError::Kind::Secret);
  ASSERT_TRUE(t.profiles.save_profiles({}));
}

TEST(ProfileRepository, ProfilesAndTheirCookiesAreStoredTogetherOrNotAtAll) {
  TestDb t;
  CookieItem c;
  c.name = "sid";
  c.value = "v";
  c.domain = ".example.com";
  ASSERT_TRUE(t.profiles.save_profiles({profile("a"), profile("b")}, {{"a", {c}}}));
  EXPECT_EQ(t.cookies.list_cookies("a")->size(), 1u);
  EXPECT_TRUE(t.cookies.list_cookies("b")->empty());

  // A cookie that cannot be stored takes the new profile with it.
  t.exec(
      "CREATE TRIGGER refuse_cookie BEFORE INSERT ON profile_cookies WHEN NEW.name = 'bad'"
      " BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  c.name = "bad";
  auto r = t.profiles.save_profiles({profile("c")}, {{"c", {c}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Database error: injected");
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM profiles WHERE id = 'c'"), 0);
}

TEST(ProfileRepository, ReadsListsSetsAndDeletes) {
  TestDb t;
  ASSERT_TRUE(t.profiles.save_profiles({profile("old", 100), profile("new", 200)}));
  auto all = *t.profiles.list_profiles();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "new");

  std::vector<std::string> ids;
  for (int i = 0; i < 1200; ++i) ids.push_back("missing" + std::to_string(i));
  ids[700] = "old";
  ids[1100] = "new";
  EXPECT_EQ(t.profiles.get_profiles_by_ids(ids)->size(), 2u);
  EXPECT_TRUE(t.profiles.get_profiles_by_ids({})->empty());

  t.exec(R"sql(
    INSERT INTO profile_cookies (profile_id, name, domain, value, updated_at) VALUES ('old', 'a', 'd', 'v', 1);
    INSERT INTO profile_session_states (profile_id, updated_at) VALUES ('old', 1);
    INSERT INTO profile_leases VALUES ('old', 'r', 1, 't', 't');
    INSERT INTO snapshots (snapshot_id, profile_id, manifest_id, total_uncompressed_bytes, total_compressed_bytes, created_at)
      VALUES ('s', 'old', 'm', 0, 0, 1);
    INSERT INTO snapshot_manifests VALUES ('s', x'00');
  )sql");
  EXPECT_EQ(*t.profiles.delete_profiles({"old", "new", "ghost"}), 2u);
  for (const char* table :
       {"profiles", "profile_cookies", "profile_session_states", "profile_leases", "snapshots", "snapshot_manifests"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(t.integer(std::string("SELECT COUNT(*) FROM ") + table), 0);
  }
  EXPECT_EQ(*t.profiles.delete_profiles({}), 0u);
}

TEST(ProfileRepository, PageQueryFiltersSortsAndCounts) {
  TestDb t;
  std::vector<ProfileRecord> rs;
  const char* names[] = {"alpha", "Beta", "gamma 100%", "delta"};
  for (int i = 0; i < 4; ++i) {
    auto r = profile("id" + std::to_string(i), 10 * i);
    r.name = names[i];
    r.updated_at = 100 - i;
    r.group_id = i % 2 ? "odd" : "even";
    r.tags = i == 3 ? std::vector<std::string>{"homework"} : std::vector<std::string>{"play"};
    rs.push_back(r);
  }
  ASSERT_TRUE(t.profiles.save_profiles(rs));
  auto ids = [](const ProfilePage& p) {
    std::string out;
    for (const auto& r : p.items) out += r.id + ",";
    return out;
  };
  struct Case {
    const char* name;
    ProfileListQuery q;
    std::string items;
    std::int64_t total;
  } cases[] = {
      {"default updated desc", {}, "id0,id1,id2,id3,", 4},
      {"Name with a capital sorts by updated_at", {.sort_by = "Name", .descending = false}, "id3,id2,id1,id0,", 4},
      {"name asc compares bytes", {.sort_by = "name", .descending = false}, "id1,id0,id3,id2,", 4},
      {"group", {.group_id = "odd"}, "id1,id3,", 2},
      {"empty search is no filter", {.search = ""}, "id0,id1,id2,id3,", 4},
      {"percent is text, not a wildcard", {.search = "0%"}, "id2,", 1},
      {"no wildcard between two letters", {.search = "a%a"}, "", 0},
      {"underscore is text", {.search = "_"}, "", 0},
      {"tag substring", {.tag = "work"}, "id3,", 1},
      {"search finds a tag", {.search = "homew"}, "id3,", 1},
      {"search finds a group", {.search = "odd"}, "id1,id3,", 2},
      {"search reads no tag out of the column's JSON text", {.search = "[\""}, "", 0},
      {"only these ids", {.only_ids = std::vector<std::string>{"id3", "id1", "gone"}}, "id1,id3,", 2},
      {"no ids at all", {.only_ids = std::vector<std::string>{}}, "", 0},
      {"all but these", {.group_id = "even", .except_ids = {"id0"}}, "id2,", 1},
      {"limit and offset", {.limit = 2, .offset = 1}, "id1,id2,", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = t.profiles.query_profiles(c.q);
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_EQ(ids(*page), c.items);
    EXPECT_EQ(page->total, c.total);
  }
}

// The fleet counts every stored profile and names every group, whatever a page holds; a
// proxy column that does not read, or names no host, is no proxy.
TEST(ProfileRepository, FleetCountsEveryProfileAndNamesEveryGroup) {
  TestDb t;
  auto empty = t.profiles.fleet();
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(empty->total, 0);
  EXPECT_EQ(empty->with_proxy, 0);
  EXPECT_TRUE(empty->groups.empty());
  std::vector<ProfileRecord> rs;
  for (int i = 0; i < 6; ++i) {
    auto r = profile("f" + std::to_string(i));
    r.group_id = i < 3 ? "Crowd" : i == 3 ? "Rare" : i == 4 ? "  " : "";
    if (i % 2 == 0) r.proxy = proxy(i == 4 ? " " : "h" + std::to_string(i), "pw");
    rs.push_back(r);
  }
  ASSERT_TRUE(t.profiles.save_profiles(rs));
  set_column(t, "f2", "proxy_json", "{not json");
  auto fleet = t.profiles.fleet();
  ASSERT_TRUE(fleet) << fleet.error().display();
  EXPECT_EQ(fleet->total, 6);
  EXPECT_EQ(fleet->with_proxy, 1);  // f0; f2's column does not read, f4's host is blank
  EXPECT_EQ(fleet->groups, (std::vector<std::string>{"Crowd", "Rare"}));
}

TEST(ProfileRepository, NameCheckTrimsAndIgnoresAsciiCase) {
  TestDb t;
  auto r = profile("a");
  r.name = "Alice";
  auto b = profile("b");
  b.name = " Bob";
  ASSERT_TRUE(t.profiles.save_profiles({r, b}));
  EXPECT_TRUE(*t.profiles.profile_name_taken("  alice "));
  EXPECT_FALSE(*t.profiles.profile_name_taken("   "));
  EXPECT_FALSE(*t.profiles.profile_name_taken("Alice", "a"));
  EXPECT_TRUE(*t.profiles.profile_name_taken("Alice", "b"));
  EXPECT_FALSE(*t.profiles.profile_name_taken("Bob"));
}

TEST(ProfileRepository, StaleSnapshotPointerDoesNotOverwriteTheActiveOne) {
  TestDb t;
  ASSERT_TRUE(t.profiles.save_profile(profile("p")));
  auto stale = *t.profiles.get_profile("p");
  // Snapshot creation moves the pointer on directly.
  t.exec(R"sql(
    INSERT INTO snapshots (snapshot_id, profile_id, manifest_id, total_uncompressed_bytes, total_compressed_bytes, created_at)
      VALUES ('s1', 'p', 'm', 0, 0, 1);
    UPDATE profiles SET active_snapshot_id = 's1' WHERE id = 'p';
  )sql");
  stale.name = "renamed";
  ASSERT_TRUE(t.profiles.save_profile(stale));
  EXPECT_EQ(column(t, "p", "active_snapshot_id"), "s1");
  EXPECT_EQ(column(t, "p", "name"), "renamed");
}

}  // namespace
}  // namespace brindlecrest::storage
