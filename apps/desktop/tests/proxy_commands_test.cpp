// The proxy commands through the dispatcher on a state over a temp data folder, against loopback
// HTTP and SOCKS5 proxies and a loopback geo-IP service: arguments as the front end sends them,
// replies, events and errors as it reads them, the library as the store keeps it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/secrets.hpp"
#include "call_support.hpp"
#include "core/json/value.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "state_fixture.hpp"
#include "storage/profile_repo.hpp"
#include "storage/proxy_repo.hpp"
#include "support/fake_proxy.hpp"
#include "support/loopback_http.hpp"

namespace brindlecrest::desktop {
namespace {

using brindlecrest::testing::FakeProxy;
using Server = brindlecrest::testing::LoopbackHttpServer;
using core::json::Value;

constexpr std::string_view kSecret = "s3cr:et-pw";

std::string text_of(const Value& v) { return core::json::write_compact(v); }

class ProxyCommands : public testing::StateTest {
 protected:
  void SetUp() override {
    (void)app::install_secret_codec();
    // A name only the proxy resolves: a test that went round its proxy would fail.
    ::setenv("BRINDLECREST_GEOIP_URL", ("http://geo.test:" + std::to_string(geo_.port()) + "/json").c_str(), 1);
    ::setenv("BRINDLECREST_PROXY_TEST_TIMEOUT_MS", "1500", 1);
    ::setenv("BRINDLECREST_PROXY_TEST_CONCURRENCY", "3", 1);
    StateTest::SetUp();
    dispatcher_.emplace(commands::command_table(), ipc::CommandContext{shared_services(state), app.get(), "main", &runtime});
  }
  void TearDown() override {
    runtime.shutdown();
    for (const char* v : {"BRINDLECREST_GEOIP_URL", "BRINDLECREST_PROXY_TEST_TIMEOUT_MS",
                          "BRINDLECREST_PROXY_TEST_CONCURRENCY"})
      ::unsetenv(v);
  }

  ipc::Answer call(const std::string& command, const std::string& args = "{}") {
    testing::Answers answers;
    EXPECT_TRUE(dispatcher_->invoke(answers.call(command, args))) << command;
    EXPECT_EQ(answers.wait_for(1), 1u) << command;
    auto a = answers.only();
    // No answer ever carries a proxy's password.
    EXPECT_EQ(a.json.find(kSecret), std::string::npos) << a.json;
    return a;
  }
  Value reply(const std::string& command, const std::string& args = "{}") {
    auto a = call(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.json;
    return core::json::parse(a.json).value_or(Value());
  }
  static std::string proxy_json(const char* protocol, std::uint16_t port, std::string_view user = {},
                                std::string_view pass = {}) {
    std::string out = R"({"protocol":")" + std::string(protocol) + R"(","host":"127.0.0.1","port":)" +
                      std::to_string(port);
    if (!user.empty()) out += R"(,"username":")" + std::string(user) + R"(")";
    if (!pass.empty()) out += R"(,"password":")" + std::string(pass) + R"(")";
    return out + "}";
  }
  void seed_profile(const std::string& id, std::optional<proto::ProxyConfig> proxy) {
    storage::ProfileRecord p;
    p.id = id;
    p.name = "Profile " + id;
    p.proxy = std::move(proxy);
    p.created_at = p.updated_at = 1;
    ASSERT_TRUE(storage::ProfileRepository(state->services().db).save_profile(p));
  }
  std::optional<proto::ProxyConfig> stored_proxy(const std::string& id) {
    auto p = storage::ProfileRepository(state->services().db).get_profile(id);
    EXPECT_TRUE(p);
    return p ? p->proxy : std::nullopt;
  }
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : app->events())
      if (e.starts_with(std::string(name) + " ")) out.push_back(e.substr(name.size() + 1));
    return out;
  }

