#pragma once

// Regular expressions through PCRE2, in UTF and UCP mode, with match and depth limits so that a
// pattern or a subject from outside cannot run away.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace brindlecrest::core {

class Regex {
 public:
  struct Span {
    std::size_t begin = std::string_view::npos;  // npos for a group that took no part
    std::size_t end = std::string_view::npos;
    bool matched() const { return begin != std::string_view::npos; }
    friend bool operator==(const Span&, const Span&) = default;
  };
  struct Match {
    Span whole;
    std::vector<Span> groups;  // capture groups 1..n
  };

  // The compiler's message with the offset of the fault when the pattern is refused.
  static Result<Regex, std::string> compile(std::string_view pattern);

  // The leftmost match starting at or after byte `start`. None when there is none, when the
  // subject is not well-formed UTF-8, or when a limit was reached.
  std::optional<Match> find(std::string_view text, std::size_t start = 0) const;
  bool contains(std::string_view text) const { return find(text).has_value(); }

  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindlecrest::core
