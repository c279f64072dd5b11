#include "desktop/dto/proxy_records.hpp"

#include <gtest/gtest.h>

#include "read_support.hpp"

namespace brindlecrest::desktop::dto {
namespace {

using namespace testing;
namespace json = core::json;

TEST(ProxyConfigDto, ReadsAsGivenAndWritesEveryKey) {
  auto p = read_ok<ProxyConfigDto>(R"({"protocol":"http","host":"127.0.0.1","port":8080})");
  EXPECT_EQ(p.username, std::nullopt);
  EXPECT_EQ(p.password, std::nullopt);
  EXPECT_EQ(
      json::write_text(p),
      R"({"protocol":"http","host":"127.0.0.1","port":8080,"username":null,"password":null,"has_password":false})");
  EXPECT_EQ(read_ok<ProxyConfigDto>(R"({"protocol":" HTTP ","host":"","port":1,"username":""})").protocol, " HTTP ");
  EXPECT_EQ(read_ok<ProxyConfigDto>(R"({"protocol":" HTTP ","host":"","port":1,"username":""})").username, "");
  ReadCase cases[] = {
      {R"({"protocol":"h","host":"x","port":65535})", ""},
      {R"({"protocol":"h","host":"x","port":0})", ""},
      {R"({"protocol":"h","host":"x","port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"protocol":"h","host":"x","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"protocol":"h","host":"x","port":8080.0})", "invalid type: floating point `8080.0`, expected u16"},
      {R"({"protocol":"h","host":"x","port":"8080"})", "invalid type: string \"8080\", expected u16"},
      {R"(["socks5","127.0.0.1",1080])", ""},
      {R"(["socks5","127.0.0.1"])", "invalid length 2, expected struct ProxyConfigDto with 5 elements"},
      {R"(["socks5","127.0.0.1",1080,null,null,false])", "invalid length 6, expected fewer elements in array"},
      {R"("socks5://h:1")", "invalid type: string \"socks5://h:1\", expected struct ProxyConfigDto"},
      // The flag is only ever sent: a front end echoing it back changes nothing.
      {R"({"protocol":"h","host":"x","port":1,"has_password":"yes"})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ProxyConfigDto>(c.text), c.error) << c.text;
}

TEST(ProxyConfigDto, AStoredPasswordGoesOutAsTheMaskAndComesBackUnchanged) {
  proto::ProxyConfig stored;
  stored.scheme = proto::kProxySocks5;
  stored.host = "10.0.0.1";
  stored.port = 1080;
  stored.username = "u";
  stored.password = "hunter2";
  stored.timezone_override = "Europe/Paris";
  ProxyConfigDto sent = ProxyConfigDto::from_config(stored);
  EXPECT_EQ(json::write_text(sent),
            R"({"protocol":"socks5","host":"10.0.0.1","port":1080,"username":"u","password":"********",)"
            R"("has_password":true})");
  EXPECT_EQ(json::write_text(sent).find("hunter2"), std::string::npos);

  // The edit form sends back what it was given, or a new text, or nothing.
  auto back = read_ok<ProxyConfigDto>(json::write_text(sent));
  EXPECT_TRUE(back.password_is_mask());
  EXPECT_EQ(back.password_after_edit(stored.password), "hunter2");
  back.password = "new";
  EXPECT_EQ(back.password_after_edit(stored.password), "new");
  back.password.reset();
  EXPECT_EQ(back.password_after_edit(stored.password), std::nullopt);
  back.password = "";
  EXPECT_EQ(back.password_after_edit(stored.password), std::nullopt);

  stored.password.clear();
  stored.username.clear();
  stored.scheme = 7;
  stored.port = 70000;
  EXPECT_EQ(json::write_text(ProxyConfigDto::from_config(stored)),
            R"({"protocol":"http","host":"10.0.0.1","port":0,"username":null,"password":null,"has_password":false})");
  EXPECT_EQ(ProxyConfigDto::from_config({proto::kProxyHttps, "h", 1}).protocol, "https");
  EXPECT_EQ(
      json::write_text(sent.without_password()),
      R"({"protocol":"socks5","host":"10.0.0.1","port":1080,"username":"u","password":null,"has_password":false})");
}

TEST(ProxyTestResult, DefaultsInTheObjectFormButNotForTheLastArrayElement) {
  const std::string head =
      R"("is_alive":true,"latency_ms":12,"ip":"1.2.3.4","country_code":"FR","country_name":"France","city":"Paris")";
  auto minimal = read_ok<ProxyTestResult>("{" + head + R"(,"timezone":"Europe/Paris","extra":[1]})");
  EXPECT_EQ(minimal.ip_type, IpType::Unknown);
  EXPECT_EQ(minimal.dns_isp, "");
  EXPECT_EQ(json::write_text(minimal),
            "{" + head +
                R"(,"timezone":"Europe/Paris","ip_type":"unknown","isp":"","dns_ip":"","dns_country_code":"",)"
                R"("dns_country_name":"","dns_isp":"","error_message":null})");
  ReadCase cases[] = {
      {R"({"is_alive":true,"latency_ms":1,"ip":"","country_code":"","country_name":"","city":""})",
       "missing field `timezone`"},
      {R"({"latency_ms":1,"ip":"","country_code":"","country_name":"","city":""})", "missing field `is_alive`"},
      {R"({"is_alive":true,"latency_ms":1,"ip":"","country_code":"","country_name":"","city":"","timezone":"",)"
       R"("isp":null})",
       "invalid type: null, expected a string"},
      {R"({"is_alive":true,"latency_ms":1,"ip":"","country_code":"","country_name":"","city":"","timezone":"",)"
       R"("error_message":null})",
       ""},
      {R"([true,1,"","","","",""])", "invalid length 13, expected struct ProxyTestResult with 14 elements"},
      {R"([true,1,"","","","","","mobile","","","","",""])",
       "invalid length 13, expected struct ProxyTestResult with 14 elements"},
      {R"([true,1,"","","",""])", "invalid length 6, expected struct ProxyTestResult with 14 elements"},
      {R"([true,1,"","","","","","mobile","","","","","",null])", ""},
      {R"([true,1,"","","","","","mobile","","","","","",null,1])",
       "invalid length 15, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ProxyTestResult>(c.text), c.error) << c.text;
}

TEST(ProxyTestResult, IpTypeNamesAreExact) {
  auto with = [](const char* ip_type) {
    return std::string(R"({"is_alive":false,"latency_ms":0,"ip":"","country_code":"","country_name":"","city":"",)") +
           R"("timezone":"","ip_type":)" + ip_type + "}";
  };
  EXPECT_EQ(read_ok<ProxyTestResult>(with(R"({"mobile":null})")).ip_type, IpType::Mobile);
  EXPECT_EQ(read_ok<ProxyTestResult>(with(R"("datacenter")")).ip_type, IpType::Datacenter);
  ReadCase cases[] = {
      {R"("Mobile")", "unknown variant `Mobile`, expected one of `residential`, `datacenter`, `mobile`, `unknown`"},
      {R"({"mobile":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ProxyTestResult>(with(c.text)), c.error) << c.text;
}

TEST(ProxyTestResult, StoredTextRoundTripsAndRefusesRepeatsAndTrailingText) {
  ProxyTestResult r{
      true,        40,        "1.1.1.1", "AU",          "Australia", "Sydney", "Australia/Sydney", IpType::Residential,
      "isp \"x\"", "9.9.9.9", "CH",      "Switzerland", "q",         "partial"};
  EXPECT_EQ(ProxyTestResult::from_json_text(r.to_json()).value(), r);
  EXPECT_EQ(ProxyTestResult::from_json_text(json::write_pretty_text(r)).value(), r);
  EXPECT_EQ(json::from_value<ProxyTestResult>(json::write_value(r)).value(), r);
  EXPECT_EQ(ProxyTestResult::from_json_text(r.to_json() + " \n").value(), r);
  EXPECT_FALSE(ProxyTestResult::from_json_text(r.to_json() + "x").has_value());
  std::string twice = r.to_json();
  twice.insert(1, R"("ip":"2.2.2.2",)");
  EXPECT_EQ(ProxyTestResult::from_json_text(twice).error().message, "duplicate field `ip`");
}

TEST(SaveProxyInput, ReadsTheProxyAndOptionalLabelAndTest) {
  ReadCase cases[] = {
      {R"({"proxy":{"protocol":"http","host":"127.0.0.1","port":3128}})", ""},
      {R"({"proxy":{"protocol":"http","host":"127.0.0.1","port":3128},"label":null,"last_test":null})", ""},
      {R"([["http","h",1]])", ""},
      {R"([["http","h",1],"l",null,4])", "invalid length 4, expected fewer elements in array"},
      {R"({"label":"x"})", "missing field `proxy`"},
      {R"({"proxy":null})", "invalid type: null, expected struct ProxyConfigDto"},
      {R"({"proxy":["http","h",1],"last_test":"x"})", "invalid type: string \"x\", expected struct ProxyTestResult"},
      {"7", "invalid type: integer `7`, expected struct SaveProxyInput"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<SaveProxyInput>(c.text), c.error) << c.text;
}

TEST(SavedProxyDto, ListsAnEntryWithoutAnUnreadableTestAndMasksThePassword) {
  storage::SavedProxyRecord row;
  row.id = "sp1";
  row.proxy = {proto::kProxyHttp, "Proxy.Example", 8080, "me", "secret"};
  row.label = "home";
  row.last_tested_at = 1700000000;
  row.created_at = 1;
  row.updated_at = 2;
  const std::map<std::string, std::uint32_t, std::less<>> used = {{storage::endpoint_key(row.proxy), 3}};
  ProxyTestResult test{true, 5, "1.1.1.1", "", "", "", "", IpType::Mobile, "", "", "", "", "", std::nullopt};

  row.last_test_json = test.to_json();
  EXPECT_EQ(json::write_text(SavedProxyDto::from_record(row, used)),
            R"({"id":"sp1","proxy":{"protocol":"http","host":"Proxy.Example","port":8080,"username":"me",)"
            R"("password":"********","has_password":true},"label":"home","last_test":)" +
                test.to_json() + R"(,"last_tested_at":1700000000,"used_by_profiles":3,"created_at":1,"updated_at":2})");
  for (std::string bad : {test.to_json() + "x", std::string(R"({"ip":"a","ip":"b"})"), std::string()}) {
    SCOPED_TRACE(bad);
    row.last_test_json = bad;
    auto dto = SavedProxyDto::from_record(row, {});
    EXPECT_EQ(dto.last_test, std::nullopt);
    EXPECT_EQ(dto.last_tested_at, std::nullopt);
    EXPECT_EQ(dto.used_by_profiles, 0u);
    EXPECT_NE(json::write_text(dto).find(R"("last_test":null,"last_tested_at":null)"), std::string::npos);
  }
  row.last_test_json = test.to_json();
  row.last_tested_at = 0;
  EXPECT_EQ(SavedProxyDto::from_record(row, used).last_tested_at, std::nullopt);
  EXPECT_EQ(json::write_text(SaveProxiesResultDto{}), R"({"saved":[],"duplicates":0,"invalid":[]})");
}

}  // namespace
}  // namespace brindlecrest::desktop::dto
