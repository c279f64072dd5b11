/*
 * Exercises the saved-proxy repository and the endpoint key that gives two configs the same
 * identity. The repository tests build configs with endpoint(), send them through t.proxies or
 * t.profiles, and read the result back as values or error text. Raw SQL through t.exec and t.text
 * goes around the repository, either to plant rows it would not write itself or to see what a
 * column really holds. A host's outer blanks and letter case do not count towards identity, and
 * that rule decides which inserts are skipped, which updates conflict and how profiles are
 * counted.
 */
#include <gtest/gtest.h>

#include "storage/database.hpp"
#include "test_db.hpp"

namespace brindlecrest::storage {
namespace {

using testing::TestDb;

// The scheme and username are fixed, so two results name different endpoints only when the host or
// port differs. A different password still means the same endpoint.
ProxyConfig endpoint(const std::string& host, std::uint32_t port = 1080, const std::string& password = "pw") {
  ProxyConfig p;
  p.scheme = proto::kProxySocks5;
  p.host = host;
  p.port = port;
  p.username = "user";
  p.password = password;
  return p;
}

TEST(SavedProxies, InsertSkipsRepeatedEndpointsAndSealsPasswords) {
  TestDb t;
  // Row b trims and lowercases to the host of row a, so it is skipped against a row of its own
  // call: a and c go in, and one is skipped.
  auto r = t.proxies.insert_saved_proxies({{"a", endpoint("Proxy.Example"), "  first  "},
                                           {"b", endpoint(" proxy.example "), "dup in call"},
                                           {"c", endpoint("other"), ""}},
                                          100);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->inserted.size(), 2u);
  EXPECT_EQ(r->skipped, 1u);
  EXPECT_EQ(r->inserted[0].label, "first");
  // The needle includes the quotes, so it looks for pw as a whole JSON string in the raw column.
  // The getter on the next line must still give the plain password back.
  EXPECT_EQ(t.text("SELECT proxy_json FROM saved_proxies WHERE id = 'a'").find("\"pw\""), std::string::npos);
  EXPECT_EQ(t.proxies.get_saved_proxy("a")->value().proxy.password, "pw");

  // Here the repeat is of a row stored by an earlier call. A call that inserts nothing still
  // succeeds and reports the skip.
  auto again = *t.proxies.insert_saved_proxies({{"d", endpoint("PROXY.example"), ""}}, 101);
  EXPECT_TRUE(again.inserted.empty());
  EXPECT_EQ(again.skipped, 1u);
  // An unknown id is a successful read of an empty optional, not an error.
  EXPECT_FALSE(t.proxies.get_saved_proxy("ghost")->has_value());

  // Same second: reverse insertion order.
  auto list = *t.proxies.list_saved_proxies();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "c");
}

// The password is not part of the endpoint key, yet changing it must clear the test result as a
// changed port does, because the result was obtained with the old password.
TEST(SavedProxies, UpdateKeepsTheTestResultOnlyForTheSameEndpointAndPassword) {
  struct Case {
    const char* name;
    ProxyConfig proxy;
    bool keeps_test;
  } cases[] = {
      {"label only", endpoint("h"), true},
      {"host letter case and blanks", endpoint(" H "), true},
      {"port", endpoint("h", 1), false},
      {"host", endpoint("h2"), false},
      {"password", endpoint("h", 1080, "new"), false},
  };
  // A new database for each case keeps one update from changing the starting row of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDb t;
    ASSERT_TRUE(t.proxies.insert_saved_proxies({{"a", endpoint("h"), "x"}}, 100));
    // A result for an id that is not stored must not fail the call or hold back the result for a.
    ASSERT_TRUE(t.proxies.record_proxy_tests({{"a", "{\"ok\":true}"}, {"ghost", "{}"}}, 150));
    auto updated = t.proxies.update_saved_proxy("a", c.proxy, "new label", 200);
    ASSERT_TRUE(updated) << updated.error().display();
    auto stored = t.proxies.get_saved_proxy("a")->value();
    // For " H " the endpoint is still h, so the result from time 150 stays. For port 1 it is reset
    // to an empty text and time 0.
    EXPECT_EQ(stored.last_test_json, c.keeps_test ? "{\"ok\":true}" : "");
    EXPECT_EQ(stored.last_tested_at, c.keeps_test ? 150 : 0);
    EXPECT_EQ(stored.created_at, 100);
    EXPECT_EQ(stored.updated_at, 200);
    EXPECT_EQ(stored.label, "new label");
  }
}

