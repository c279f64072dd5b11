/*
 * Checks which URLs a NavigationScope admits, how a CapabilitySet treats equal entries, and the
 * exact debug and JSON texts of capabilities. The scope tests run tables of URL and expected
 * verdict through admits(), so a new case is one more row. The capability tests build their values
 * through the factory functions and compare whole strings, so a change in order, quoting or
 * spelling fails them.
 */
#include <gtest/gtest.h>

#include "proto/capability.hpp"

namespace brindlecrest::proto {
namespace {

TEST(NavigationScope, LocalhostOnlyDecidesOnTheParsedHost) {
  const auto scope = NavigationScope::localhost_only();
  const struct {
    const char* url;
    bool admitted;
  } cases[] = {
      {"http://127.0.0.1:9222/json", true},
      {"http://localhost/path", true},
      {"https://localhost", true},
      {"http://localhost:", true},
      {"http://localhost?q=1", true},
      {"http://localhost#top", true},
      {"file:///etc/hosts", true},
      {"about:blank", true},
      {"http://localhost.evil.example/", false},
      {"http://localhostx/", false},
      {"HTTP://LOCALHOST/", false},
      {"http://LOCALHOST/", false},
      {"ftp://localhost/", false},
      // Userinfo and glued ports: the real host is evil.example.
      {"http://127.0.0.1:80@evil.example/", false},
      {"http://localhost@evil.example/", false},
      {"http://localhost:80:81/", false},
      {"http://localhost:8o/", false},
      {"http://evil.example\\@localhost/", false},
      {"http://%6c%6fcalhost/", false},
      {"localhost", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(scope.admits(c.url), c.admitted);
  }
}

// A listed domain also covers names that end in a dot plus that domain: shop.example.test passes,
// notexample.test does not. The scheme counts too, so a javascript: URL is refused even though its
// host is listed.
TEST(NavigationScope, TestDomainsAdmitsListedHostsAndTheirSubdomains) {
  const auto scope = NavigationScope::test_domains({"example.test", "b.test"});
  const struct {
    const char* url;
    bool admitted;
  } cases[] = {
      {"https://example.test/", true},
      {"https://shop.example.test/cart?x=1", true},
      {"http://b.test:8080", true},
      {"HTTPS://example.test/", true},
      {"JavaScript://example.test/%0aalert(1)", false},
      {"https://notexample.test/", false},
      {"https://evil.example/?r=example.test", false},
      {"https://evil.example/example.test", false},
      {"example.test/path", false},
      {"https://user@example.test/", false},
      {"https://example.test@evil.example/", false},
      {"https://evil.example\\.example.test/", false},
      {"https://evil.example#.example.test", false},
      {"https://evil.example%2f.example.test/", false},
      {"javascript://example.test/%0aalert(1)", false},
      {"https://example.test./", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(scope.admits(c.url), c.admitted);
  }
}

// Both inputs are ones that localhost_only turns down.
TEST(NavigationScope, UnrestrictedAdmitsEverything) {
  EXPECT_TRUE(NavigationScope::unrestricted().admits(""));
  EXPECT_TRUE(NavigationScope::unrestricted().admits("http://user@anything/"));
}

TEST(Capability, SetsHoldDistinctValuesAndPrintDebugTexts) {
  // Two of the three entries are equal (a.test), so the set keeps 2. Navigate scopes differ by
  // their domain list, not by kind alone.
  CapabilitySet set{Capability::navigate(NavigationScope::test_domains({"a.test"})),
                    Capability::navigate(NavigationScope::test_domains({"b.test"})),
                    Capability::navigate(NavigationScope::test_domains({"a.test"}))};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(debug_string(Capability::navigate(NavigationScope::localhost_only())), "Navigate(LocalhostOnly)");
  EXPECT_EQ(debug_string(Capability::evaluate_script()), "EvaluateScript");
  EXPECT_EQ(debug_string(Capability::full_page_screenshot()), "FullPageScreenshot");
  EXPECT_EQ(debug_string(Capability::navigate(NavigationScope::test_domains({"a.test", "b\"c"}))),
            "Navigate(TestDomains([\"a.test\", \"b\\\"c\"]))");
}

TEST(Capability, GrantsAndJsonForm) {
  const CapabilityGrant grant = CapabilityGrant::unrestricted();
  EXPECT_EQ(grant.name, "Unrestricted execution");
  EXPECT_EQ(grant.capabilities, Capability::full_set());
  // Pins the size of full_set(): a capability added there has to change this number.
  EXPECT_EQ(grant.capabilities.size(), 3u);
  EXPECT_TRUE(grant.capabilities.contains(Capability::navigate(NavigationScope::unrestricted())));

  // Inserted in another order than the JSON expected below, so the output has to follow the set's
  // own order. A capability without data becomes a plain string, a Navigate an object with one
  // key.
  CapabilitySet set{Capability::full_page_screenshot(), Capability::evaluate_script(),
                    Capability::navigate(NavigationScope::test_domains({"a.test", "q\"t"})),
                    Capability::navigate(NavigationScope::localhost_only())};
  EXPECT_EQ(capabilities_to_json(set),
            "[\"EvaluateScript\",{\"Navigate\":\"LocalhostOnly\"},"
            "{\"Navigate\":{\"TestDomains\":[\"a.test\",\"q\\\"t\"]}},\"FullPageScreenshot\"]");
  EXPECT_EQ(capabilities_to_json({}), "[]");
}

}  // namespace
}  // namespace brindlecrest::proto
