#include "proto/secret_parameters.hpp"

#include <array>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace brindlecrest::proto {

namespace {

// Lower case with every run of blanks, "_" and "-" made one blank, padded with a blank at
// both ends so that whole words can be looked for as " word ".
std::string words_of(std::string_view text) {
  std::string out = " ";
  for (char c : core::ascii_lower(text)) {
    const bool gap = c == ' ' || c == '_' || c == '-' || c == '\t';
    if (gap) {
      if (out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (out.back() != ' ') out += ' ';
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

bool is_secret_parameter(const WorkflowParameter& parameter) {
  static constexpr std::array<std::string_view, 5> kTypes = {"password", "secret", "credential", "otp", "token"};
  const std::string type = core::ascii_lower(core::trim_white_space(parameter.type));
  for (auto t : kTypes)
    if (type == t) return true;

  const std::string words = words_of(std::string(parameter.name.view()) + " " + parameter.label);
  std::string joined;  // the same without blanks, for phrases whose blanks are optional
  for (char c : words)
    if (c != ' ') joined += c;
  static constexpr std::array<std::string_view, 12> kParts = {"password", "passcode", "onetime", "otp",
                                                              "secret",   "token",    "apikey",  "recoverycode",
                                                              "pwd",      "2fa",      "totp",    "matkhau"};
  for (auto p : kParts)
    if (contains(joined, p)) return true;
  static constexpr std::array<std::string_view, 5> kPhrases = {"maxacthuc", "maxacminh", "maxacnhan", "maotp",
                                                               "mabaomat"};
  for (auto p : kPhrases)
    if (contains(joined, p)) return true;
  static constexpr std::array<std::string_view, 4> kWords = {" pin ", " cvv ", " pass ", " ma pin "};
  for (auto w : kWords)
    if (contains(words, w)) return true;
  return false;
}

std::size_t drop_secret_values(WorkflowDefinition& workflow) {
  std::size_t dropped = 0;
  for (auto& p : workflow.parameters) {
    if (p.default_value && is_secret_parameter(p)) {
      p.default_value.reset();
      ++dropped;
    }
  }
  return dropped;
}

}  // namespace brindlecrest::proto
