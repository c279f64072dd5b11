#include "desktop/deep_link.hpp"

#include "core/json/value.hpp"
#include "core/text.hpp"

namespace brindlecrest::desktop {

namespace {

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view trim_link_argument(std::string_view text) {
  return trim_char(trim_char(core::trim_white_space(text), '"'), '\'');
}

bool is_deep_link(std::string_view text) { return trim_link_argument(text).starts_with(kDeepLinkPrefix); }

std::optional<std::string> first_deep_link(std::span<const std::string> args) {
  for (const auto& arg : args) {
    const auto trimmed = trim_link_argument(arg);
    if (trimmed.starts_with(kDeepLinkPrefix)) return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> deep_links_of_open_url(std::string_view payload_json) {
  auto value = core::json::parse(payload_json);
  if (!value || !value->is_array()) return std::nullopt;
  for (const auto& item : value->array_items())
    if (!item.is_string()) return std::nullopt;
  std::vector<std::string> links;
  for (const auto& item : value->array_items()) {
    const auto trimmed = trim_link_argument(item.string());
    if (trimmed.starts_with(kDeepLinkPrefix)) links.emplace_back(trimmed);
  }
  return links;
}

}  // namespace brindlecrest::desktop