  Server geo_{[](const std::string&) {
    return Server::Response{.body = R"({"query":"198.51.100.20","countryCode":"NL","city":"Amsterdam",)"
                                    R"("timezone":"Europe/Amsterdam","isp":"Example BV","mobile":false,"hosting":true})",
                            .content_type = "application/json"};
  }};
  std::optional<ipc::Dispatcher> dispatcher_;
};

TEST_F(ProxyCommands, TestProxyAnswersTheExitOrWhyNot) {
  FakeProxy socks(FakeProxy::Kind::Socks5, "alice", std::string(kSecret));
  FakeProxy silent(FakeProxy::Kind::Http, "", "", FakeProxy::Behaviour::Silent);

  auto alive = reply("test_proxy", R"({"proxy":)" + proxy_json(" SOCKS5 ", socks.port(), "alice", kSecret) + "}");
  EXPECT_EQ(alive["is_alive"].bool_value(), true) << text_of(alive);
  EXPECT_EQ(alive["ip"].string(), "198.51.100.20");
  EXPECT_EQ(alive["country_code"].string(), "NL");
  EXPECT_EQ(alive["country_name"].string(), "Netherlands");
  EXPECT_EQ(alive["timezone"].string(), "Europe/Amsterdam");
  EXPECT_EQ(alive["ip_type"].string(), "datacenter");
  EXPECT_EQ(alive["isp"].string(), "Example BV");
  EXPECT_EQ(alive["dns_ip"].string(), "");
  EXPECT_TRUE(alive["error_message"].is_null());

  struct Case {
    std::string proxy;
    std::string message;  // starts with
  } cases[] = {
      {proxy_json("socks5", socks.port(), "alice", "wrong"),
       "Proxy 127.0.0.1:" + std::to_string(socks.port()) + " rejected the user name or password"},
      {proxy_json("http", silent.port()),
       "Proxy 127.0.0.1:" + std::to_string(silent.port()) + " accepted the connection but did not answer within"},
      {proxy_json("http", 0), "Proxy port must be between 1 and 65535"},
      {R"({"protocol":"socks4","host":"127.0.0.1","port":1080})", "Unsupported proxy protocol 'socks4'"},
      {R"({"protocol":"http","host":"bad host","port":1080})", "Invalid proxy host 'bad host'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    auto dead = reply("test_proxy", R"({"proxy":)" + c.proxy + "}");
    EXPECT_EQ(dead["is_alive"].bool_value(), false);
    EXPECT_EQ(dead["latency_ms"].u64_value(), 0u);
    EXPECT_EQ(dead["ip"].string(), "");
    EXPECT_EQ(dead["ip_type"].string(), "unknown");
    EXPECT_TRUE(dead["error_message"].string().starts_with(c.message)) << text_of(dead);
  }
  auto unread = call("test_proxy", R"({"proxy":{"protocol":"http","host":"x"}})");
  EXPECT_FALSE(unread.ok);
  EXPECT_NE(unread.json.find("InvalidInput"), std::string::npos) << unread.json;
}

TEST_F(ProxyCommands, AMaskedPasswordIsTheStoredOne) {
  FakeProxy http(FakeProxy::Kind::Http, "bob", std::string(kSecret));
  seed_profile("p1", proto::ProxyConfig{.scheme = proto::kProxyHttp,
                                        .host = "127.0.0.1",
                                        .port = http.port(),
                                        .username = "bob",
                                        .password = std::string(kSecret)});
  // The library keeps an older password for the same endpoint; the mask came from the profile.
  reply("save_proxies", R"({"entries":[{"proxy":)" + proxy_json("http", http.port(), "bob", "old-pw") + "}]}");
  // As the profiles screen shows it: the password masked.
  auto listed = reply("get_profile", R"({"profileId":"p1"})");
  ASSERT_EQ(listed["proxy"]["password"].string(), "********");
  auto tested = reply("test_proxy", R"({"proxy":)" + text_of(listed["proxy"]) + "}");
  EXPECT_EQ(tested["is_alive"].bool_value(), true) << text_of(tested);
  EXPECT_EQ(http.authorized(), 1);

  auto unknown = reply("test_proxy", R"({"proxy":)" + proxy_json("http", 9, "carol", "********") + "}");
  EXPECT_EQ(unknown["error_message"].string(),
            "The proxy's password is hidden and no stored proxy has it; enter it again");
}

TEST_F(ProxyCommands, BatchTestReportsProgressAndASummary) {
  FakeProxy http(FakeProxy::Kind::Http, "", "");
  FakeProxy socks(FakeProxy::Kind::Socks5, "alice", std::string(kSecret));
  FakeProxy closer(FakeProxy::Kind::Socks5, "", "", FakeProxy::Behaviour::CloseMidHandshake);
  const std::string list = "[" + proxy_json("http", http.port()) + "," +
                           proxy_json("socks5", socks.port(), "alice", kSecret) + "," + proxy_json("http", 0) + "," +
                           proxy_json("socks5", closer.port()) + "," + proxy_json("http", http.port()) + "]";
  auto results = reply("batch_test_proxies", R"({"proxies":)" + list + "}");
  ASSERT_EQ(results.size(), 5u);
  std::vector<bool> alive;
  for (std::size_t i = 0; i < 5; ++i) alive.push_back((*results.at(i))["is_alive"].bool_value());
  EXPECT_EQ(alive, (std::vector<bool>{true, true, false, false, true}));
  EXPECT_EQ((*results.at(3))["error_message"].string(),
            "Proxy 127.0.0.1:" + std::to_string(closer.port()) + " closed the connection during the SOCKS5 handshake");
  EXPECT_EQ(http.connections(), 1);  // given twice, tested once

  auto progress = events_named("proxy:test-progress");
  ASSERT_FALSE(progress.empty());
  auto last = core::json::parse(progress.back());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->get_u64("done"), 5u);
  EXPECT_EQ(last->get_u64("total"), 5u);
  EXPECT_EQ(last->get_u64("alive"), 3u);
  EXPECT_EQ(last->get_u64("dead"), 2u);
  auto summaries = events_named("proxy:test-summary");
  ASSERT_EQ(summaries.size(), 1u);
  auto summary = core::json::parse(summaries[0]);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->get_string("batch_id"), last->get_string("batch_id"));
  EXPECT_EQ(summary->get_string("summary"), "5 proxies tested: 3 alive, 2 dead (1 invalid, 1 closed)");
  const auto* failures = summary->get_array("failures");
  ASSERT_TRUE(failures);
  ASSERT_EQ(failures->size(), 2u);
  EXPECT_EQ((*failures)[0].get_string("reason"), "invalid");
  EXPECT_EQ((*failures)[0].get_string("example"), "Proxy port must be between 1 and 65535");

