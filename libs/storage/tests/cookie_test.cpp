#include <gtest/gtest.h>

#include "storage/cookie_store.hpp"
#include "test_db.hpp"

namespace brindlecrest::storage {
namespace {

using testing::LogCapture;
using testing::TestDb;

CookieItem cookie(const std::string& name, const std::string& value, const std::string& domain = "a.com",
                  const std::string& path = "/") {
  return CookieItem{name, value, domain, path, 1.5e9, true, false, "Strict"};
}

TEST(Cookies, UpsertKeysOnNameDomainAndPathAndDeletesNothing) {
  TestDb t;
  ASSERT_TRUE(t.cookies.upsert_profile_cookies("p", {CookieItem{"a", "1", "a.com", "", -1.0, false, false, ""}}));
  ASSERT_TRUE(
      t.cookies.upsert_profile_cookies("p", {cookie("b", "2"), cookie("b", "3"), cookie("b", "4", "a.com", "/x")}));
  auto all = *t.cookies.list_cookies("p");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (CookieItem{"a", "1", "a.com", "/", -1.0, false, false, "Lax"}));
  EXPECT_EQ(all[1].value, "3");  // the later of two equal keys wins
  EXPECT_EQ(all[2].path, "/x");

  ASSERT_TRUE(t.cookies.upsert_profile_cookies("p", {cookie("s", "v", "sub.a.com"), cookie("d", "v", ".a.com")}));
  EXPECT_EQ(t.cookies.list_cookies("p", "a.com")->size(), 3u);
  EXPECT_EQ(t.cookies.list_cookies("p", "")->size(), 0u);
  ASSERT_TRUE(t.cookies.delete_cookies("p"));
  ASSERT_TRUE(t.cookies.delete_cookies("p"));
  EXPECT_TRUE(t.cookies.list_cookies("p")->empty());
}

TEST(Cookies, BatchesOfFiftyRollBackTogether) {
  TestDb t;
  std::vector<CookieItem> many;
  for (int i = 0; i < 51; ++i) many.push_back(cookie("c" + std::to_string(i), "v"));
  ASSERT_TRUE(t.cookies.upsert_profile_cookies("p", many));
  EXPECT_EQ(t.cookies.list_cookies("p")->size(), 51u);

  t.exec(
      "CREATE TRIGGER refuse_late BEFORE INSERT ON profile_cookies WHEN NEW.name = 'late'"
      " BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  std::vector<CookieItem> failing;
  for (int i = 0; i < 50; ++i) failing.push_back(cookie("n" + std::to_string(i), "v"));
  failing.push_back(cookie("late", "v"));
  auto r = t.cookies.upsert_profile_cookies("q", failing);
  ASSERT_FALSE(r);
  EXPECT_TRUE(t.cookies.list_cookies("q")->empty());

  // Across profiles in one call: the first entry is rolled back with the failing second one.
  DatabaseCookieStore store(t.db);
  auto batch = store.upsert_cookies({{"x", {cookie("ok", "v")}}, {"y", {cookie("late", "v")}}});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().display(), "Database error: injected");
  EXPECT_TRUE(t.cookies.list_cookies("x")->empty());
}

TEST(Cookies, ChangeDeletesByKeyAndUpsertsInOneTransaction) {
  TestDb t;
  ASSERT_TRUE(t.cookies.upsert_profile_cookies(
      "p", {cookie("a", "1"), cookie("a", "1", "a.com", "/x"), cookie("b", "1"), cookie("c", "1")}));
  ASSERT_TRUE(t.cookies.upsert_profile_cookies("q", {cookie("a", "1")}));
  // By name, domain and path: the same name on another path, or of another profile, stays.
  ASSERT_TRUE(t.cookies.change_profile_cookies("p", {cookie("b", "2"), cookie("d", "1")},
                                               {cookie("a", "ignored"), cookie("c", "", "a.com", ""),
                                                cookie("never", "stored")}));
  std::vector<std::string> left;
  auto listed = t.cookies.list_cookies("p");
  ASSERT_TRUE(listed) << listed.error().display();
  for (const auto& c : *listed) left.push_back(c.name + c.path + "=" + c.value);
  EXPECT_EQ(left, (std::vector<std::string>{"b/=2", "d/=1", "a/x=1"}));  // by domain, path, name
  EXPECT_EQ(t.cookies.list_cookies("q")->size(), 1u);

  t.exec(
      "CREATE TRIGGER refuse_late BEFORE INSERT ON profile_cookies WHEN NEW.name = 'late'"
      " BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  ASSERT_FALSE(t.cookies.change_profile_cookies("p", {cookie("late", "v")}, {cookie("d", "1")}));
  EXPECT_EQ(t.cookies.list_cookies("p")->size(), 3u) << "the deletion went without the upsert";
}

TEST(Cookies, EmptyBatchTakesNoConnection) {
  brindlecrest::testing::TempDir dir;
  auto db = Database::from_pool(
      ConnectionPool::create((dir / "a.db").string(), 1, std::chrono::milliseconds(10), &Database::apply_pragmas));
  auto held = db.connection();
  ASSERT_TRUE(held);
  CookieRepository cookies(db);
  EXPECT_TRUE(cookies.upsert_cookies({}));
  auto busy = cookies.upsert_cookies({{"p", {}}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, StorageError::Kind::Pool);
}

TEST(Cookies, JsonArrayReaderRequiresEveryKey) {
  auto ok = CookieItem::list_from_json(
      R"([{"name":"n","value":"v","domain":"d","path":"/","expires":5,"http_only":true,"secure":false,"same_site":"Lax","x":1}])");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ((*ok)[0].expires, 5.0);
  auto missing = CookieItem::list_from_json(
      R"([{"name":"n","value":"v","domain":"d","path":"/","expires":5,"http_only":true,"same_site":"Lax"}])");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "missing field `secure`");
  // Neither a bare object nor a cookie in array form is the stored list.
  for (
      const char* wrong :
      {R"({"name":"n"})", R"([["n","v","d","/",5,true,false,"Lax"]])",
       R"([{"name":"n","value":"v","domain":"d","path":"/","expires":"5","http_only":true,"secure":false,"same_site":"Lax"}])"}) {
    SCOPED_TRACE(wrong);
    auto r = CookieItem::list_from_json(wrong);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind("invalid type: ", 0), 0u) << r.error().display();
  }
}

TEST(SessionStates, SaveAndLoadWithCookiesAndTolerantMaps) {
  testing::ManualClock clock;
  TestDb t{clock.clock()};
  ASSERT_TRUE(t.cookies.upsert_profile_cookies("p", {cookie("old", "v")}));
  DatabaseSessionStateStore store(t.db);
  SessionState s{"p", {}, {{"k", "v"}}, {{"db", "x"}}, 0};
  ASSERT_TRUE(store.save_session_state(s));
  auto back = store.load_session_state("p");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->updated_at, clock.now->seconds);
  EXPECT_EQ(back->local_storage, s.local_storage);
  EXPECT_EQ(back->indexed_db, s.indexed_db);
  ASSERT_EQ(back->cookies.size(), 1u);  // stored cookies stay when the state carries none

  s.updated_at = 42;
  s.cookies = {cookie("new", "v")};
  ASSERT_TRUE(store.save_session_state(s));
  EXPECT_EQ(store.load_session_state("p")->updated_at, 42);
  EXPECT_EQ(store.load_session_state("p")->cookies.size(), 2u);
  EXPECT_EQ(t.cookies.list_session_state_times()->at("p"), 42);

  t.exec("UPDATE profile_session_states SET local_storage_json = '[]', indexed_db_json = '{\"a\":1}'");
  LogCapture logs;
  auto tolerant = *t.cookies.load_session_state("p");
  EXPECT_TRUE(tolerant.local_storage.empty());
  EXPECT_TRUE(tolerant.indexed_db.empty());
  ASSERT_EQ(logs.warnings().size(), 2u);
  EXPECT_EQ(logs.warnings()[0].message.rfind("Failed to parse local_storage JSON for profile p: ", 0), 0u);

  auto missing = store.load_session_state("ghost");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Profile not found: Session state not found for profile ghost");
}

}  // namespace
}  // namespace brindlecrest::storage
