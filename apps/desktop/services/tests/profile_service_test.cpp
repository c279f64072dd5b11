#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/services/profiles/profile_service.hpp"
#include "services_support.hpp"
#include "storage/cookie_repo.hpp"
#include "storage/profile_repo.hpp"
#include "desktop/ipc/error_map.hpp"

namespace brindlecrest::desktop::services {
namespace {

using testing::DataFolder;
using testing::FakeActivity;

// A gate that refuses everything and remembers what it was asked.
struct RefusingGate {
  std::optional<dto::GatedAction> asked;
  std::optional<dto::ActionTarget> asked_target;
  BeginAction begin() {
    return [this](dto::GatedAction action,
                  const dto::ActionTarget& target) -> core::Result<std::shared_ptr<void>, dto::GateRefusal> {
      asked = action;
      asked_target = target;
      return core::Err(dto::GateRefusal{
          dto::GateDecision::deny(dto::GateReasonCode::RecordingActive, "A recording is using this profile")});
    };
  }
};

struct Profiles : ::testing::Test {
  DataFolder data;
  std::shared_ptr<FakeActivity> activity = std::make_shared<FakeActivity>();
  ProfileService service{{.db = data.db, .paths = data.paths, .activity = activity, .stopper = activity}};

  dto::ProfileDto make(const std::string& name, std::optional<std::string> group = {}) {
    dto::CreateProfileDto req;
    req.name = name;
    req.group_name = std::move(group);
    auto made = service.create(req);
    EXPECT_TRUE(made) << made.error().display();
    return made ? *made : dto::ProfileDto{};
  }
};

TEST_F(Profiles, CreateMakesAnIdentityForTheChosenSystemAndStoresTheFields) {
  dto::CreateProfileDto req;
  req.name = "  Shop 1 ";
  req.group_name = "shops";
  req.os_platform = "mac";
  req.screen_resolution = "1440X900";
  req.notes = "first";
  req.start_url = "example.com/start";
  req.tags = std::vector<std::string>{"a", " b ", "a", ""};
  req.proxy =
      dto::ProxyConfigDto{.protocol = "socks5", .host = "10.0.0.1", .port = 1080, .username = "u", .password = "pw"};
  auto made = service.create(req);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->name, "Shop 1");
  EXPECT_EQ(made->group_name, "shops");
  EXPECT_EQ(made->screen_resolution, "1440x900");
  EXPECT_EQ(made->start_url, "https://example.com/start");
  EXPECT_EQ(made->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(made->status, dto::ProfileStatus::Idle);
  ASSERT_TRUE(made->user_agent);
  EXPECT_NE(made->user_agent->find("Macintosh"), std::string::npos);
  ASSERT_TRUE(made->proxy);
  EXPECT_TRUE(made->proxy->has_password);
  EXPECT_NE(made->proxy->password, "pw");  // only the mask leaves the store

  auto stored = storage::ProfileRepository(data.db).get_profile(made->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->proxy->password, "pw");
  EXPECT_EQ(stored->custom_fields.at("notes"), "first");
  // Two profiles never share an identity.
  auto other = storage::ProfileRepository(data.db).get_profile(make("Shop 2").id);
  EXPECT_NE(other->fingerprint, stored->fingerprint);
}

TEST_F(Profiles, CreateRefusesBadFieldsWithTheirMessages) {
  make("Taken");
  const struct {
    const char* what;
    dto::CreateProfileDto req;
    std::string_view code, message;
    std::optional<std::string> field;  // the request field the front end marks
  } kCases[] = {
      {"blank name", {.name = "   "}, "InvalidInput", "Profile name cannot be empty", "name"},
      {"name too long", {.name = std::string(300, 'n')}, "InvalidInput", "", "name"},
      {"name taken in another case", {.name = "taken"}, "Conflict", "A profile named 'taken' already exists", "name"},
      {"screen", {.name = "n", .screen_resolution = "10x10"}, "InvalidInput", "", "screen_resolution"},
      {"system", {.name = "n", .os_platform = "Amiga"}, "InvalidInput", "", "os_platform"},
      {"proxy host",
       {.name = "n", .proxy = dto::ProxyConfigDto{.protocol = "http", .host = "bad host", .port = 1}},
       "InvalidInput",
       "",
       "proxy"},
      {"proxy protocol",
       {.name = "n", .proxy = dto::ProxyConfigDto{.protocol = "gopher", .host = "h", .port = 1}},
       "InvalidInput",
       "Unsupported proxy protocol 'gopher': use http, https or socks5",
       "proxy"},
      {"url scheme", {.name = "n", .start_url = "file:///etc/passwd"}, "InvalidInput", "", "start_url"},
      {"notes", {.name = "n", .notes = "a\x01"}, "InvalidInput", "Notes must not contain control characters other than line breaks and tabs", "notes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto r = service.create(c.req);
    ASSERT_FALSE(r);
    EXPECT_EQ(ipc::from_store_service_error(r.error()).code(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().display(), c.message);
    }
    EXPECT_EQ(ipc::from_store_service_error(r.error()).facts.field, c.field);
  }
  EXPECT_EQ(data.text("SELECT COUNT(*) FROM profiles"), "1");
}

TEST_F(Profiles, ListPagesSearchesAndFiltersByGroupAndLiveStatus) {
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(make("P" + std::to_string(i), i % 2 ? "odd" : "even").id);
  activity->set(ids[1], {.running_mode = dto::SessionMode::Chrome, .pid = 4242});
  activity->set(ids[2], {.starting = true});

  auto page = service.list({.page = 2, .limit = 3});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 7u);
  EXPECT_EQ(page->page, 2u);
  EXPECT_EQ(page->items.size(), 3u);

  const struct {
    const char* what;
    dto::ProfileQuery q;
    std::uint32_t total;
  } kCases[] = {
      {"search", {.search = " p3 "}, 1},
      {"group", {.group_filter = "odd"}, 3},
      {"running", {.status_filter = "RUNNING"}, 1},
      {"running chromium", {.status_filter = "running_chromium"}, 1},
      {"starting", {.status_filter = "STARTING"}, 1},
      {"idle", {.status_filter = "IDLE"}, 5},
      {"idle in a group", {.group_filter = "odd", .status_filter = "IDLE"}, 2},
      {"error is the front end's", {.status_filter = "ERROR"}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto r = service.list(c.q);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total, c.total);
    // Whatever the query picked, the fleet is every stored profile.
    EXPECT_EQ(r->fleet, (dto::ProfileFleetDto{7, 0, {"even", "odd"}}));
  }
  auto running = service.list({.status_filter = "RUNNING"});
  ASSERT_EQ(running->items.size(), 1u);
  EXPECT_EQ(running->items[0].status, dto::ProfileStatus::RunningChromium);
  EXPECT_EQ(running->items[0].pid, 4242u);
  EXPECT_EQ(service.list({.limit = 100000})->limit, kMaxPageSize);
  EXPECT_EQ(ipc::from_store_service_error(service.get("nope").error()).code(), "NotFound");
}

TEST_F(Profiles, UpdateKeepsTheMaskedPasswordAndAsksTheGateFirst) {
  dto::CreateProfileDto req{.name = "A",
                            .os_platform = "windows",
                            .proxy = dto::ProxyConfigDto{
                                .protocol = "http", .host = "h", .port = 8080, .username = "u", .password = "secret"}};
  auto made = service.create(req);
  ASSERT_TRUE(made);
  dto::UpdateProfileDto up{.id = made->id,
                           .name = "B",
                           .os_platform = "Windows",
                           .proxy = made->proxy,
                           .tags = std::vector<std::string>{"t"}};
  auto changed = service.update(up);
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(changed->name, "B");
  EXPECT_EQ(changed->user_agent, made->user_agent);  // same system: the identity stays
  EXPECT_EQ(storage::ProfileRepository(data.db).get_profile(made->id)->proxy->password, "secret");

  up.os_platform = "Linux";
  EXPECT_NE(service.update(up)->user_agent, made->user_agent);

  RefusingGate gate;
  ProfileService gated({.db = data.db, .paths = data.paths, .begin_action = gate.begin()});
  up.name = "C";
  auto refused = gated.update(up);
  ASSERT_FALSE(refused);
  EXPECT_EQ(ipc::from_store_service_error(refused.error()),
            dto::AppErrorDto::conflict("A recording is using this profile"));
  EXPECT_EQ(gate.asked, dto::GatedAction::UpdateProfile);
  EXPECT_EQ(storage::ProfileRepository(data.db).get_profile(made->id)->name, "B");
}

TEST_F(Profiles, DeleteStopsRunningOnesFirstAndRemovesRowsCookiesAndFolders) {
  const auto a = make("A").id, b = make("B").id, keep = make("Keep").id;
  ASSERT_TRUE(
      storage::CookieRepository(data.db).upsert_profile_cookies(a, {{.name = "s", .value = "v", .domain = "x"}}));
  for (const auto& id : {a, b}) {
    std::filesystem::create_directories(data.paths.persistent_profiles_dir() / id / "Default");
    std::ofstream(data.paths.persistent_profiles_dir() / id / "Default" / "Cookies") << "x";
    std::filesystem::create_directories(data.paths.staging_dir() / id);
  }
  activity->set(a, {.running_mode = dto::SessionMode::Chrome});

  auto deleted = service.remove({a, b, a});
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_EQ(*deleted, 2u);
  EXPECT_EQ(activity->stopped(), std::vector<std::string>{a});
  EXPECT_EQ(data.text("SELECT group_concat(id) FROM profiles"), keep);
  EXPECT_EQ(data.text("SELECT COUNT(*) FROM profile_cookies"), "0");
  EXPECT_FALSE(std::filesystem::exists(data.paths.persistent_profiles_dir() / a));
  EXPECT_FALSE(std::filesystem::exists(data.paths.staging_dir() / b));

  // A stop that fails does not keep the profile.
  activity->fail_stops = true;
  activity->set(keep, {.running_mode = dto::SessionMode::Chrome});
  EXPECT_EQ(service.remove({keep}).value(), 1u);
  // An id that would name another folder is refused before anything is touched.
  auto bad = service.remove({"../escape"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(ipc::from_store_service_error(bad.error()).code(), "InvalidInput");
  EXPECT_TRUE(bad.error().display().starts_with("Artifact sandbox violation: ")) << bad.error().display();
}

TEST_F(Profiles, AssignGroupIsAllOrNothing) {
  const auto a = make("A").id, b = make("B").id;
  EXPECT_EQ(service.assign_group({a, b}, " team ").value(), 2u);
  EXPECT_EQ(service.get(b)->group_name, "team");
  auto r = service.assign_group({a, "missing"}, "other");
  ASSERT_FALSE(r);
  EXPECT_EQ(ipc::from_store_service_error(r.error()).code(), "NotFound");
  EXPECT_TRUE(r.error().display().starts_with("Cannot assign group to profile 'missing'")) << r.error().display();
  EXPECT_EQ(service.get(a)->group_name, "team");
}

TEST_F(Profiles, CloneMakesNamedCopiesWithCookiesAndFreshIdentities) {
  const auto src = make("Base", "g");
  ASSERT_TRUE(
      storage::CookieRepository(data.db).upsert_profile_cookies(src.id, {{.name = "s", .value = "v", .domain = "x"}}));
  dto::BatchCloneRequestDto req{.source_profile_ids = {src.id, "gone"},
                                .copies_per_profile = 3,
                                .target_group = "clones",
                                .randomize_fingerprint = true,
                                .clone_cookies = true};
  auto r = service.clone(req);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->total_cloned, 3u);
  EXPECT_EQ(r->failed, 3u);  // the missing source's three copies
  ASSERT_EQ(r->created_profiles.size(), 3u);
  EXPECT_EQ(r->created_profiles[2].name, "Base - Copy 3");
  EXPECT_EQ(r->created_profiles[0].group_name, "clones");
  EXPECT_NE(r->created_profiles[0].id, src.id);
  EXPECT_EQ(storage::CookieRepository(data.db).list_cookies(r->created_profiles[1].id)->size(), 1u);
  auto first = storage::ProfileRepository(data.db).get_profile(r->created_profiles[0].id);
  auto source = storage::ProfileRepository(data.db).get_profile(src.id);
  EXPECT_NE(first->fingerprint, source->fingerprint);

  // Cloning again clashes with the names just made: counted, not stored twice.
  auto again =
      service.clone({.source_profile_ids = {src.id}, .copies_per_profile = 1, .name_pattern = "Base - Copy {n}"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->failed, 1u);
  EXPECT_EQ(again->error_messages.at(0), "A profile named 'Base - Copy 1' already exists");

  const struct {
    dto::BatchCloneRequestDto req;
    std::string_view message;
  } kRefused[] = {
      {{.source_profile_ids = {}, .copies_per_profile = 1}, "No source profile IDs provided"},
      {{.source_profile_ids = {src.id}, .copies_per_profile = 0}, "copies_per_profile must be between 1 and 100"},
      {{.source_profile_ids = {src.id}, .copies_per_profile = 101}, "copies_per_profile must be between 1 and 100"},
      {{.source_profile_ids = {src.id}, .copies_per_profile = 2, .name_pattern = "Same"},
       "name_pattern must contain {n} when more than one copy is made"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.message);
    auto refused = service.clone(c.req);
    ASSERT_FALSE(refused);
    EXPECT_EQ(ipc::from_store_service_error(refused.error()), dto::AppErrorDto::invalid_input(std::string(c.message)));
  }
}

TEST_F(Profiles, ARowStoredBeforeTheRulesIsNotCopiedOnAsItIs) {
  // Written straight to the store, as an older build could.
  auto old = storage::ProfileRepository(data.db).get_profile(make("Old").id);
  ASSERT_TRUE(old);
  old->proxy = proto::ProxyConfig{.scheme = proto::kProxyHttp, .host = "h", .port = 80, .username = "u\r\nX: 1"};
  ASSERT_TRUE(storage::ProfileRepository(data.db).save_profile(*old));

  auto cloned = service.clone({.source_profile_ids = {old->id}, .copies_per_profile = 1});
  ASSERT_TRUE(cloned) << cloned.error().display();
  EXPECT_EQ(cloned->total_cloned, 0u);
  EXPECT_EQ(cloned->error_messages,
            std::vector<std::string>{"Copy 1 of 'Old': Proxy username must not contain control characters"});
  EXPECT_EQ(data.text("SELECT COUNT(*) FROM profiles"), "1");
}

TEST_F(Profiles, ImportStoresGoodRowsWithTheirCookiesAndCountsTheBadOnes) {
  make("Existing");
  const std::vector<dto::ImportProfileDto> rows = {
      {.name = "One",
       .group_name = "g",
       .proxy_str = "1.2.3.4:8080:user:pass",
       .cookie_json = R"([{"name":"sid","value":"1","domain":".ex.com","expirationDate":1900000000}])",
       .tags = "a; b"},
      {.name = "Two",
       .proxy_str = "socks5://[::1]:1080",
       .user_agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0.0.0 Safari/537.36"},
      {.name = "  "},
      {.name = "existing"},
      {.name = "Three", .proxy_str = "host:notaport"},
      {.name = "Four", .cookie_json = "{not json"},
      {.name = "two"},
      {.name = "Five", .os_platform = "Amiga"},
      {.name = "Six", .start_url = "ftp://files.example/x"},
  };
  auto r = service.import_rows(rows);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->total_imported, 2u);
  EXPECT_EQ(r->failed, 7u);
  ASSERT_EQ(r->error_messages.size(), 7u);
  EXPECT_EQ(r->failed_rows, (std::vector<std::uint32_t>{3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(r->error_messages[5], "Row 8 (Five): Unsupported operating system 'Amiga': choose Windows, macOS or Linux");
  EXPECT_TRUE(r->error_messages[6].starts_with("Row 9 (Six): Invalid start URL 'ftp://files.example/x'")) << r->error_messages[6];
  EXPECT_EQ(r->error_messages[0], "Row 3: Profile name cannot be empty");
  EXPECT_EQ(r->error_messages[1], "Row 4 (existing): a profile named 'existing' already exists");
  EXPECT_TRUE(r->error_messages[2].starts_with("Row 5 (Three): invalid proxy: ")) << r->error_messages[2];

  auto page = service.list({.search = "One"});
  ASSERT_EQ(page->items.size(), 1u);
  const auto& one = page->items[0];
  EXPECT_EQ(one.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(one.proxy->username, "user");
  auto cookies = storage::CookieRepository(data.db).list_cookies(one.id);
  ASSERT_EQ(cookies->size(), 1u);
  EXPECT_EQ((*cookies)[0].expires, 1900000000.0);
  auto two = service.list({.search = "Two"})->items.at(0);
  EXPECT_EQ(two.os_platform, "Linux x86_64");
  EXPECT_EQ(two.proxy->protocol, "socks5");
  EXPECT_EQ(two.proxy->host, "::1");
}

}  // namespace
}  // namespace brindlecrest::desktop::services