  auto too_many = call("batch_test_proxies", R"({"proxies":[)" + [] {
    std::string many;
    for (int i = 0; i < 5001; ++i) many += (i ? "," : "") + proxy_json("http", 1);
    return many;
  }() + "]}");
  EXPECT_FALSE(too_many.ok);
  EXPECT_NE(too_many.json.find("At most 5000 proxies per request (got 5001)"), std::string::npos) << too_many.json;
}

TEST_F(ProxyCommands, TheLibraryKeepsEntriesOncePerEndpointWithTheirTests) {
  const std::string last_test =
      R"({"is_alive":true,"latency_ms":42,"ip":"192.0.2.1","country_code":"DE","country_name":"Germany",)"
      R"("city":"","timezone":"Europe/Berlin"})";
  auto saved = reply("save_proxies", R"({"entries":[)"
                                     R"({"proxy":)" + proxy_json("socks5", 1080, "alice", kSecret) +
                                         R"(,"label":" Office ","last_test":)" + last_test + "}," +
                                         R"({"proxy":)" + proxy_json("http", 3128) + "}," +
                                         R"({"proxy":{"protocol":"SOCKS5","host":" 127.0.0.1 ","port":1080,"username":"alice"}},)"
                                         R"({"proxy":)" + proxy_json("http", 0) + "}," +
                                         R"({"proxy":)" + proxy_json("http", 8080, "u", "********") + "}]}");
  ASSERT_EQ(saved["saved"].size(), 2u) << text_of(saved);
  EXPECT_EQ(saved["duplicates"].u64_value(), 1u);
  ASSERT_EQ(saved["invalid"].size(), 2u);
  EXPECT_EQ(saved["invalid"].at(0)->string(), "Entry 4 (127.0.0.1:0): Proxy port must be between 1 and 65535");
  EXPECT_EQ(saved["invalid"].at(1)->string(), "Entry 5 (127.0.0.1:8080): the password is hidden; enter it again");
  const auto& office = *saved["saved"].at(0);
  EXPECT_EQ(office["label"].string(), "Office");
  EXPECT_EQ(office["proxy"]["password"].string(), "********");
  EXPECT_EQ(office["last_test"]["latency_ms"].u64_value(), 42u);
  EXPECT_TRUE(office["last_tested_at"].is_u64() || office["last_tested_at"].is_i64());
  const std::string office_id = office["id"].string();
  const std::string plain_id = saved["saved"].at(1)->find("id")->string();

  // Stored sealed, read back whole.
  auto row = storage::SavedProxyRepository(state->services().db).get_saved_proxy(office_id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->proxy.password, kSecret);

  seed_profile("p1", (*row)->proxy);
  seed_profile("p2", (*row)->proxy);
  auto list = reply("list_saved_proxies");
  ASSERT_EQ(list.size(), 2u);
  for (const auto& e : list.array_items())
    EXPECT_EQ(e["used_by_profiles"].u64_value(), e["id"].string() == office_id ? 2u : 0u) << text_of(e);

  // A new label alone keeps the test; a new port moves the profiles on the endpoint along.
  auto relabelled = reply("update_saved_proxy", R"({"id":")" + office_id + R"(","proxy":)" +
                                                    text_of(office["proxy"]) + R"(,"label":"HQ"})");
  EXPECT_EQ(relabelled["label"].string(), "HQ");
  EXPECT_EQ(relabelled["last_test"]["latency_ms"].u64_value(), 42u);
  auto moved = reply("update_saved_proxy", R"({"id":")" + office_id + R"(","proxy":)" +
                                               proxy_json("socks5", 1081, "alice", "********") + R"(,"label":"HQ"})");
  EXPECT_EQ(moved["proxy"]["port"].u64_value(), 1081u);
  EXPECT_TRUE(moved["last_test"].is_null());
  EXPECT_EQ(moved["used_by_profiles"].u64_value(), 2u);
  for (const char* id : {"p1", "p2"}) {
    auto p = stored_proxy(id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->port, 1081u);
    EXPECT_EQ(p->password, kSecret);  // the mask kept the stored one
  }
  auto clash = call("update_saved_proxy",
                    R"({"id":")" + office_id + R"(","proxy":)" + proxy_json("http", 3128) + R"(,"label":null})");
  EXPECT_EQ(clash.json, R"({"code":"Conflict","details":"Another saved proxy ()" + plain_id +
                            R"() already uses this endpoint"})");
  auto missing = call("update_saved_proxy", R"({"id":"nope","proxy":)" + proxy_json("http", 1) + "}");
  EXPECT_EQ(missing.json, R"({"code":"NotFound","details":"Saved proxy not found: nope"})");

  // A profile the gate holds keeps every profile as it was.
  (void)state->services().profiles->begin_start("p2");
  auto held = call("update_saved_proxy", R"({"id":")" + office_id + R"(","proxy":)" +
                                             proxy_json("socks5", 1082, "alice", "********") + R"(,"label":"HQ"})");
  EXPECT_EQ(held.json, R"({"code":"Conflict","details":"Cannot change the proxy of profile 'Profile p2': )"
                       R"(Cannot edit profile 'p2' while profile is starting"})");
  EXPECT_EQ(stored_proxy("p1")->port, 1081u);
  state->services().profiles->end_start("p2");

  EXPECT_EQ(text_of(reply("delete_saved_proxies", R"({"ids":[")" + office_id + R"(","nope",")" + office_id + R"("]})")),
            "1");
  EXPECT_EQ(reply("list_saved_proxies").size(), 1u);
  EXPECT_EQ(stored_proxy("p1")->port, 1081u);  // profiles keep their copy
}

