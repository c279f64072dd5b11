#include "browser/macro/template_variables.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::browser::macro {
namespace {

TEST(InterpolateVariables, PlaceholderTable) {
  const TemplateVariables vars = {
      {"profile.email", "a@b.c"}, {"name", "Ada"}, {"loop", "{{name}}"}, {"{{ raw }}", "by whole text"},
      {"with space", "spaced"},
  };
  const std::pair<const char*, const char*> kCases[] = {
      {"{{profile.email}}", "a@b.c"},
      {"{{ profile.email }}", "a@b.c"},
      {"{{\tname\n}}", "Ada"},
      {"{{name}} and {{name}}", "Ada and Ada"},
      {"{{ missing  }}", "{{ missing  }}"},
      {"{{{name}}}", "{Ada}"},
      {"{{name}", "{{name}"},
      {"{{}}", "{{}}"},
      {"{{loop}}", "{{name}}"},
      {"{{ raw }}", "by whole text"},
      {"{{with space}}", "spaced"},
      {"", ""},
      {"no placeholders", "no placeholders"},
  };
  for (const auto& [text, out] : kCases) EXPECT_EQ(interpolate_variables(text, vars), out) << text;
  EXPECT_EQ(interpolate_variables("{{name}}", {}), "{{name}}");
}

}  // namespace
}  // namespace brindlecrest::browser::macro
