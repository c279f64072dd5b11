/*
 * Runs validate_path_component over a table of names and then checks the wording of its refusals.
 * The table fixes which of two error kinds a value gets, and the second test fixes that the
 * message repeats the label and the value as given, blanks and NUL bytes included.
 */
#include "platform/path_component.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::platform {
namespace {

// An empty refused means the value must be accepted.
struct Case {
  std::string value;
  std::optional<PathComponentErrorKind> refused;
};

TEST(ValidatePathComponent, AcceptsOnlySinglePlainNames) {
  using enum PathComponentErrorKind;
  // Names made up of dots alone are refused at the lengths tried, while ".a." and "abc." pass. A
  // value with both a NUL and a slash expects PathTraversal, so the separator outranks the NUL.
  const Case cases[] = {
      {"", PathTraversal},
      {"   ", PathTraversal},
      {"\t\n", PathTraversal},
      {"\u3000\u00a0", PathTraversal},  // non-ASCII white space
      {".", PathTraversal},
      {"..", PathTraversal},
      {"...", PathTraversal},
      {"....", PathTraversal},
      {".a.", std::nullopt},
      {"a/b", PathTraversal},
      {"a\\b", PathTraversal},
      {"C:x", PathTraversal},
      {"C:", PathTraversal},
      {"\\\\server\\share", PathTraversal},
      {"../x", PathTraversal},
      {" name ", std::nullopt},
      {"abc.", std::nullopt},
      {"CON", std::nullopt},
      {"a*b?<>|\"", std::nullopt},
      {"\x01ctl", std::nullopt},
      {std::string(300, 'n'), std::nullopt},
      {"profile-1f2e", std::nullopt},
      {std::string("ab\0/x", 5), PathTraversal},
      {std::string("ab\0cd", 5), NotSimpleName},  // the system would see only "ab"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = validate_path_component(c.value, "profile_id");
    if (!c.refused) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, *c.refused);
    }
  }
}

TEST(ValidatePathComponent, MessagesQuoteTheValueUnchanged) {
  auto traversal = validate_path_component("../x", "profile_id");
  ASSERT_FALSE(traversal);
  EXPECT_EQ(traversal.error().display(), "Invalid profile_id '../x': path traversal detected");

  auto blank = validate_path_component("  ", "run_id");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), "Invalid run_id '  ': path traversal detected");

  // The explicit length keeps the bytes after the NUL; built from the bare literal, the string
  // would end at "a".
  auto nul = validate_path_component(std::string("a\0b", 3), "id");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().display(), "Invalid id '" + std::string("a\0b", 3) + "': must be a simple file name");
}

}  // namespace
}  // namespace brindlecrest::platform