TEST_F(ProxyCommands, AssignSetsTheEntryOnEachProfileOrNone) {
  auto saved = reply("save_proxies", R"({"entries":[{"proxy":)" + proxy_json("http", 3128, "u", kSecret) + "}]}");
  const std::string id = saved["saved"].at(0)->find("id")->string();
  seed_profile("a", std::nullopt);
  seed_profile("b", std::nullopt);
  seed_profile("c", std::nullopt);

  (void)state->services().profiles->begin_start("c");
  auto held = call("assign_saved_proxy", R"({"proxyId":")" + id + R"(","profileIds":["a","c"]})");
  EXPECT_EQ(held.json, R"({"code":"Conflict","details":"Cannot change the proxy of profile 'Profile c': )"
                       R"(Cannot edit profile 'c' while profile is starting"})");
  EXPECT_FALSE(stored_proxy("a"));
  state->services().profiles->end_start("c");

  EXPECT_EQ(text_of(reply("assign_saved_proxy", R"({"proxyId":")" + id + R"(","profileIds":["a","b","a"]})")), "2");
  EXPECT_EQ(stored_proxy("a")->password, kSecret);
  EXPECT_EQ(stored_proxy("b")->port, 3128u);
  EXPECT_EQ(text_of(reply("assign_saved_proxy", R"({"proxyId":")" + id + R"(","profileIds":["a"]})")), "0");
  auto nobody = call("assign_saved_proxy", R"({"proxyId":")" + id + R"(","profileIds":["zz"]})");
  EXPECT_NE(nobody.json.find(R"("code":"NotFound")"), std::string::npos) << nobody.json;
  auto no_entry = call("assign_saved_proxy", R"({"proxyId":"nope","profileIds":["a"]})");
  EXPECT_EQ(no_entry.json, R"({"code":"NotFound","details":"Saved proxy not found: nope"})");
  EXPECT_EQ(reply("list_saved_proxies").at(0)->find("used_by_profiles")->u64_value(), 2u);
}

