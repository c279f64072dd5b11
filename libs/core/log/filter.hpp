#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.hpp"
#include "core/result.hpp"

namespace brindlecrest::core::log {

inline constexpr std::string_view kDefaultFilter = "info,brindlecrest=debug";
// The environment variable that holds filter directives.
inline constexpr const char* kFilterEnv = "BRINDLECREST_LOG";

// Comma-separated directives: a bare level sets the default, "target=level" sets the level for
// targets beginning with that text; the longest matching target wins; "off" silences. With no
// default directive, targets that match nothing are off.
// Why directives did not parse. `directive` is the first one that did not.
struct FilterError {
  enum class Kind { InvalidDirective, NoDirectives };
  Kind kind = Kind::NoDirectives;
  std::string directive;

  // "invalid directive: <directive>" or "no directives".
  std::string display() const;
  friend bool operator==(const FilterError&, const FilterError&) = default;
};

class Filter {
 public:
  static Result<Filter, FilterError> parse(std::string_view text);
  // The directives of `env_value` when present and valid, else kDefaultFilter.
  static Filter from_env_value(std::optional<std::string_view> env_value);

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;          // empty: the default
    std::optional<Level> level;  // nothing: off
  };
  std::vector<Directive> directives_;  // longest target first
};

}  // namespace brindlecrest::core::log
