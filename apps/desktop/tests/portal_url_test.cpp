#include "desktop/state/portal_url.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::desktop {
namespace {

TEST(PortalUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    std::optional<std::string_view> env;
    std::string_view url;
    bool refused;
  };
  const Case cases[] = {
      {std::nullopt, kDefaultPortalUrl, false},
      {"https://portal.example.test/", "https://portal.example.test/", false},
      {"HTTPS://Portal.Example.Test", "HTTPS://Portal.Example.Test", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", false},
      {"http://localhost/", "http://localhost/", false},
      {"http://[::1]:9000/x", "http://[::1]:9000/x", false},
      {"http://portal.example.test", kDefaultPortalUrl, true},
      {"http://localhost@portal.example.test/", kDefaultPortalUrl, true},
      {"http://127.0.0.1.example.test/", kDefaultPortalUrl, true},
      {"ftp://127.0.0.1/", kDefaultPortalUrl, true},
      {"", kDefaultPortalUrl, true},
      {"https://", kDefaultPortalUrl, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env.value_or("(unset)")));
    const auto portal = resolve_portal_url(c.env);
    EXPECT_EQ(portal.url, c.url);
    EXPECT_EQ(portal.refused.has_value(), c.refused);
  }
}

}  // namespace
}  // namespace brindlecrest::desktop
