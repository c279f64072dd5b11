#pragma once

// One action as the page's capture script posts it through the binding, and the element it
// describes. Read from the posted JSON text, as an object or as an array of its values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/selector.hpp"

namespace brindlecrest::browser::recorder {

struct RawEventTarget {
  std::string tag_name;
  std::string id;
  std::string name;
  std::string class_name;
  std::string inner_text;
  std::string placeholder;
  std::string type;
  std::string aria_label;
  std::string aria_role;
  std::optional<proto::BoundingBox> bounding_box;
  std::map<std::string, std::string, std::less<>> attributes;
  std::optional<std::string> nearby_label;
  std::optional<bool> is_visible;
  std::optional<bool> is_enabled;
  std::optional<bool> is_editable;
  std::optional<std::string> page_url;

  // The element's selectors from the stable selector builder. A sensitive field's value never
  // reaches them.
  proto::TriSelector to_tri_selector() const;
};

struct RawRecorderEvent {
  std::string type;
  std::uint64_t timestamp = 0;  // ms since the Unix epoch; 0 when the page gave none
  std::optional<RawEventTarget> target;
  std::optional<std::string> text;
  std::optional<std::string> key;
  std::optional<std::int32_t> delta_x;
  std::optional<std::int32_t> delta_y;
  std::optional<std::string> url;

  // Reads one posted text; a wrapper object's "payload" (a JSON text or the record itself) is
  // unwrapped.
  static core::Result<RawRecorderEvent, core::json::JsonError> from_payload(std::string_view text);
};

}  // namespace brindlecrest::browser::recorder
