#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "test_db.hpp"

namespace brindlecrest::storage {
namespace {

using testing::TestDb;

ProfileRecord named(const std::string& id, const std::string& name, const std::string& group,
                    std::vector<std::string> tags, std::int64_t updated);

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Every row a list can see, newest first, matched by a plain scan of name, id, group and each
// tag (as its JSON text when it is not a string) holding the text as typed, ASCII letters in
// either case: the reference the list must agree with.
std::string scanned(const TestDb& t, const std::string& search) {
  auto conn = t.db.connection();
  EXPECT_TRUE(conn);
  auto rows = (*conn)->prepare("SELECT id, name, group_id, tags_json FROM profiles ORDER BY updated_at DESC");
  auto tags = (*conn)->prepare(
      "SELECT CAST(value AS TEXT) FROM json_each(CASE WHEN json_valid(?1) THEN ?1 ELSE '[]' END)");
  EXPECT_TRUE(rows && tags);
  const std::string needle = ascii_lower(search);
  const auto holds = [&](const std::string& field) { return ascii_lower(field).find(needle) != std::string::npos; };
  std::string out;
  while (rows->step().value_or(false)) {
    std::vector<std::string> fields;
    for (int i = 0; i < 3; ++i) fields.push_back(rows->column_text(i).value_or(""));
    const std::string tags_json = rows->column_text(3).value_or("");
    EXPECT_TRUE(tags->bind_all(std::string_view(tags_json)));
    while (tags->step().value_or(false)) fields.push_back(tags->column_text(0).value_or(""));
    tags->reset();
    if (std::any_of(fields.begin(), fields.end(), holds)) out += (out.empty() ? "" : ",") + fields[0];
  }
  rows->reset();
  return out;
}

std::string listed(const TestDb& t, const std::string& search, std::int64_t* total = nullptr) {
  auto page = t.profiles.query_profiles({.search = search, .limit = 1000});
  EXPECT_TRUE(page) << page.error().display();
  if (!page) return "<error>";
  std::string out;
  for (const auto& r : page->items) out += (out.empty() ? "" : ",") + r.id;
  if (total) *total = page->total;
  return out;
}

ProfileRecord named(const std::string& id, const std::string& name, const std::string& group,
                    std::vector<std::string> tags, std::int64_t updated) {
  ProfileRecord r;
  r.id = id;
  r.name = name;
  r.group_id = group;
  r.tags = std::move(tags);
  r.created_at = updated;
  r.updated_at = updated;
  return r;
}

void seed(TestDb& t) {
  ASSERT_TRUE(t.profiles.save_profiles({
      named("p-alpha", "Alpha Shop", "Retail EU", {"checkout", "vip"}, 9),
      named("p-beta", "beta shop", "retail us", {"Checkout"}, 8),
      named("p-cafe", "Café Über", "ÉQUIPE", {"naïve"}, 7),
      named("p-quote", "say \"hi\" now", "", {"a\"b"}, 6),
      named("p-pct", "100% done_ok", "g", {}, 5),
      named("p-emoji", "rocket 🚀 launch", "g", {"🚀🚀🚀"}, 4),
  }));
  // Tags written by hand: numbers and nested values read as the scan reads them; a column that
  // does not read matches by no tag.
  t.exec("UPDATE profiles SET tags_json = '[12345, {\"k\":\"nested\"}, null]', updated_at = 3 WHERE id = 'p-pct'");
  t.exec(
      "INSERT INTO profiles (id, name, group_id, tags_json, created_at, updated_at) VALUES "
      "('p-bad', 'Broken Tags', '', '[\"unterminated', 2, 2)");
}

// The kept index changes no match: each search finds exactly the rows a full scan finds, in
// the same order, with the same total.
TEST(ProfileSearch, FindsWhatAFullScanFinds) {
  TestDb t;
  seed(t);
  struct Case {
    const char* search;
    const char* expected;
  } cases[] = {
      {"shop", "p-alpha,p-beta"},
      {"SHOP", "p-alpha,p-beta"},                // ASCII letters in any case
      {"retail", "p-alpha,p-beta"},              // a group
      {"checkout", "p-alpha,p-beta"},            // a tag in either case
      {"p-cafe", "p-cafe"},                      // an id
      {"café", "p-cafe"},
      {"CAFÉ", ""},                              // other letters keep their case, as the scan does
      {"équipe", ""},
      {"ÉQUIPE", "p-cafe"},
      {"naïve", "p-cafe"},
      {"\"hi\"", "p-quote"},                     // quotes are text, not query syntax
      {"a\"b", "p-quote"},
      {"say \"hi", "p-quote"},
      {"AND", ""},                               // nor are the query language's words
      {"NEAR(", ""},
      {"done_ok", "p-pct"},
      {"100%", "p-pct"},                         // the comparison's wildcards are text
      {"%", "p-pct"},
      {"_", "p-pct"},
      {"0%d", ""},
      {"e_o", "p-pct"},
      {"r_c", ""},
      {"2345", "p-pct"},                         // a number among the tags
      {"nested", "p-pct"},                       // a nested value reads as its JSON text
      {"null", ""},
      {"🚀", "p-emoji"},                          // shorter than three characters
      {"t ", "p-emoji"},
      {"🚀🚀🚀", "p-emoji"},
      {"unterminated", ""},                      // tags that do not read
      {"broken", "p-bad"},
      {"out\nvip", ""},                         // tags are matched one by one
      {"no such thing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    std::int64_t total = -1;
    EXPECT_EQ(listed(t, c.search, &total), c.expected);
    EXPECT_EQ(listed(t, c.search), scanned(t, c.search));
    EXPECT_EQ(total, static_cast<std::int64_t>(std::count(c.expected, c.expected + std::strlen(c.expected), ',') +
                                               (*c.expected ? 1 : 0)));
  }
}

// A NUL is a character of the text like the others: searches holding one find what the scan
// finds, through the index or without it.
TEST(ProfileSearch, TextHoldingANulIsSearchedAsTyped) {
  TestDb t;
  seed(t);
  using namespace std::string_literals;
  ASSERT_TRUE(t.profiles.save_profiles({named("p-nul", "nul\0byte"s, "g", {"tag"}, 1)}));
  const std::pair<std::string, const char*> cases[] = {
      {"\0"s, "p-nul"}, {"l\0b"s, "p-nul"}, {"nul\0byte"s, "p-nul"}, {"NUL\0B"s, "p-nul"},
      {"nul\0zz"s, ""},     {"shop\0"s, ""},
  };
  for (const auto& [search, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(search));
    std::int64_t total = -1;
    EXPECT_EQ(listed(t, search, &total), expected);
    EXPECT_EQ(listed(t, search), scanned(t, search));
    EXPECT_EQ(total, *expected ? 1 : 0);
  }
}

// Renames, moves between groups, new tags and deletions reach the index and the kept counts at
// once, whichever statement made them.
TEST(ProfileSearch, FollowsEveryChangeToTheRows) {
  TestDb t;
  seed(t);
  auto renamed = *t.profiles.get_profile("p-alpha");
  renamed.name = "Omega Store";
  renamed.group_id = "Wholesale";
  renamed.tags = {"bulk"};
  ASSERT_TRUE(t.profiles.save_profile(renamed));
  EXPECT_EQ(listed(t, "alpha"), "p-alpha");  // still its id
  EXPECT_EQ(listed(t, "Alpha Shop"), "");
  EXPECT_EQ(listed(t, "omega"), "p-alpha");
  EXPECT_EQ(listed(t, "bulk"), "p-alpha");
  EXPECT_EQ(listed(t, "checkout"), "p-beta");
  t.exec("UPDATE profiles SET name = 'Renamed By Hand' WHERE id = 'p-beta'");
  EXPECT_EQ(listed(t, "by hand"), "p-beta");
  ASSERT_EQ(*t.profiles.delete_profiles({"p-beta", "p-cafe"}), 2u);
  EXPECT_EQ(listed(t, "by hand"), "");
  EXPECT_EQ(listed(t, "café"), "");
  for (const char* s : {"shop", "store", "retail", "g", "🚀", "tags"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(listed(t, s), scanned(t, s));
  }
  auto fleet = t.profiles.fleet();
  ASSERT_TRUE(fleet) << fleet.error().display();
  EXPECT_EQ(fleet->total, 5);
  EXPECT_EQ(fleet->groups, (std::vector<std::string>{"Wholesale", "g"}));
  auto page = t.profiles.query_profiles({.group_id = "g"});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 2);
  page = t.profiles.query_profiles({.group_id = "retail us"});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 0);
  page = t.profiles.query_profiles({.limit = 2});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 5);
  EXPECT_EQ(page->items.size(), 2u);
}

// A file written before the kept rows existed gains them filled from its profiles, and so does
// one whose search rows no longer line up with the profiles.
TEST(ProfileSearch, OlderFileIsFilledOnOpenAndAStaleIndexRebuilt) {
  brindlecrest::testing::TempDir dir;
  const auto path = dir / "old.db";
  {
    auto conn = Connection::open(path.string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(R"sql(
      CREATE TABLE profiles (id TEXT PRIMARY KEY, name TEXT NOT NULL, group_id TEXT NOT NULL DEFAULT '',
                             proxy_json TEXT NOT NULL DEFAULT '{}', tags_json TEXT NOT NULL DEFAULT '[]',
                             created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
      INSERT INTO profiles VALUES ('o1', 'Old One', 'Team', '{"host":"10.0.0.1","port":80}', '["legacy"]', 1, 3);
      INSERT INTO profiles VALUES ('o2', 'Old Two', 'Team', '{"host":"  "}', '[]', 2, 2);
      INSERT INTO profiles VALUES ('o3', 'Third', '', '{not json', '["legacy", "x"]', 3, 1);
    )sql"));
  }
  auto db = Database::for_file(path);
  auto opened = db.init_schema();
  ASSERT_TRUE(opened) << opened.error().display();
  ProfileRepository profiles(db);
  auto ids = [&](const std::string& search) {
    auto page = profiles.query_profiles({.search = search});
    EXPECT_TRUE(page) << page.error().display();
    std::string out;
    if (page)
      for (const auto& r : page->items) out += (out.empty() ? "" : ",") + r.id;
    return out;
  };
  EXPECT_EQ(ids("legacy"), "o1,o3");
  EXPECT_EQ(ids("old t"), "o2");
  auto fleet = profiles.fleet();
  ASSERT_TRUE(fleet) << fleet.error().display();
  EXPECT_EQ(fleet->total, 3);
  EXPECT_EQ(fleet->with_proxy, 1);
  EXPECT_EQ(fleet->groups, std::vector<std::string>{"Team"});

  // Search rows that no longer share the profiles' rowids (as a VACUUM may leave a table
  // without an integer key) are rebuilt on the next open.
  {
    auto conn = db.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_batch(
        "DELETE FROM profile_search; INSERT INTO profile_search (rowid, name, id, group_id, tags) "
        "SELECT rowid + 100, name, id, group_id, '' FROM profiles;"));
  }
  EXPECT_EQ(ids("legacy"), "");
  ASSERT_TRUE(db.init_schema());
  EXPECT_EQ(ids("legacy"), "o1,o3");

  // After a deletion and a VACUUM every match still holds.
  ASSERT_EQ(*profiles.delete_profiles({"o1"}), 1u);
  {
    auto conn = db.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_batch("VACUUM"));
  }
  ASSERT_TRUE(db.init_schema());
  EXPECT_EQ(ids("legacy"), "o3");
  EXPECT_EQ(ids("old t"), "o2");
  EXPECT_EQ(ids("third"), "o3");
  // A second open finds nothing to do and keeps the rows as they are.
  ASSERT_TRUE(db.init_schema());
  EXPECT_EQ(ids("third"), "o3");
  fleet = profiles.fleet();
  ASSERT_TRUE(fleet);
  EXPECT_EQ(fleet->total, 2);
  EXPECT_EQ(fleet->with_proxy, 0);
}

}  // namespace
}  // namespace brindlecrest::storage