TEST(SavedProxies, UpdateErrorsAndUnopenablePassword) {
  TestDb t;
  ASSERT_TRUE(t.proxies.insert_saved_proxies({{"a", endpoint("ha"), ""}, {"b", endpoint("hb"), ""}}, 100));
  auto conflict = t.proxies.update_saved_proxy("a", endpoint("hb"), "", 200);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().display(), "Another saved proxy (b) already uses this endpoint");
  // A row must not conflict with itself, or changing just a label would be refused.
  EXPECT_TRUE(t.proxies.update_saved_proxy("a", endpoint("ha"), "own endpoint", 200));
  auto missing = t.proxies.update_saved_proxy("zz", endpoint("hz"), "", 200);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Saved proxy not found: zz");

  // A password sealed elsewhere survives an update that carries the empty password it read as.
  std::string foreign = testing::foreign_sealed("pw");
  // The sealed text is put in as the password and written by SQL, so the repository does not seal
  // it a second time.
  auto sealed_elsewhere = endpoint("ha", 1080, foreign);
  t.exec("UPDATE saved_proxies SET proxy_json = '" + sealed_elsewhere.to_json() + "' WHERE id = 'a'");
  auto read = t.proxies.get_saved_proxy("a")->value();
  // A password that cannot be opened reads as empty instead of failing the get, so the caller
  // cannot hand the real one back.
  EXPECT_EQ(read.proxy.password, "");
  ASSERT_TRUE(t.proxies.update_saved_proxy("a", read.proxy, "relabel", 300));
  // from_json leaves the password as stored, so this compares sealed text. Storing the empty
  // password during the relabel would have lost it.
  EXPECT_EQ(ProxyConfig::from_json(t.text("SELECT proxy_json FROM saved_proxies WHERE id = 'a'"))->password, foreign);
}

TEST(SavedProxies, UnreadableRowFailsGetAndListButNotOthers) {
  TestDb t;
  ASSERT_TRUE(t.proxies.insert_saved_proxies({{"a", endpoint("ha"), ""}, {"b", endpoint("hb"), ""}}, 100));
  // An empty object is valid JSON but lacks the required scheme. The list then fails as a whole
  // rather than leaving the row out.
  t.exec("UPDATE saved_proxies SET proxy_json = '{}' WHERE id = 'a'");
  auto get = t.proxies.get_saved_proxy("a");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().display(),
            "Corrupt stored record: saved proxy a has unreadable proxy_json: missing field `scheme`");
  EXPECT_FALSE(t.proxies.list_saved_proxies());
  EXPECT_TRUE(t.proxies.get_saved_proxy("b"));
  // Deletion does not need to read the record, so the corrupt row can still be removed. The count
  // is of rows removed, so ghost adds nothing.
  EXPECT_EQ(*t.proxies.delete_saved_proxies({"a", "b", "ghost"}), 2u);
  EXPECT_EQ(*t.proxies.delete_saved_proxies({}), 0u);
}

TEST(SavedProxies, ProfilesAreCountedPerEndpoint) {
  TestDb t;
  ProfileRecord p1{.id = "1", .name = "1", .proxy = endpoint("h", 1080, "a")};
  ProfileRecord p2{.id = "2", .name = "2", .proxy = endpoint("H", 1080, "b")};
  ProfileRecord p3{.id = "3", .name = "3", .proxy = endpoint("other")};
  ProfileRecord p4{.id = "4", .name = "4"};
  ASSERT_TRUE(t.profiles.save_profiles({p1, p2, p3, p4}));
  // This row's proxy_json is cut off mid-string. Like profile 4, which has no proxy, it is left
  // out of the counts without failing them.
  t.exec(
      "INSERT INTO profiles (id, name, proxy_json, created_at, updated_at) VALUES "
      "('5', '5', '{\"host\":\"broken', 0, 0)");
  auto counts = *t.proxies.count_profiles_by_endpoint();
  // Profiles 1 and 2 differ in host case and password but share the key 2|h|1080|user, which gives
  // 2.
  EXPECT_EQ(counts, (std::map<std::string, std::uint32_t>{{"2|h|1080|user", 2}, {"2|other|1080|user", 1}}));
}

TEST(SavedProxies, EndpointKeyIgnoresPasswordAndDescriptiveFields) {
  ProxyConfig p;
  p.scheme = 2;
  p.host = " PROXY07 ";
  p.port = 1080;
  p.username = "User7 ";
  // Host and username are both trimmed, but only the host is lowercased: "User7 " becomes User7,
  // and user7 further down is a different endpoint.
  EXPECT_EQ(endpoint_key(p), "2|proxy07|1080|User7");
  ProxyConfig q = p;
  q.password = "x";
  q.geo_city = "Paris";
  q.timezone_override = "Europe/Paris";
  EXPECT_EQ(endpoint_key(q), endpoint_key(p));
  q.username = "user7";
  EXPECT_NE(endpoint_key(q), endpoint_key(p));
}

}  // namespace
}  // namespace brindlecrest::storage
