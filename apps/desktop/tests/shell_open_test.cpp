#include "desktop/shell/shell_open.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace brindlecrest::desktop::window {
namespace {

using OpenUrlKind = OpenUrlError::Kind;

TEST(ShellOpen, OnlyWebAddressesWithAHostAndNoSpacesPass) {
  const struct {
    const char* url;
    std::optional<OpenUrlKind> refused;
    const char* text;
  } cases[] = {
      {"https://example.test/a?b#c", std::nullopt, ""},
      {"HTTP://example.test", std::nullopt, ""},
      {"file:///etc/passwd", OpenUrlKind::NotWeb, "only http and https addresses can be opened"},
      {"https://", OpenUrlKind::NotWeb, "only http and https addresses can be opened"},
      {"javascript:alert(1)", OpenUrlKind::NotWeb, "only http and https addresses can be opened"},
      {"https:///path", OpenUrlKind::NoHost, "the address names no host"},
      {"http://?q", OpenUrlKind::NoHost, "the address names no host"},
      {"https://example.test/a b", OpenUrlKind::BadCharacter, "the address holds a space or a control character"},
      {"https://example.test/\n--option", OpenUrlKind::BadCharacter,
       "the address holds a space or a control character"},
  };
  for (const auto& c : cases) {
    auto checked = check_open_url(c.url);
    if (!c.refused) {
      EXPECT_TRUE(checked) << c.url << ": " << checked.error().display();
      continue;
    }
    ASSERT_FALSE(checked) << c.url;
    EXPECT_EQ(checked.error().kind, *c.refused) << c.url;
    EXPECT_EQ(checked.error().display(), c.text) << c.url;
  }
}

TEST(ShellOpen, OpenerFailuresReadAsBefore) {
  EXPECT_EQ((OpenUrlError{OpenUrlKind::OpenerMissing, ENOENT}).display(),
            "cannot start xdg-open: " + std::string(std::strerror(ENOENT)));
  EXPECT_EQ((OpenUrlError{OpenUrlKind::OpenerFailed}).display(), "the desktop could not open the address");
  // A refused address never reaches the opener.
  EXPECT_EQ(open_url("ftp://example.test").error(), (OpenUrlError{OpenUrlKind::NotWeb}));
}

}  // namespace
}  // namespace brindlecrest::desktop::window