TEST_F(ProxyCommands, TestSavedProxiesKeepsEachResult) {
  FakeProxy http(FakeProxy::Kind::Http, "u", std::string(kSecret));
  FakeProxy socks(FakeProxy::Kind::Socks5, "", "");
  std::uint16_t gone_port = 0;
  {
    FakeProxy gone(FakeProxy::Kind::Socks5, "", "");
    gone_port = gone.port();
  }
  auto saved = reply("save_proxies", R"({"entries":[{"proxy":)" + proxy_json("http", http.port(), "u", kSecret) +
                                         R"(},{"proxy":)" + proxy_json("socks5", socks.port()) + R"(},{"proxy":)" +
                                         proxy_json("socks5", gone_port) + "}]}");
  ASSERT_EQ(saved["saved"].size(), 3u);
  const std::string gone_id = saved["saved"].at(2)->find("id")->string();

  auto one = reply("test_saved_proxies", R"({"ids":[")" + gone_id + R"(","unknown"]})");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ((*one.at(0))["last_test"]["error_message"].string(),
            "Cannot connect to proxy 127.0.0.1:" + std::to_string(gone_port) + ": Connection refused");

  auto all = reply("test_saved_proxies", R"({"ids":[]})");
  ASSERT_EQ(all.size(), 3u);
  for (const auto& e : all.array_items()) {
    SCOPED_TRACE(text_of(e));
    EXPECT_EQ(e["last_test"]["is_alive"].bool_value(), e["id"].string() != gone_id);
    EXPECT_FALSE(e["last_tested_at"].is_null());
  }
  // Kept: the list shows the same tests.
  auto list = reply("list_saved_proxies");
  for (const auto& e : list.array_items()) EXPECT_FALSE(e["last_test"].is_null()) << text_of(e);
  EXPECT_EQ(events_named("proxy:test-summary").size(), 2u);
}

}  // namespace
}  // namespace brindlecrest::desktop
