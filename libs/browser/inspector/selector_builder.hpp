#pragma once

// Turns what is known about one element into a primary CSS selector, a fallback XPath and a
// semantic anchor. Prefers attributes that survive reloads and rebuilds, refuses values that
// look generated at run time and drops classes that only describe a momentary state. Pure.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/selector.hpp"

namespace brindlecrest::browser::inspector {

using Attributes = std::map<std::string, std::string, std::less<>>;

struct Inspector {
  // A viewport size not greater than 0 stands for 1920 x 1080.
  static proto::TriSelector build_selectors(std::string_view tag_name, const Attributes& attributes,
                                            std::string_view text, const std::optional<proto::BoundingBox>& box,
                                            double viewport_width, double viewport_height,
                                            const std::optional<std::string>& nearby_label);
};

// True for a value that looks generated at run time (blank, all digits, UUIDs, long hex runs,
// framework-made ids, long number tails).
bool is_dynamic_identifier(std::string_view value);
// True for a class that only describes a momentary state (hover, focus, open, ...).
bool is_state_class(std::string_view class_name);
// The class names of a "class" attribute worth keeping, in attribute order.
std::vector<std::string_view> stable_class_names(std::string_view class_attribute);
// The text as an XPath 1.0 string literal.
std::string xpath_literal(std::string_view text);

}  // namespace brindlecrest::browser::inspector
